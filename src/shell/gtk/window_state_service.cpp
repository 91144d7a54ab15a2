/*
 * Keeps each window's size, position and maximised state in a state file keyed by window label,
 * and puts them back when a window with that label is created. init must run first: it records the
 * shell and loads the saved states that apply later reads. window_created hooks a configure-event
 * tracker and tags the GTK window with its label; configure events keep the last un-maximised
 * geometry in normal_. window_closing and on_exit capture geometry into current_, and on_exit or a
 * page's save_window_state writes current_ to the file. Pages can also ask for the file name or a
 * restore.
 */
#include "shell/gtk/window_state_service.hpp"

#include <gtk/gtk.h>

#include "shell/core/arguments.hpp"
#include "shell/core/window_state.hpp"
#include "shell/gtk/shell.hpp"

namespace pellivar {

namespace {

// The right and bottom edges are exclusive: on a monitor at 0,0 sized 1920x1080, the point (1920,
// 10) is outside it. Without a display the answer is false, so no saved position is restored.
bool on_some_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) return true;
  }
  return false;
}

class WindowStateService final : public Service {
 public:
  explicit WindowStateService(unsigned flags) : flags_(flags) {}
  std::string_view name() const override { return "window-state"; }

  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    file_ = state_file_path(shell.context().config.identifier);
    saved_ = load_window_states(file_);
    return {};
  }

  void window_created(Shell& shell, std::string_view label) override {
    GtkWindow* window = shell.window(label);
    // The unary plus turns the captureless lambda into the plain function pointer G_CALLBACK
    // needs; returning FALSE lets other handlers see the event too.
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<WindowStateService*>(data)->track(GTK_WINDOW(widget));
                       return FALSE;
                     }),
                     this);
    // The label is stored on the GTK object and freed with it, so track can find it from the
    // widget alone.
    g_object_set_data_full(G_OBJECT(window), "pellivar-label", g_strdup(std::string(label).c_str()), g_free);
    apply(label, flags_);
  }

  void window_closing(Shell& shell, std::string_view label) override {
    if (GtkWindow* window = shell.window(label)) capture(label, window);
  }

  void on_exit(Shell& shell) override {
    // Windows already captured as they closed stay in current_; those still open are added before
    // the whole set is written.
    for (const auto& label : shell.window_labels()) capture(label, shell.window(label));
    save_window_states(file_, current_, flags_);
  }

  bool handle(std::string_view op, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    if (op == "filename") {
      reply(nlohmann::json(std::string(STATE_FILE_NAME)));
      return true;
    }
    // Any other operation is declined by returning false.
    if (op != "restore_state" && op != "save_window_state") return false;
    reply(answer(op, Arguments("window-state:" + std::string(op), args), caller));
    return true;
  }

 private:
  CallResult answer(std::string_view op, const Arguments& in, const CallContext& caller) {
    // The flags argument is optional: if it is absent the service's own flags are used, and if it
    // has the wrong type its error goes back to the page.
    auto flags = in.optional_whole_number("flags");
    if (!flags) return std::unexpected(flags.error());
    const auto wanted = static_cast<unsigned>(flags->value_or(flags_));
    if (op == "restore_state") {
      auto label = in.optional_text("label");
      if (!label) return std::unexpected(label.error());
      // Without a label, the caller's own window is restored.
      apply(label->value_or(caller.window_label), wanted);
    } else {
      for (const auto& l : shell_->window_labels()) capture(l, shell_->window(l));
      save_window_states(file_, current_, wanted);
    }
    return nlohmann::json();
  }

  // Remembers the un-maximised geometry, which is what a later start should come back to.
  void track(GtkWindow* window) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "pellivar-label"));
    if (!label || gtk_window_is_maximized(window)) return;
    WindowGeometry& g = normal_[label];
    gtk_window_get_size(window, &g.width, &g.height);
    gtk_window_get_position(window, &g.x, &g.y);
  }

  void capture(std::string_view label, GtkWindow* window) {
    if (!window) return;
    const std::string key(label);
    WindowGeometry g;
    if (auto it = normal_.find(key); it != normal_.end()) g = it->second;
    // A maximised window with a tracked normal geometry keeps that geometry, so it returns to its
    // normal size later. Example: an 800x600 window maximised to 1920x1080 is saved as 800x600
    // with maximized set; if no positive width was ever tracked, 1920x1080 is saved instead.
    if (!gtk_window_is_maximized(window) || g.width <= 0) {
      gtk_window_get_size(window, &g.width, &g.height);
      gtk_window_get_position(window, &g.x, &g.y);
    }
    g.maximized = gtk_window_is_maximized(window);
    current_[key] = g;
  }

  void apply(std::string_view label, unsigned flags) {
    auto it = saved_.find(std::string(label));
    GtkWindow* window = shell_->window(label);
    if (it == saved_.end() || !window) return;
    const WindowGeometry& g = it->second;
    // Size is restored only when both saved dimensions are positive; position only when its
    // top-left corner falls on some monitor.
    if ((flags & STATE_SIZE) && g.width > 0 && g.height > 0) gtk_window_resize(window, g.width, g.height);
    if ((flags & STATE_POSITION) && on_some_monitor(g.x, g.y)) gtk_window_move(window, g.x, g.y);
    // Under the maximised flag the saved state is applied both ways, unmaximising a window that is
    // maximised when the saved one was not.
    if (flags & STATE_MAXIMIZED) {
      if (g.maximized) {
        gtk_window_maximize(window);
      } else if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      }
    }
  }

  unsigned flags_;
  Shell* shell_ = nullptr;
  std::filesystem::path file_;
  // Loaded once in init and only read afterwards, by apply.
  WindowStates saved_;
  // What gets written to the file, filled by capture.
  WindowStates current_;
  // The last un-maximised geometry per label, as seen in configure events.
  WindowStates normal_;
};

}  // namespace

ServicePtr make_window_state_service(unsigned flags) { return std::make_unique<WindowStateService>(flags); }

}  // namespace pellivar

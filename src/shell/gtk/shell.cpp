// Start-up and shut-down: the builder, the event loop, and the hooks the program gave.
#include "shell/gtk/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>

#include "shell/core/fonts.hpp"
#include "shell/core/worker.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/builtin_services.hpp"
#include "shell/gtk/theme.hpp"
#include "shell/gtk/window.hpp"

namespace pellivar {

namespace {

using Posted = std::function<void()>;

gboolean run_posted(gpointer data) {
  (*static_cast<Posted*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// An automation client asks for the main window's view as its browsing context.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<Shell*>(shell)->web_view("main");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const AppContext& context = shell->context();
  auto info = GRefPtr<WebKitApplicationInfo>::adopt(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), context.config.product_name.c_str());
  webkit_application_info_set_version(info.get(), context.package.version.major, context.package.version.minor,
                                      context.package.version.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

void set_default_icon(const WindowIcon& icon) {
  auto pixbuf = GRefPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_default_icon(pixbuf.get());
}

std::optional<std::string_view> env_value(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

PaintingInputs painting_inputs(int scale, bool hardware_gl) {
  return {.scale = scale,
          .hardware_gl = hardware_gl,
          .disable_compositing = env_value("WEBKIT_DISABLE_COMPOSITING_MODE"),
          .force_compositing = env_value("WEBKIT_FORCE_COMPOSITING_MODE")};
}

// The largest scale among the monitors (GDK_SCALE included): a window moved there stays smooth.
int display_scale() {
  GdkDisplay* display = gdk_display_get_default();
  int scale = 1;
  for (int k = 0, n = display ? gdk_display_get_n_monitors(display) : 0; k < n; k++) {
    scale = std::max(scale, gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, k)));
  }
  return scale;
}

}  // namespace

// ---- Builder ----------------------------------------------------------------------------------------

Builder& Builder::service(ServicePtr service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Builder& Builder::commands_in_order(std::vector<std::string> names) {
  commands_in_order_ = std::move(names);
  return *this;
}

Builder& Builder::on_ending(std::function<void()> hook) {
  on_ending_ = std::move(hook);
  return *this;
}

Builder& Builder::admission(Admission admission) {
  admission_ = std::move(admission);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// ---- Shell ------------------------------------------------------------------------------------------

Shell::Shell(Builder builder, AppContext context, std::vector<std::string> args)
    : context_(std::move(context)),
      args_(std::move(args)),
      services_(make_builtin_services(context_)),
      commands_(std::move(builder.commands_)),
      commands_in_order_(std::move(builder.commands_in_order_)),
      on_ending_(std::move(builder.on_ending_)),
      setup_(std::move(builder.setup_)),
      admission_(std::move(builder.admission_)) {
  for (auto& service : builder.services_) services_.push_back(std::move(service));
  for (const auto& arg : args_) automation_ = automation_ || arg == "--automation";
  // The shell lives until the process ends, so the timer never outlives it.
  answers_.set_expiry_alarm([this](AnswerStore::Clock::duration delay) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->answers_.expire();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  });
}

Shell::~Shell() = default;

void Shell::post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted(std::move(fn)), free_posted);
}

int Shell::run(Builder builder, AppContext context, std::vector<std::string> args) {
  // Lives until the process ends: GTK callbacks hold pointers into it.
  auto* shell = new Shell(std::move(builder), std::move(context), std::move(args));
  if (auto built = shell->build(); !built) {
    std::cerr << "error while running pvshell application: " << built.error() << "\n";
    return 101;
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->on_ready();
        return G_SOURCE_REMOVE;
      },
      shell, nullptr);
  gtk_main();
  // A command in order may be writing what must not be left half done; those queued behind it,
  // abandoned by now, do not start.
  if (shell->ordered_commands_) shell->ordered_commands_->stop();
  if (shell->exit_status_ == 0) {
    for (auto& service : shell->services_) service->on_exit(*shell);
  }
  return shell->exit_status_;
}

std::expected<void, std::string> Shell::build() {
  // Overlay scrollbars keep the web process repainting for a long while after every scrollable
  // view appears, where with them off it stays idle. The web process inherits this; a user who set
  // the variable keeps their choice.
  g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  // The window's class (WM_CLASS) would follow the name the program was started under; fixed
  // names let the desktop pair every window with the desktop entry.
  g_set_prgname(std::string(context_.package.package_name).c_str());
  // GTK probes GL while it opens the display, loading Mesa in the program and the web process, so
  // GTK's GL follows the scale that GDK_SCALE gives; a scale only the display knows counts below.
  const bool hardware_gl = has_hardware_gl();
  if (choose_painting(painting_inputs(scale_from_env(env_value("GDK_SCALE")).value_or(1), hardware_gl)).disable_gdk_gl) {
    g_setenv("GDK_GL", "disable", FALSE);
  }
  // Which fonts are installed is asked while GTK starts, so the first page has the answer at once.
  font_script_ = std::async(std::launch::async, [] { return font_families_script(installed_font_families()); }).share();
  // No application identifier is given to GTK: every start is its own process and window.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK: cannot open display");
  const PaintingChoice painting = choose_painting(painting_inputs(display_scale(), hardware_gl));
  painting_ = painting.painting;
  // Setting up the DMA-BUF renderer opens an EGL display, a cost of every start where nothing
  // composites; WebKit reads the variable when the first view is made.
  if (painting.disable_dmabuf_renderer) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gdk_set_program_class(context_.config.product_name.c_str());
  g_set_application_name(context_.config.product_name.c_str());
  set_default_icon(context_.default_window_icon);
  install_menu_bar_style();
  for (auto& service : services_) {
    if (auto ok = service->init(*this); !ok) {
      return std::unexpected("failed to initialise the " + std::string(service->name()) + " service: " + ok.error());
    }
  }
  return {};
}

void Shell::on_ready() {
  web_context_ = make_web_context(context_, answers_, automation_ ? Automation::allowed : Automation::off);
  if (automation_) g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    if (auto made = create_window(config); !made) {
      std::cerr << "error while running pvshell application: " << made.error() << "\n";
      exit_status_ = 101;
      gtk_main_quit();
      return;
    }
  }
  if (setup_) {
    if (auto ok = setup_(*this); !ok) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << ok.error() << "\n";
      exit_status_ = 101;
      gtk_main_quit();
    }
  }
}

void Shell::quit() {
  if (ending_) return;
  ending_ = true;
  for (auto& w : windows_) w->abandon_calls();
  // Before any view is gone: whoever watches the window may end the process as soon as it is.
  if (on_ending_) on_ending_();
  gtk_main_quit();
}

GtkWindow* Shell::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label == label) return GTK_WINDOW(w->window);
  }
  return nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label == label) return w->view;
  }
  return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label);
  return labels;
}

}  // namespace pellivar

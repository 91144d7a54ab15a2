// The shell's own file-drop handling. The web view asks for the drag's data itself as the drag enters;
// these handlers run before its class handlers and never stop the emission, so they only watch: the
// uri-list gives the full paths, which the page's own drop event does not carry.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/uri_list.hpp"
#include "shell/gtk/platform_services.hpp"

namespace pellivar {

namespace {

struct DropWatch {
  std::shared_ptr<FsScope> scope;
  FileDropHandler handler;
  GtkWidget* widget = nullptr;
  const GdkDragContext* drag = nullptr;  // identity of the current drag only; not referenced
  std::vector<std::string> paths;
  bool entered = false;
  double x = 0, y = 0;
  guint pending_leave = 0;

  ~DropWatch() {
    if (pending_leave) g_source_remove(pending_leave);
  }

  void track(const GdkDragContext* context) {
    if (context == drag) return;
    drag = context;
    paths.clear();
    entered = false;
  }

  void at(int wx, int wy) {
    double zoom = WEBKIT_IS_WEB_VIEW(widget) ? webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget)) : 1.0;
    if (zoom <= 0) zoom = 1.0;
    x = wx / zoom;
    y = wy / zoom;
  }

  void report(const char* type, bool with_paths) {
    handler(nlohmann::json{{"type", type},
                           {"paths", with_paths ? nlohmann::json(paths) : nlohmann::json::array()},
                           {"position", {{"x", x}, {"y", y}}}});
  }

  void cancel_leave() {
    if (pending_leave) g_source_remove(pending_leave);
    pending_leave = 0;
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  const gint length = gtk_selection_data_get_length(data);
  if (length <= 0) return;
  watch->track(context);
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
  watch->paths = parse_uri_list(std::string_view(bytes, static_cast<std::size_t>(length)));
  if (!watch->entered && !watch->paths.empty()) {
    watch->entered = true;
    watch->report("enter", true);
  }
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  watch->track(context);
  watch->cancel_leave();
  watch->at(x, y);
  if (watch->entered) watch->report("over", false);
  return FALSE;
}

// GTK sends a leave right before every drop, so a leave is reported only if no drop follows.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (!watch->entered || watch->pending_leave) return;
  watch->pending_leave = g_idle_add(
      +[](gpointer user) -> gboolean {
        auto* watch = static_cast<DropWatch*>(user);
        watch->pending_leave = 0;
        if (watch->entered) watch->report("leave", false);
        watch->track(nullptr);
        return G_SOURCE_REMOVE;
      },
      watch);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  watch->cancel_leave();
  if (context != watch->drag || !watch->entered) return FALSE;
  watch->at(x, y);
  for (const auto& path : watch->paths) {
    const bool folder = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
    watch->scope->allow(path, folder ? Widening::folder_recursive : Widening::file);
  }
  watch->report("drop", true);
  watch->track(nullptr);
  return FALSE;
}

}  // namespace

void attach_file_drop(GtkWidget* web_view, std::shared_ptr<FsScope> scope, FileDropHandler handler) {
  auto* watch = new DropWatch;
  watch->scope = std::move(scope);
  watch->handler = std::move(handler);
  watch->widget = web_view;
  g_object_set_data_full(G_OBJECT(web_view), "pellivar-file-drop", watch,
                         +[](gpointer data) { delete static_cast<DropWatch*>(data); });
  // Plain connections run before the class handlers of these run-last signals.
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace pellivar

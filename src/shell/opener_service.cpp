// The URL opener: web, mail and telephone links go to the desktop's default handler; a file is shown
// in the file manager. Both ask the desktop asynchronously, so the window never waits on it.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/admission.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/platform_services.hpp"
#include "shell/shell.hpp"

namespace pellivar {

namespace {

// With a display, its own launch context is used, so the launched program can start on that
// display; otherwise a plain context.
GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
}

struct Launch {
  Reply reply;
  std::string what;  // names the target in an error text
};

// The Launch record is made for the callback and freed there through the unique_ptr; the reply
// gets either the error text or a null JSON value. what names the target inside the error text.
void launch_default(const std::string& uri, Reply reply, std::string what) {
  GRefPtr<GAppLaunchContext> context = GRefPtr<GAppLaunchContext>::adopt(launch_context());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context.get(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GUniquePtr<GError> error;
        if (!g_app_info_launch_default_for_uri_finish(result, out(error))) {
          launch->reply(std::unexpected("failed to open " + launch->what + ": " + error->message));
          return;
        }
        launch->reply(nlohmann::json());
      },
      new Launch{std::move(reply), std::move(what)});
}

struct Reveal {
  std::string path;
  Reply reply;
};

// Without a file manager on the bus, the item's folder goes to the default handler instead.
void open_parent_folder(std::unique_ptr<Reveal> job) {
  GRefPtr<GFile> file = GRefPtr<GFile>::adopt(g_file_new_for_path(job->path.c_str()));
  GRefPtr<GFile> parent = GRefPtr<GFile>::adopt(g_file_get_parent(file.get()));
  // A path with no parent, such as the root, opens the item's own URI instead.
  GUniquePtr<char> uri(g_file_get_uri(parent ? parent.get() : file.get()));
  launch_default(uri.get(), std::move(job->reply), "the folder of " + job->path);
}

// The file manager's own interface opens the folder with the item selected.
void reveal(const std::string& path, Reply reply) {
  // The first step gets the session bus, the second asks the file manager to show the item; the
  // Reveal record is handed from one callback to the next with release. Each failure falls back to
  // open_parent_folder, so the reply is still answered.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
        GUniquePtr<GError> error;
        GRefPtr<GDBusConnection> bus = GRefPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out(error)));
        if (!bus) return open_parent_folder(std::move(job));
        GRefPtr<GFile> file = GRefPtr<GFile>::adopt(g_file_new_for_path(job->path.c_str()));
        GUniquePtr<char> uri(g_file_get_uri(file.get()));
        const char* uris[] = {uri.get(), nullptr};
        // ShowItems takes a list of URIs and a startup id, which is left empty here; the timeout
        // of -1 means the default timeout.
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
              GUniquePtr<GError> error;
              auto answer = GRefPtr<GVariant>::adopt(
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
              if (!answer) return open_parent_folder(std::move(job));
              job->reply(nlohmann::json());
            },
            job.release());
      },
      new Reveal{path, std::move(reply)});
}

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  std::expected<void, std::string> init(Shell& shell) override {
    // The allowed and denied URL patterns are read once, from the permissions' global scope for
    // the opener.
    urls_ = global_scope_strings(shell.context().permissions, "opener", "url");
    return {};
  }

  bool handle(std::string_view operation, const nlohmann::json& args, const CallContext&, Reply reply) override {
    if (operation == "open_url") {
      auto url = args.find("url");
      if (url == args.end() || !url->is_string()) {
        reply(std::unexpected("invalid args `url` for command `open_url`: expected a string"));
        return true;
      }
      const std::string text = url->get<std::string>();
      // Checked before anything is launched; a refused URL is named in the error text.
      if (!url_in_scope(urls_.allow, urls_.deny, text)) {
        reply(std::unexpected("not allowed to open URL: " + text));
        return true;
      }
      launch_default(text, std::move(reply), text);
      return true;
    }
    if (operation == "reveal_item_in_dir") {
      auto path = args.find("path");
      if (path == args.end() || !path->is_string()) {
        reply(std::unexpected("invalid args `path` for command `reveal_item_in_dir`: expected a string"));
        return true;
      }
      // With no base directory given, a relative path is resolved against the current directory;
      // the existence check uses the result, while the error text quotes the path as the page gave
      // it.
      GUniquePtr<char> absolute(g_canonicalize_filename(path->get<std::string>().c_str(), nullptr));
      if (!g_file_test(absolute.get(), G_FILE_TEST_EXISTS)) {
        reply(std::unexpected("path does not exist: " + path->get<std::string>()));
        return true;
      }
      reveal(absolute.get(), std::move(reply));
      return true;
    }
    // Any other operation is declined by returning false.
    return false;
  }

 private:
  ScopeStrings urls_;
};

}  // namespace

ServicePtr make_opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace pellivar

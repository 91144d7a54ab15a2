// Native dialogs on the calling window. They are shown without a nested loop; the answer goes back
// when the user responds, and every path the user chose is admitted to the file-system scope.
#include <gtk/gtk.h>

#include "shell/glib_ptr.hpp"
#include "shell/platform_services.hpp"
#include "shell/shell.hpp"

namespace pellivar {

namespace {

// A missing key or a value of another type both give nullopt, so a wrongly typed argument counts
// as not given.
std::optional<std::string> optional_string(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; "true" as a string or 1 is false.
bool flag(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Each object in "filters" becomes one named filter. Extension "txt" adds the pattern "*.txt", and
// an empty extension or "*" adds "*". A filter without a name gets an empty label.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, optional_string(f, "name").value_or("").c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const auto& ext : *exts) {
        if (!ext.is_string()) continue;
        const std::string e = ext.get<std::string>();
        gtk_file_filter_add_pattern(filter, e.empty() || e == "*" ? "*" : ("*." + e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A folder opens the dialog there; a path with a folder part opens its folder and, when saving,
// suggests its name; a bare name is only a suggested name for saving.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // With no base folder given, a relative path is taken from the process's current directory.
  GUniquePtr<char> absolute(g_canonicalize_filename(path.c_str(), nullptr));
  if (g_file_test(absolute.get(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, absolute.get());
    return;
  }
  GUniquePtr<char> name(g_path_get_basename(path.c_str()));
  if (path.find('/') != std::string::npos) {
    GUniquePtr<char> folder(g_path_get_dirname(absolute.get()));
    if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder.get());
    if (!saving && g_file_test(absolute.get(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_select_filename(chooser, absolute.get());
    }
  }
  if (saving) gtk_file_chooser_set_current_name(chooser, name.get());
}

enum class Pick { open, save };

// Everything the answer needs while the dialog stays open without a nested loop. It lives on the
// heap from choose until the response handler frees it.
struct PendingChooser {
  GRefPtr<GtkFileChooserNative> dialog;
  std::shared_ptr<FsScope> scope;
  Reply reply;
  Pick pick = Pick::open;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
};

// Only an accepted response yields paths; a cancel or a closed dialog answers null. Every path is
// checked before any is admitted, so a reply that fails widens the scope for none of them. A
// folder picked for opening is admitted as a folder, recursively when asked, and everything else
// as a single file. The reply is an array only for a multiple open, and otherwise the first path.
void answer_chooser(PendingChooser* pending, gint response) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GUniquePtr<GSList> names(gtk_file_chooser_get_filenames(chooser));
    for (GSList* n = names.get(); n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
  }
  for (const auto& p : paths) {
    // The answer goes back as JSON text, which cannot carry a path that is not UTF-8.
    if (!g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) {
      pending->reply(std::unexpected("the chosen path cannot be shown as text: it is not valid UTF-8"));
      return;
    }
  }
  for (const auto& p : paths) {
    Widening how = Widening::file;
    if (pending->pick == Pick::open && pending->directory) {
      how = pending->recursive ? Widening::folder_recursive : Widening::folder;
    }
    pending->scope->allow(p, how);
  }
  if (paths.empty()) {
    pending->reply(nlohmann::json());
  } else if (pending->pick == Pick::open && pending->multiple) {
    pending->reply(nlohmann::json(paths));
  } else {
    pending->reply(nlohmann::json(paths.front()));
  }
}

class DialogService final : public Service {
 public:
  explicit DialogService(std::shared_ptr<FsScope> scope) : scope_(std::move(scope)) {}

  std::string_view name() const override { return "dialog"; }

  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    return {};
  }

  // Relies on init having set shell_. `parent` can be null; both dialogs then come up without a
  // parent and are not modal.
  bool handle(std::string_view operation, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    GtkWindow* parent = shell_->window(caller.window_label);
    if (operation == "message") {
      message(parent, args, std::move(reply));
    } else if (operation == "open") {
      choose(parent, args, Pick::open, std::move(reply));
    } else if (operation == "save") {
      choose(parent, args, Pick::save, std::move(reply));
    } else {
      return false;
    }
    return true;
  }

 private:
  void choose(GtkWindow* parent, const nlohmann::json& args, Pick pick, Reply reply) {
    auto pending = std::make_unique<PendingChooser>();
    pending->scope = scope_;
    pending->reply = std::move(reply);
    pending->pick = pick;
    // "multiple" and "directory" count only for opening; "recursive" is read always but used only
    // for an opened folder.
    pending->multiple = pick == Pick::open && flag(args, "multiple");
    pending->directory = pick == Pick::open && flag(args, "directory");
    pending->recursive = flag(args, "recursive");

    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    // The default title follows the kind of dialog; a non-empty "title" argument replaces it.
    std::string title = pending->multiple ? "Open Files" : "Open File";
    if (pending->directory) {
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      title = pending->multiple ? "Open Folders" : "Open Folder";
    }
    if (pick == Pick::save) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      title = "Save File";
    }
    if (auto given = optional_string(args, "title"); given && !given->empty()) title = *given;

    pending->dialog = GRefPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog.get()), parent != nullptr);
    // Local only, so every chosen entry has a file-system path to admit to the scope.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (pick == Pick::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);
    if (auto path = optional_string(args, "defaultPath")) apply_default_path(chooser, *path, pick == Pick::save);

    // The handler takes over ownership, so the dialog reference and the reply are freed once the
    // response has been answered.
    PendingChooser* raw = pending.release();
    g_signal_connect(raw->dialog.get(), "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                       std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
                       answer_chooser(pending.get(), response);
                     }),
                     raw);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw->dialog.get()));
  }

  void message(GtkWindow* parent, const nlohmann::json& args, Reply reply) {
    auto text = optional_string(args, "message");
    if (!text) {
      reply(std::unexpected("invalid args `message` for command `message`: expected a string"));
      return;
    }
    // Any kind other than "warning" or "error", or none at all, shows an information dialog.
    const std::string kind = optional_string(args, "kind").value_or("info");
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (kind == "warning") type = GTK_MESSAGE_WARNING;
    if (kind == "error") type = GTK_MESSAGE_ERROR;
    // Passing the text through "%s" shows a message holding '%' as written, instead of reading it
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                               GTK_BUTTONS_OK, "%s", text->c_str());
    if (auto title = optional_string(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // The Reply goes to the heap for the C callback. Whichever way the dialog is dismissed, the
    // handler destroys it and answers null.
    auto* pending = new Reply(std::move(reply));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       (*reply)(nlohmann::json());
                     }),
                     pending);
    gtk_widget_show(dialog);
  }

  // Copied into each PendingChooser, so the scope lives at least until that dialog has been
  // answered.
  std::shared_ptr<FsScope> scope_;
  Shell* shell_ = nullptr;
};

}  // namespace

ServicePtr make_dialog_service(std::shared_ptr<FsScope> scope) {
  return std::make_unique<DialogService>(std::move(scope));
}

}  // namespace pellivar

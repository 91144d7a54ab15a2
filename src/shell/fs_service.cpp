// The file-system service: every operation is judged against the scope (fs_ops checks the path and
// then what it opened) and runs on the service's own thread, one at a time in the order the page
// called, so two writes of a file never interleave and a read after a write sees it.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "shell/admission.hpp"
#include "shell/fs_ops.hpp"
#include "shell/line_readers.hpp"
#include "shell/platform_services.hpp"
#include "shell/shell.hpp"
#include "shell/worker.hpp"

namespace pellivar {

// Each folder is set only when GLib returns a non-empty string, so a folder the system does not
// report stays nullopt and full_path refuses a baseDir naming it instead of joining onto an empty
// base.
ScopeFolders system_scope_folders() {
  ScopeFolders folders;
  if (const char* home = g_get_home_dir(); home && *home) folders.home = home;
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); docs && *docs) folders.document = docs;
  if (const char* tmp = g_get_tmp_dir(); tmp && *tmp) folders.temp = tmp;
  return folders;
}

namespace {

// A lines batch ends at 1000 lines or at 4 MiB of text (4,194,304 bytes), whichever comes first,
// so one reply stays bounded however long the file is.
constexpr std::size_t LINES_PER_BATCH = 1000;
constexpr std::size_t BYTES_PER_BATCH = 4 * 1024 * 1024;

// A missing key and a value of any other JSON type give the same error, e.g. "invalid args `path`
// for command `mkdir`: expected a string".
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, const char* key,
                                                   std::string_view op) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(op) +
                           "`: expected a string");
  }
  return it->get<std::string>();
}

// handle() maps an operation name to one of the member jobs and posts it to the worker. Each job
// resolves the path against baseDir, calls the scoped file operation, and turns its result into
// JSON or an error string.
class FsService final : public Service {
 public:
  explicit FsService(std::shared_ptr<FsScope> scope) : scope_(std::move(scope)) {}

  std::string_view name() const override { return "fs"; }

  // The scope gets its allow and deny patterns and the system folders before the worker is
  // created, and jobs reach the scope only through that worker.
  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    const auto patterns = global_scope_strings(shell.context().permissions, "fs", "path");
    scope_->set_global(patterns.allow, patterns.deny, system_scope_folders());
    worker_ = std::make_unique<Worker>("pvshell-fs");
    return {};
  }

  // Drop handling is attached only when a configured window with this label has drag_drop set and
  // the shell has a web view for it. Each drop payload is emitted to that window alone, and the
  // emit's result is ignored.
  void window_created(Shell& shell, std::string_view label) override {
    bool drops = false;
    for (const auto& w : shell.context().config.windows) drops = drops || (w.label == label && w.drag_drop);
    WebKitWebView* view = shell.web_view(label);
    if (!drops || !view) return;
    Shell* s = &shell;
    attach_file_drop(GTK_WIDGET(view), scope_, [s, target = std::string(label)](const nlohmann::json& payload) {
      (void)s->emit_to(target, "shell:file-drop", payload);
    });
  }

  // Both reach the readers through the worker, after the calls already posted.
  void page_loading(Shell&, std::string_view label, std::uint64_t page_load) override {
    worker_->post([this, label = std::string(label), page_load] { readers_.page_loading(label, page_load); });
  }

  void window_closing(Shell&, std::string_view label) override {
    worker_->post([this, label = std::string(label)] { readers_.window_closing(label); });
  }

  // worker_ is null if init never ran, so there is nothing to stop.
  void on_exit(Shell&) override {
    if (worker_) worker_->stop();
  }

  // An unknown operation returns false without posting anything. A known one returns true at once
  // and replies later from the worker thread. The job owns copies of the operation name and args,
  // and the caller's window label and page load become the owner of any line reader it opens.
  bool handle(std::string_view operation, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    using Job = CallResult (FsService::*)(const std::string& op, const nlohmann::json& args,
                                          const LineReaders::Owner& owner);
    static const std::map<std::string_view, Job> jobs = {
        {"exists", &FsService::exists},
        {"mkdir", &FsService::mkdir},
        {"read_dir", &FsService::read_dir},
        {"read_file", &FsService::read_file},
        {"read_text_file", &FsService::read_text_file},
        {"read_text_file_lines", &FsService::read_text_file_lines},
        {"read_text_file_lines_next", &FsService::read_text_file_lines_next},
        {"write_text_file", &FsService::write_text_file},
    };
    auto job = jobs.find(operation);
    if (job == jobs.end()) return false;
    worker_->post([this, fn = job->second, op = std::string(operation), args, reply = std::move(reply),
                   owner = LineReaders::Owner{caller.window_label, caller.page_load}] {
      reply((this->*fn)(op, args, owner));
    });
    return true;
  }

 private:
  // The path the call names, joined to its base folder.
  std::expected<std::string, std::string> full_path(const std::string& op, const nlohmann::json& args) {
    // Without baseDir, or with baseDir null, the path is used as given.
    auto path = string_arg(args, "path", op);
    if (!path) return path;
    std::string full = *path;
    // baseDir must equal "home", "document" or "temp"; any other value, including a non-string,
    // gets the unknown-folder error. A known name whose folder the system did not report gets its
    // own error.
    if (auto base = args.find("baseDir"); base != args.end() && !base->is_null()) {
      const ScopeFolders folders = scope_->folders();
      const std::optional<std::string>* folder = nullptr;
      if (*base == "home") folder = &folders.home;
      if (*base == "document") folder = &folders.document;
      if (*base == "temp") folder = &folders.temp;
      if (!folder) return std::unexpected("invalid args `baseDir` for command `" + op + "`: unknown folder");
      if (!*folder) return std::unexpected("the " + base->get<std::string>() + " folder is not known on this system");
      full = join_base_folder(**folder, full);
    }
    return full;
  }

  CallResult exists(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    auto found = path_exists(*scope_, *path);
    if (!found) return std::unexpected(found.error());
    return nlohmann::json(*found);
  }

  CallResult mkdir(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    auto recursive = args.find("recursive");
    // Only a JSON true makes the call recursive; a missing key, false or the string "true" all
    // mean a single level.
    const bool deep = recursive != args.end() && recursive->is_boolean() && recursive->get<bool>();
    if (auto ok = make_directory(*scope_, *path, deep); !ok) return std::unexpected(ok.error());
    return nlohmann::json();
  }

  CallResult read_dir(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    auto entries = read_directory(*scope_, *path);
    if (!entries) return std::unexpected(entries.error());
    nlohmann::json out = nlohmann::json::array();
    // Each entry becomes an object with camelCase keys, e.g.
    // {"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false}.
    for (const auto& e : *entries) {
      out.push_back({{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}, {"isSymlink", e.is_symlink}});
    }
    return out;
  }

  CallResult read_file(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    auto data = read_whole_file(*scope_, *path);
    if (!data) return std::unexpected(data.error());
    nlohmann::json out = nlohmann::json::array();
    // The file goes out as a JSON array with one number per byte, and the array is reserved up
    // front. Reading each byte as unsigned char keeps values above 0x7F positive, so 0xFF becomes
    // 255, not -1.
    out.get_ref<nlohmann::json::array_t&>().reserve(data->size());
    for (unsigned char byte : *data) out.push_back(byte);
    return out;
  }

  CallResult read_text_file(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    auto text = read_text(*scope_, *path);
    if (!text) return std::unexpected(text.error());
    return nlohmann::json(std::move(*text));
  }

  CallResult read_text_file_lines(const std::string& op, const nlohmann::json& args, const LineReaders::Owner& owner) {
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    // The reader is registered under the calling window and page load, and the reply is its id.
    // page_loading and window_closing run on the same worker, so they act only after any open
    // already queued.
    auto id = readers_.open(owner, *scope_, *path);
    if (!id) return std::unexpected(id.error());
    return nlohmann::json(*id);
  }

  CallResult read_text_file_lines_next(const std::string& op, const nlohmann::json& args,
                                       const LineReaders::Owner& owner) {
    // Only a non-negative integer is accepted as the id; 3.5, -1 and "3" are all refused.
    auto id_arg = args.find("id");
    if (id_arg == args.end() || !id_arg->is_number_unsigned()) {
      return std::unexpected("invalid args `id` for command `" + op + "`: expected a number");
    }
    // The reply is a two-element array of the lines and the done flag, e.g. [["a","b"],true] for a
    // two-line file read in one batch.
    auto batch = readers_.next(owner, id_arg->get<std::uint64_t>(), LINES_PER_BATCH, BYTES_PER_BATCH);
    if (!batch) return std::unexpected(batch.error());
    return nlohmann::json::array({batch->first, batch->second});
  }

  CallResult write_text_file(const std::string& op, const nlohmann::json& args, const LineReaders::Owner&) {
    // contents is checked before the path, so a call missing both reports contents.
    auto contents = string_arg(args, "contents", op);
    if (!contents) return std::unexpected(contents.error());
    auto path = full_path(op, args);
    if (!path) return std::unexpected(path.error());
    if (auto ok = write_text(*scope_, *path, *contents); !ok) return std::unexpected(ok.error());
    return nlohmann::json();
  }

  // Shared with the drop handler that window_created attaches.
  std::shared_ptr<FsScope> scope_;
  Shell* shell_ = nullptr;
  // Touched only on the worker thread.
  LineReaders readers_;
  // Last, so its thread has ended before the readers go.
  std::unique_ptr<Worker> worker_;
};

}  // namespace

ServicePtr make_fs_service(std::shared_ptr<FsScope> scope) { return std::make_unique<FsService>(std::move(scope)); }

}  // namespace pellivar

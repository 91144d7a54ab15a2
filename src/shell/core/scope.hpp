// Where the file-system service may work and which URLs the opener may open. Plain C++: the shell
// fills in the user's folders; everything here is tested without a display.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellivar {

// The folders that "$HOME", "$DOCUMENT" and "$TEMP" stand for; nullopt when the machine has none.
struct ScopeFolders {
  std::optional<std::string> home, document, temp;
};

// How a path that the user picked or dropped widens the scope.
enum class Widening {
  file,              // the path itself
  folder,            // the folder and its direct entries
  folder_recursive,  // the folder and everything below it
};

// Backslash-escapes the glob characters, so a folder name is matched literally.
std::string escape_glob(std::string_view text);

// The globs one scope pattern stands for: as written and, where its folder's real location differs,
// with the real location. Empty when the pattern names a folder the machine does not have.
std::vector<std::string> expand_scope_pattern(std::string_view pattern, const ScopeFolders& folders);

// The place the kernel would act on for a path: the longest existing part resolved fully (every link
// level, "." and ".."), the rest added with "." and ".." applied, and a dangling link followed to the
// end of its chain. A relative path is taken from the current folder. Fails with ELOOP on a link loop
// (or a chain longer than the kernel follows) and with ENOENT for an empty path.
std::expected<std::string, int> resolve_place(std::string_view path);

// A place inside a real folder: `folder` + "/" + `name`, without doubling the root's slash.
std::string child_place(std::string_view folder, std::string_view name);

// The real place of an open descriptor, as the kernel keeps it.
std::expected<std::string, int> descriptor_place(int fd);

// "forbidden path: " + the path as the page sent it.
std::string forbidden_path(std::string_view path);

// A path relative to a base folder; an absolute path stays as it is.
std::string join_base_folder(std::string_view base, std::string_view path);

// Safe to use from any thread: the file-system service checks on its worker, dialogs and drops widen
// on the main thread.
class FsScope {
 public:
  // Admits nothing until the global patterns are set.
  FsScope() = default;
  FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
          const ScopeFolders& folders);

  void set_global(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  const ScopeFolders& folders);

  // The place the path leads to (`resolve_place`) when the scope admits it, else
  // "forbidden path: " + path. A path holding a NUL is refused whole, never cut at the NUL.
  // The answer judges a name, not what is there when it is used: open first, then `admits` the
  // place of the descriptor.
  std::expected<std::string, std::string> check(std::string_view path) const;

  // Whether a real, absolute place (a resolved path or a descriptor's path) lies in the scope.
  bool admits(std::string_view place) const;

  // Admits the place a path leads to for the rest of the run.
  void allow(std::string_view path, Widening how);

  ScopeFolders folders() const;

 private:
  struct Glob {
    std::string pattern;
    int flags;
  };
  struct Added {
    std::string place;  // real
    Widening how;
  };
  static bool matches(const std::vector<Glob>& globs, const std::string& path);
  static bool widened(const Added& added, std::string_view place);

  mutable std::mutex mutex_;
  ScopeFolders folders_;
  std::vector<Glob> allow_, deny_;
  std::vector<Added> added_;
};

// A URL is admitted when it matches an allow pattern as a whole (a star matches any run, case
// counts) and no deny pattern.
bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url);

}  // namespace pellivar

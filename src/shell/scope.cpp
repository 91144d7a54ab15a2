/*
 * Decides which file paths a page may touch. Configured allow and deny patterns become fnmatch
 * globs, with $HOME, $DOCUMENT and $TEMP replaced by escaped folder paths, plus a second glob
 * through the folder's real path where the two differ. A checked path is resolved first and must
 * match no deny glob and at least one allow glob or runtime addition from allow(). Glob lists are
 * built outside the mutex and swapped in under it, so a check sees either the old lists or the new
 * ones.
 */
#include "shell/scope.hpp"

#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace pellivar {

namespace {

// A star never crosses "/", a leading dot must be spelled out, letters compared without case.
constexpr int SCOPE_FLAGS = FNM_PATHNAME | FNM_PERIOD | FNM_CASEFOLD;

// realpath allocates its result, which free releases. Gives nullopt when any part of the path is
// missing, so a file not yet created has no real path.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Splits at the last slash: "notes.txt" gives ".", "/notes.txt" gives "/" and "/a/b" gives "/a".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A relative path is joined to the working folder; if getcwd fails it comes back relative, as
// given.
std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return std::string(path);
  return join_base_folder(cwd, path);
}

}  // namespace

// A backslash goes before each character fnmatch treats as special, so a folder named "a[1]"
// matches only itself.
std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> expand_scope_pattern(std::string_view pattern, const ScopeFolders& folders) {
  struct Variable {
    std::string_view name;
    const std::optional<std::string>& folder;
  };
  const Variable variables[] = {{"$HOME", folders.home}, {"$DOCUMENT", folders.document}, {"$TEMP", folders.temp}};
  for (const auto& v : variables) {
    if (!pattern.starts_with(v.name)) continue;
    const std::string_view rest = pattern.substr(v.name.size());
    if (!rest.empty() && rest.front() != '/') continue;  // "$HOMES" is not "$HOME"
    if (!v.folder || v.folder->empty()) return {};
    const std::string written = strip_trailing_slashes(*v.folder);
    std::vector<std::string> globs{escape_glob(written) + std::string(rest)};
    if (auto real = real_path(written); real && *real != written) {
      globs.push_back(escape_glob(*real) + std::string(rest));
    }
    return globs;
  }
  if (pattern.starts_with("$")) return {};  // a folder this shell does not know
  return {std::string(pattern)};
}

// An empty base or an absolute path leaves the path unchanged. Otherwise one slash joins them, so
// base "/a/" and base "/a" both give "/a/b" for "b".
std::string join_base_folder(std::string_view base, std::string_view path) {
  if (base.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined += path;
  return joined;
}

// Only a link at the path itself is followed here, one step, with a relative target read against
// the link's folder; realpath resolves the rest. When the target does not exist, the joined target
// path is what gets judged.
std::string path_for_scope_check(std::string_view path_view) {
  std::string path(path_view);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n >= 0) {
      target.resize(static_cast<std::size_t>(n));
      path = target.starts_with('/') ? target : join_base_folder(parent_of(path), target);
    }
  }
  if (auto real = real_path(path)) return *real;
  return path;
}

FsScope::FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                 const ScopeFolders& folders) {
  set_global(allow, deny, folders);
}

// Expansion calls realpath, so it runs before the lock is taken. Runtime additions in added_
// survive a reset.
void FsScope::set_global(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                         const ScopeFolders& folders) {
  std::vector<Glob> allow_globs, deny_globs;
  for (const auto& p : allow) {
    for (auto& g : expand_scope_pattern(p, folders)) allow_globs.push_back({std::move(g), SCOPE_FLAGS});
  }
  for (const auto& p : deny) {
    for (auto& g : expand_scope_pattern(p, folders)) deny_globs.push_back({std::move(g), SCOPE_FLAGS});
  }
  std::lock_guard lock(mutex_);
  folders_ = folders;
  allow_ = std::move(allow_globs);
  deny_ = std::move(deny_globs);
}

ScopeFolders FsScope::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

bool FsScope::matches(const std::vector<Glob>& globs, const std::string& path) {
  for (const auto& g : globs) {
    if (fnmatch(g.pattern.c_str(), path.c_str(), g.flags) == 0) return true;
  }
  return false;
}

// Deny always wins, over the configured allow globs and the runtime additions alike. The error
// names the path as the caller gave it.
std::expected<void, std::string> FsScope::check(std::string_view path) const {
  const std::string judged = path_for_scope_check(path);
  std::lock_guard lock(mutex_);
  if (!matches(deny_, judged) && (matches(allow_, judged) || matches(added_, judged))) return {};
  return std::unexpected("forbidden path: " + std::string(path));
}

void FsScope::allow(std::string_view path_view, Widening how) {
  // Both the path as given and where it really is, so a later check finds it in either form.
  const std::string written = strip_trailing_slashes(absolute(path_view));
  std::vector<std::string> forms{written};
  if (auto real = real_path(written)) {
    forms.push_back(*real);
  } else if (auto parent = real_path(parent_of(written))) {
    // A file about to be written: its folder may be reached through a link.
    forms.push_back(join_base_folder(*parent, written.substr(written.rfind('/') + 1)));
  }
  std::vector<Glob> globs;
  for (const auto& form : forms) {
    const std::string literal = escape_glob(form);
    const std::string inside = literal.ends_with('/') ? literal : literal + "/";
    globs.push_back({literal, FNM_CASEFOLD});
    // Entries of a picked folder are the user's choice, hidden ones included.
    if (how == Widening::folder) globs.push_back({inside + "*", FNM_PATHNAME | FNM_CASEFOLD});
    if (how == Widening::folder_recursive) globs.push_back({inside + "*", FNM_CASEFOLD});
  }
  std::lock_guard lock(mutex_);
  for (auto& g : globs) added_.push_back(std::move(g));
}

// URL patterns use no flags, so a star crosses "/" and letter case counts. An empty allow list
// puts no URL in scope.
bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url_view) {
  const std::string url(url_view);
  for (const auto& p : deny) {
    if (fnmatch(p.c_str(), url.c_str(), 0) == 0) return false;
  }
  for (const auto& p : allow) {
    if (fnmatch(p.c_str(), url.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace pellivar

/*
 * Turns configured path patterns into fnmatch globs and judges real places against them.
 * `set_global` expands each pattern, replacing "$HOME", "$DOCUMENT" or "$TEMP" with the escaped
 * folder and, where it differs, its resolved location, then swaps the lists in under the mutex.
 * `check` resolves a path with `resolve_place`, which walks names off a stack and follows links
 * itself, and `admits` refuses any deny match before accepting an allow match or a widening
 * recorded by `allow`. `url_in_scope` matches whole URLs with flagless fnmatch.
 */
#include "shell/core/scope.hpp"

#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace pellivar {

namespace {

// A star never crosses "/" and a leading dot must be spelled out. Letters are compared exactly, as
// Linux file systems compare them: a folder that differs from the home folder only in case is
// another folder.
constexpr int SCOPE_FLAGS = FNM_PATHNAME | FNM_PERIOD;

// With a null buffer realpath allocates the result, hence the free deleter; any failure, such as a
// missing folder, gives nullopt.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Keeps a lone "/" so the root stays a path; "/home/u//" becomes "/home/u".
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Linux follows at most this many links while it resolves one path.
constexpr int MAX_LINKS = 40;

std::expected<std::string, int> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    // readlink neither terminates nor reports truncation, so a result filling the buffer may be
    // cut; the buffer doubles (256, 512, ...) until the target fits with room left.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path's names onto a stack, the first name on top.
void push_names(std::vector<std::string>& stack, std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The `<=` takes a last name that runs to the end; empty pieces from repeated, leading or
  // trailing slashes are skipped, so "a//b/" yields "a" and "b".
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // Reversed so the first name is popped first; a link target pushed this way is walked before the
  // names that followed the link.
  stack.insert(stack.end(), std::make_move_iterator(names.rbegin()), std::make_move_iterator(names.rend()));
}

}  // namespace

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
    // A known variable without a folder drops the pattern, so "$HOME" is never matched as literal
    // text.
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

std::string join_base_folder(std::string_view base, std::string_view path) {
  // An empty base or absolute path comes back unchanged; otherwise one "/" is added only when the
  // base lacks it.
  if (base.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined += path;
  return joined;
}

std::string child_place(std::string_view folder, std::string_view name) {
  std::string place(folder);
  // With an empty folder, which `resolve_place` uses for the root, this gives "/name".
  if (!place.ends_with('/')) place.push_back('/');
  place += name;
  return place;
}

std::expected<std::string, int> descriptor_place(int fd) {
  return read_link("/proc/self/fd/" + std::to_string(fd));
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

std::expected<std::string, int> resolve_place(std::string_view path) {
  if (path.empty()) return std::unexpected(ENOENT);
  std::vector<std::string> todo;
  push_names(todo, path);
  // The current folder's names are pushed last, so they are popped first and the relative path
  // continues from there.
  if (path.front() != '/') {
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (!cwd) return std::unexpected(errno);
    push_names(todo, cwd.get());
  }
  std::string done;  // real so far, so ".." is its parent; empty stands for "/"
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // On "/usr" this leaves "", the root; on "" rfind finds nothing and erase(0) keeps it root,
      // so ".." never climbs above "/".
      const auto slash = done.rfind('/');
      done.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = child_place(done, name);
    struct stat st;
    // lstat sees a link as itself, so each link level is resolved here and counted.
    if (!missing && lstat(next.c_str(), &st) != 0) missing = true;  // from here on only names
    if (!missing && S_ISLNK(st.st_mode)) {
      // The count covers every link across the whole walk; the 41st returns ELOOP.
      if (++links > MAX_LINKS) return std::unexpected(ELOOP);
      auto target = read_link(next);
      if (!target) return std::unexpected(target.error());
      if (!target->empty()) {
        // An absolute target restarts from the root; a relative one continues from the link's
        // folder, which `done` still holds because `next` was not kept.
        if (target->front() == '/') done.clear();
        push_names(todo, *target);
        continue;
      }
      missing = true;  // an empty link leads nowhere
    }
    done = std::move(next);
  }
  return done.empty() ? std::string("/") : done;
}

FsScope::FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                 const ScopeFolders& folders) {
  set_global(allow, deny, folders);
}

void FsScope::set_global(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                         const ScopeFolders& folders) {
  // The globs, with their realpath calls, are built outside the lock; the three members are then
  // replaced together, so a concurrent check never mixes lists from two calls.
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

// fnmatch returns 0 on a match; the first matching glob decides.
bool FsScope::matches(const std::vector<Glob>& globs, const std::string& path) {
  for (const auto& g : globs) {
    if (fnmatch(g.pattern.c_str(), path.c_str(), g.flags) == 0) return true;
  }
  return false;
}

bool FsScope::widened(const Added& added, std::string_view place) {
  if (place == added.place) return true;
  if (added.how == Widening::file) return false;
  const std::string_view folder = added.place;
  // `inside` is the index just past the folder's separator: for "/a/b" it is 5, so "/a/b/c" passes
  // the slash test and "/a/bc" fails it; "/a/b/c/d" has a further slash and passes only for a
  // recursive widening.
  const std::size_t inside = folder.ends_with('/') ? folder.size() : folder.size() + 1;
  if (place.size() <= inside || !place.starts_with(folder) || place[inside - 1] != '/') return false;
  return added.how == Widening::folder_recursive || place.find('/', inside) == std::string_view::npos;
}

bool FsScope::admits(std::string_view place_view) const {
  const std::string place(place_view);
  std::lock_guard lock(mutex_);
  // A deny match outranks both allow patterns and user widenings.
  if (matches(deny_, place)) return false;
  return matches(allow_, place) ||
         std::ranges::any_of(added_, [&](const Added& added) { return widened(added, place); });
}

std::expected<std::string, std::string> FsScope::check(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(forbidden_path(path));
  auto place = resolve_place(path);
  // A path that cannot be resolved gets the same text as one the scope refuses.
  if (!place || !admits(*place)) return std::unexpected(forbidden_path(path));
  return *place;
}

void FsScope::allow(std::string_view path, Widening how) {
  // Checks judge real places only, so the widening is kept in that form and compared as text: no
  // glob character or case fold can stretch it to a place the user did not pick. Entries of a picked
  // folder are the user's choice, hidden ones included.
  auto place = resolve_place(path);
  // A path that cannot be resolved widens nothing, without any report.
  if (!place) return;
  std::lock_guard lock(mutex_);
  // Widenings are only appended, and `set_global` leaves them in place.
  added_.push_back({std::move(*place), how});
}

bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url_view) {
  const std::string url(url_view);
  // Deny is tried first; with no flags a star also crosses "/" and a leading dot needs no spelling
  // out.
  for (const auto& p : deny) {
    if (fnmatch(p.c_str(), url.c_str(), 0) == 0) return false;
  }
  for (const auto& p : allow) {
    if (fnmatch(p.c_str(), url.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace pellivar

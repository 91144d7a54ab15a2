#include "lib/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "shell/core/io_error.hpp"

namespace pellivar {

std::string stopped_text() { return io_error_text(ECANCELED); }

bool stop_asked(int stop_fd) {
  if (stop_fd < 0) return false;
  pollfd fd{stop_fd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && fd.revents != 0;
}

namespace {

constexpr std::string_view kSideName[2] = {"left", "right"};

std::string what_it_is(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "neither a file nor a folder";
}

std::string cannot_read(int side, int error) {
  return "the " + std::string(kSideName[side]) + " side cannot be read: " + io_error_text(error);
}

// One side's entry of a name.
struct Found {
  enum class Kind { Absent, File, Folder, Link, Other, Failed };
  Kind kind = Kind::Absent;
  struct stat status {};
  // Other and Failed: why it cannot be compared.
  std::string reason;
};

Found find(int side, int folder, const char* name) {
  Found found;
  // Links are followed: what a link points to is compared.
  if (::fstatat(folder, name, &found.status, 0) == 0) {
    if (S_ISDIR(found.status.st_mode)) {
      found.kind = Found::Kind::Folder;
    } else if (S_ISREG(found.status.st_mode)) {
      found.kind = Found::Kind::File;
    } else {
      found.kind = Found::Kind::Other;
      found.reason = "the " + std::string(kSideName[side]) + " side is " + what_it_is(found.status.st_mode);
    }
    return found;
  }
  const int error = errno;
  struct stat own {};
  if (::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode) &&
      (error == ENOENT || error == ELOOP || error == ENOTDIR)) {
    // A link that leads nowhere, or round in a circle: git shows the link itself.
    found.kind = Found::Kind::Link;
    found.status = own;
    return found;
  }
  // Listed, and gone since (or not to be looked at).
  found.kind = Found::Kind::Failed;
  found.reason = cannot_read(side, error);
  return found;
}

// The names in a folder, in byte order; the error is the errno of the listing.
std::expected<std::vector<std::string>, int> names_in(int folder) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Close> dir(::fdopendir(copy));
  if (!dir) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(error);
  }
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(errno);
  std::sort(names.begin(), names.end());
  return names;
}

// Up to `size` bytes at `at`, fewer only at the end; the error is the errno.
std::expected<std::size_t, int> read_at(int fd, char* into, std::size_t size, off_t at) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Byte for byte the same; the error names the side that could not be read, or is ECANCELED.
std::expected<bool, std::pair<int, int>> same_bytes(int a, int b, int stop_fd) {
  std::vector<char> x(65536), y(65536);
  for (off_t at = 0, chunk = 1;; ++chunk) {
    // A large file takes a while; a withdrawn comparison should not wait for it.
    if (chunk % 16 == 0 && stop_asked(stop_fd)) return std::unexpected(std::pair(-1, ECANCELED));
    const auto n = read_at(a, x.data(), x.size(), at);
    if (!n) return std::unexpected(std::pair(0, n.error()));
    const auto m = read_at(b, y.data(), y.size(), at);
    if (!m) return std::unexpected(std::pair(1, m.error()));
    if (*n != *m || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*n), y.begin())) return false;
    if (*n == 0) return true;
    at += static_cast<off_t>(*n);
  }
}

struct Folder {
  Fd fd;
  // Its path for the system, while it fits.
  std::string path;
};

std::string path_of(const Folder& folder, const std::string& name) {
  if (folder.path.empty() || folder.path.size() + name.size() + 1 >= PATH_MAX) return {};
  return folder.path.back() == '/' ? folder.path + name : folder.path + "/" + name;
}

class Walk {
 public:
  Walk(FolderPairs& pairs, int stop_fd) : pairs_(pairs), stop_fd_(stop_fd) {}

  std::expected<void, std::string> root(Folder& left, Folder& right) {
    for (int side = 0; side < 2; ++side) {
      struct stat st {};
      if (::fstat((side == 0 ? left : right).fd.get(), &st) == 0) walked_[side].emplace(st.st_dev, st.st_ino);
    }
    return folder("", &left, &right);
  }

 private:
  using Seen = std::set<std::pair<dev_t, ino_t>>;

  bool seen(int side, const Found& f) const {
    return walked_[side].contains({f.status.st_dev, f.status.st_ino});
  }

  std::expected<void, std::string> folder(const std::string& rel, Folder* left, Folder* right) {
    Folder* sides[2] = {left, right};
    std::vector<std::string> names[2];
    std::vector<std::string> reasons;
    for (int side = 0; side < 2; ++side) {
      if (!sides[side]) continue;
      auto listed = names_in(sides[side]->fd.get());
      if (listed) {
        names[side] = std::move(*listed);
      } else {
        reasons.push_back(cannot_read(side, listed.error()));
      }
    }
    if (!reasons.empty()) {
      pairs_.not_compared(rel, reasons);
      return {};
    }
    // Both lists in byte order: each name once, with the sides that hold it.
    std::size_t i = 0, j = 0;
    while (i < names[0].size() || j < names[1].size()) {
      if (stop_asked(stop_fd_)) return std::unexpected(stopped_text());
      const bool take_left = i < names[0].size() && (j >= names[1].size() || names[0][i] <= names[1][j]);
      const bool take_right = j < names[1].size() && (i >= names[0].size() || names[1][j] <= names[0][i]);
      const std::string& name = take_left ? names[0][i] : names[1][j];
      auto done = entry(rel.empty() ? name : rel + "/" + name, name, take_left ? left : nullptr,
                        take_right ? right : nullptr);
      if (!done) return done;
      if (take_left) ++i;
      if (take_right) ++j;
    }
    return {};
  }

  std::expected<void, std::string> entry(const std::string& rel, const std::string& name, Folder* left, Folder* right) {
    Folder* sides[2] = {left, right};
    Found found[2];
    for (int side = 0; side < 2; ++side) {
      if (sides[side]) found[side] = find(side, sides[side]->fd.get(), name.c_str());
    }
    // What one side holds there is not known: the other side's folder is not shown as added or removed.
    if (found[0].kind == Found::Kind::Failed || found[1].kind == Found::Kind::Failed) {
      std::vector<std::string> reasons;
      for (const Found& f : found) {
        if (!f.reason.empty()) reasons.push_back(f.reason);
      }
      pairs_.not_compared(rel, reasons);
      return {};
    }
    const bool folder_at[2] = {found[0].kind == Found::Kind::Folder, found[1].kind == Found::Kind::Folder};
    // A folder this side has walked already (another road to it, or a way back up) holds nothing
    // new on that side; it is walked again only against a folder the other side has not.
    const bool fresh[2] = {folder_at[0] && !seen(0, found[0]), folder_at[1] && !seen(1, found[1])};
    if (folder_at[0] && folder_at[1]) {
      if (!fresh[0] && !fresh[1]) return {};
      return descend(rel, name, sides, found, true, true);
    }
    // A file against a folder is the file gone and the folder's files new, as git shows it.
    const bool other[2] = {sides[0] && !folder_at[0], sides[1] && !folder_at[1]};
    if (other[0] || other[1]) {
      auto done = pair(rel, name, sides, found, other);
      if (!done) return done;
    }
    if (fresh[0]) return descend(rel, name, sides, found, true, false);
    if (fresh[1]) return descend(rel, name, sides, found, false, true);
    return {};
  }

  std::expected<void, std::string> descend(const std::string& rel, const std::string& name, Folder* const sides[2],
                                   const Found found[2], bool with_left, bool with_right) {
    const bool with[2] = {with_left, with_right};
    Folder inner[2];
    std::vector<std::string> reasons;
    for (int side = 0; side < 2; ++side) {
      if (!with[side]) continue;
      inner[side].fd.reset(::openat(sides[side]->fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!inner[side].fd) {
        reasons.push_back(cannot_read(side, errno));
        continue;
      }
      inner[side].path = path_of(*sides[side], name);
      walked_[side].emplace(found[side].status.st_dev, found[side].status.st_ino);
    }
    if (!reasons.empty()) {
      pairs_.not_compared(rel, reasons);
      return {};
    }
    return folder(rel, with[0] ? &inner[0] : nullptr, with[1] ? &inner[1] : nullptr);
  }

  // A pair of entries that are not folders (or absent) on the sides `at`.
  std::expected<void, std::string> pair(const std::string& rel, const std::string& name, Folder* const sides[2], Found found[2],
                                const bool at[2]) {
    std::vector<std::string> reasons;
    for (int side = 0; side < 2; ++side) {
      if (at[side] && !found[side].reason.empty()) reasons.push_back(found[side].reason);
    }
    if (!reasons.empty()) {
      pairs_.not_compared(rel, reasons);
      return {};
    }
    const bool files = at[0] && at[1] && found[0].kind == Found::Kind::File && found[1].kind == Found::Kind::File;
    if (files && found[0].status.st_dev == found[1].status.st_dev && found[0].status.st_ino == found[1].status.st_ino) return {};
    PairSide out[2];
    for (int side = 0; side < 2; ++side) {
      if (!at[side]) continue;
      const int folder = sides[side]->fd.get();
      if (found[side].kind == Found::Kind::Link) {
        out[side].kind = PairSide::Kind::Link;
        std::string target(static_cast<std::size_t>(found[side].status.st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) {
          reasons.push_back(cannot_read(side, errno));
          continue;
        }
        target.resize(static_cast<std::size_t>(n));
        out[side].target = std::move(target);
        continue;
      }
      // Not blocking: a file swapped for a pipe since it was looked at must not hang the walk.
      out[side].file.reset(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!out[side].file || ::fstat(out[side].file.get(), &out[side].status) != 0) {
        reasons.push_back(cannot_read(side, errno));
        continue;
      }
      if (!S_ISREG(out[side].status.st_mode)) {
        reasons.push_back("the " + std::string(kSideName[side]) + " side is " + what_it_is(out[side].status.st_mode));
        continue;
      }
      out[side].kind = PairSide::Kind::File;
      out[side].path = path_of(*sides[side], name);
    }
    if (!reasons.empty()) {
      pairs_.not_compared(rel, reasons);
      return {};
    }
    if (out[0].kind == PairSide::Kind::Link && out[1].kind == PairSide::Kind::Link && out[0].target == out[1].target) return {};
    if (files) {
      const struct stat& l = out[0].status;
      const struct stat& r = out[1].status;
      // Git shows a change of the executable bit alone.
      if ((l.st_mode & S_IXUSR) == (r.st_mode & S_IXUSR) && l.st_size == r.st_size) {
        const auto same = same_bytes(out[0].file.get(), out[1].file.get(), stop_fd_);
        if (!same && same.error().first < 0) return std::unexpected(stopped_text());
        if (!same) {
          pairs_.not_compared(rel, {cannot_read(same.error().first, same.error().second)});
          return {};
        }
        if (*same) return {};
      }
    }
    return pairs_.differing(rel, out[0], out[1]);
  }

  FolderPairs& pairs_;
  const int stop_fd_;
  Seen walked_[2];
};

}  // namespace

std::expected<void, std::string> walk_folders(const std::string& left, const std::string& right, FolderPairs& pairs,
                                      int stop_fd) {
  Folder roots[2];
  const std::string* paths[2] = {&left, &right};
  for (int side = 0; side < 2; ++side) {
    roots[side].fd.reset(::open(paths[side]->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!roots[side].fd) return std::unexpected("Could not read folder " + *paths[side] + ": " + io_error_text(errno));
    if (paths[side]->size() < PATH_MAX) roots[side].path = *paths[side];
  }
  return Walk(pairs, stop_fd).root(roots[0], roots[1]);
}

}  // namespace pellivar

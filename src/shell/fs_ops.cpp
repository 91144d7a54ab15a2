#include "shell/fs_ops.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace pellivar {

namespace {

std::string failure_text(std::string_view what, const std::string& path, std::string_view error) {
  return "failed to " + std::string(what) + " at path: " + path + " with error: " + std::string(error);
}

std::string failure(std::string_view what, const std::string& path, int error) {
  return failure_text(what, path, os_error_text(error));
}

std::string not_utf8(const std::string& path, std::string_view where) {
  return path + " is not valid UTF-8 text (invalid byte sequence " + std::string(where) + ")";
}

// Owns one descriptor; closing keeps errno of the failure the caller is reporting.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A path whose last name is "", "." or ".." can only mean a folder, as it would for the kernel.
bool names_a_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

// Judges the place of what a descriptor opened, or with `entry` the entry to be made inside it.
std::expected<void, std::string> check_opened(const FsScope& scope, const Fd& fd, const std::string& path,
                                              std::string_view entry = {}) {
  auto place = descriptor_place(fd.get());
  if (!place || !scope.admits(entry.empty() ? *place : child_place(*place, entry))) {
    return std::unexpected(forbidden_path(path));
  }
  return {};
}

struct Opened {
  Fd fd;
  int error = 0;  // why the open failed, when it did
};

// Opens the place the path leads to. The place is real, so its last name is never followed: a link
// there was swapped in after the check.
std::expected<Opened, std::string> open_place(const FsScope& scope, const std::string& path, int flags) {
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  if (names_a_folder(path)) flags |= O_DIRECTORY;
  Opened opened{Fd(::open(place->c_str(), flags | O_CLOEXEC | O_NOFOLLOW))};
  if (!opened.fd) {
    opened.error = errno;
    return opened;
  }
  if (auto ok = check_opened(scope, opened.fd, path); !ok) return std::unexpected(ok.error());
  return opened;
}

// A regular file opened for reading. Not blocking on open, so a named pipe cannot hang the reader.
std::expected<Fd, std::string> open_regular(const FsScope& scope, const std::string& path) {
  auto opened = open_place(scope, path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  if (opened->error) return std::unexpected(failure("open file", path, opened->error));
  Fd fd = std::move(opened->fd);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("read file", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failure("read file", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure_text("read file", path, "not a regular file"));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

struct ParentFolder {
  Fd folder;         // O_PATH, checked
  std::string name;  // the entry inside it that the path leads to
};

// The real folder that holds the place the path leads to, opened and checked with the entry's name.
std::expected<ParentFolder, std::string> open_parent(const FsScope& scope, const std::string& path,
                                                     std::string_view what) {
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  const auto slash = place->rfind('/');
  ParentFolder parent{Fd(), place->substr(slash + 1)};
  if (parent.name.empty()) return std::unexpected(failure(what, path, EISDIR));  // the root
  const std::string folder = slash == 0 ? "/" : place->substr(0, slash);
  parent.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent.folder) return std::unexpected(failure(what, path, errno));
  if (auto ok = check_opened(scope, parent.folder, path, parent.name); !ok) return std::unexpected(ok.error());
  return parent;
}

// A new file beside the target; removed again unless it was renamed over the target.
struct TempFile {
  int folder = -1;
  std::string name;
  Fd fd;

  explicit TempFile(int folder_fd) : folder(folder_fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (name.empty()) return;
    fd.reset();
    const int saved = errno;
    ::unlinkat(folder, name.c_str(), 0);
    errno = saved;
  }

  // 0, or why no file could be made. A hidden name that still tells the user whose it is.
  int create(std::string_view target, mode_t mode) {
    std::size_t keep = std::min<std::size_t>(target.size(), 64);
    while (keep > 0 && keep < target.size() && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%06llx", static_cast<unsigned long long>(random() & 0xFFFFFF));
      std::string candidate = "." + std::string(target.substr(0, keep)) + suffix + ".tmp";
      fd = Fd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd) {
        name = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Renames the file over the target; from then on it is the target and stays.
  int replace(std::string_view target) {
    if (::renameat(folder, name.c_str(), folder, std::string(target).c_str()) != 0) return errno;
    name.clear();
    return 0;
  }
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("write file", path, errno));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return i;
    }
    if (i + length > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return std::nullopt;
}

std::expected<bool, std::string> path_exists(const FsScope& scope, const std::string& path) {
  auto opened = open_place(scope, path, O_PATH);
  if (!opened) return std::unexpected(opened.error());
  return !opened->error;
}

std::expected<void, std::string> make_directory(const FsScope& scope, const std::string& path, bool recursive) {
  if (!recursive) {
    auto parent = open_parent(scope, path, "create directory");
    if (!parent) return std::unexpected(parent.error());
    if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) != 0) {
      return std::unexpected(failure("create directory", path, errno));
    }
    return {};
  }
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  // Down from the root, each folder opened without following a link, each new one checked and made
  // inside its checked parent.
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(failure("create directory", path, errno));
  constexpr int FOLDER = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (std::size_t start = 1; start < place->size();) {
    const std::size_t end = std::min(place->find('/', start), place->size());
    const std::string name = place->substr(start, end - start);
    start = end + 1;
    Fd next(::openat(at.get(), name.c_str(), FOLDER));
    if (!next && errno == ENOENT) {
      if (auto ok = check_opened(scope, at, path, name); !ok) return std::unexpected(ok.error());
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(failure("create directory", path, errno));
      }
      next = Fd(::openat(at.get(), name.c_str(), FOLDER));
    }
    if (!next) return std::unexpected(failure("create directory", path, errno));
    at = std::move(next);
  }
  return check_opened(scope, at, path);
}

std::expected<std::vector<DirEntry>, std::string> read_directory(const FsScope& scope, const std::string& path) {
  auto opened = open_place(scope, path, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(opened.error());
  if (opened->error) return std::unexpected(failure("read directory", path, opened->error));
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(opened->fd.get()));
  if (!dir) return std::unexpected(failure("read directory", path, errno));
  opened->fd.release();  // the DIR owns it now
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (invalid_utf8_offset(name)) {
      return std::unexpected(failure_text("read directory", path, "an entry's name is not valid UTF-8"));
    }
    DirEntry entry{std::string(name)};
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.is_file = S_ISREG(st.st_mode);
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(failure("read directory", path, errno));
  return entries;
}

std::expected<std::string, std::string> read_whole_file(const FsScope& scope, const std::string& path) {
  auto fd = open_regular(scope, path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  std::string data;
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("read file", path, errno));
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::expected<std::string, std::string> read_text(const FsScope& scope, const std::string& path) {
  auto data = read_whole_file(scope, path);
  if (!data) return data;
  if (auto bad = invalid_utf8_offset(*data)) return std::unexpected(not_utf8(path, "at byte " + std::to_string(*bad)));
  return data;
}

std::expected<void, std::string> write_text(const FsScope& scope, const std::string& path, std::string_view contents) {
  auto parent = open_parent(scope, path, "open file");
  if (!parent) return std::unexpected(parent.error());
  if (names_a_folder(path)) return std::unexpected(failure("open file", path, EISDIR));
  const int folder = parent->folder.get();
  const char* name = parent->name.c_str();

  // Judged without opening it: opening a named pipe for writing waits for a reader.
  struct stat old;
  const bool exists = ::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(failure("open file", path, errno));
  if (exists) {
    // The place is real, so a link here was swapped in after the check.
    if (S_ISLNK(old.st_mode)) return std::unexpected(forbidden_path(path));
    if (S_ISDIR(old.st_mode)) return std::unexpected(failure("open file", path, EISDIR));
    if (!S_ISREG(old.st_mode)) return std::unexpected(failure_text("write file", path, "not a regular file"));
    // A file the user may not write stays protected, although its folder would allow the rename.
    if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0) return std::unexpected(failure("open file", path, errno));
  }

  TempFile temp(folder);
  if (const int error = temp.create(parent->name, exists ? 0600 : 0666)) {
    return std::unexpected(failure("open file", path, error));
  }
  if (auto ok = write_all(temp.fd.get(), contents, path); !ok) return ok;
  if (exists) {
    // The owner first: changing it clears set-id bits, which the mode then restores. Not being
    // allowed to give the file away is fine; it then belongs to the user who saved it.
    if (::fchown(temp.fd.get(), old.st_uid, old.st_gid) != 0) {
    }
    if (::fchmod(temp.fd.get(), old.st_mode & 07777) != 0) return std::unexpected(failure("write file", path, errno));
  }
  if (::fsync(temp.fd.get()) != 0) return std::unexpected(failure("write file", path, errno));
  // A failed close can be the first news of a full disk.
  if (::close(temp.fd.release()) != 0 && errno != EINTR) return std::unexpected(failure("write file", path, errno));
  if (const int error = temp.replace(parent->name)) return std::unexpected(failure("write file", path, error));
  // The new name on disk too. The file is already in place, so a folder that cannot be flushed
  // does not turn the save into a failure.
  if (Fd sync(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync) ::fsync(sync.get());
  return {};
}

std::expected<std::unique_ptr<LineReader>, std::string> LineReader::open(const FsScope& scope, const std::string& path) {
  auto fd = open_regular(scope, path);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* file = ::fdopen(fd->get(), "rb");
  if (!file) return std::unexpected(failure("open file", path, errno));
  fd->release();
  return std::unique_ptr<LineReader>(new LineReader(path, file));
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

std::expected<std::pair<std::vector<std::string>, bool>, std::string> LineReader::next(std::size_t max_lines,
                                                                                       std::size_t max_bytes) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  while (!done_ && lines.size() < max_lines && bytes < max_bytes) {
    std::string line;
    bool ended = false;
    for (;;) {
      const int c = getc_unlocked(file_);
      if (c == EOF) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) return std::unexpected(failure("read file", path_, errno));
    if (!ended) {
      done_ = true;
      if (line.empty()) break;  // the file ended with its last line's "\n"
    }
    ++line_number_;
    if (ended && line.ends_with('\r')) line.pop_back();
    if (invalid_utf8_offset(line)) return std::unexpected(not_utf8(path_, "in line " + std::to_string(line_number_)));
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  if (!done_) {
    // Look ahead so the batch that holds the last line already says the file is done.
    const int c = std::getc(file_);
    if (c == EOF && !std::ferror(file_)) done_ = true;
    if (c != EOF) std::ungetc(c, file_);
  }
  return std::pair{std::move(lines), done_};
}

}  // namespace pellivar

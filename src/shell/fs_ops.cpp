#include "shell/fs_ops.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellivar {

namespace {

std::string failure(std::string_view what, const std::string& path, int error) {
  return "failed to " + std::string(what) + " at path: " + path + " with error: " + os_error_text(error);
}

std::string not_utf8(const std::string& path, std::string_view where) {
  return path + " is not valid UTF-8 text (invalid byte sequence " + std::string(where) + ")";
}

// Closes a descriptor once; keeps errno of the failure the caller is reporting.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
  }
};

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

std::expected<bool, std::string> path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> make_directory(const std::string& path, bool recursive) {
  if (!recursive) {
    if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(failure("create directory", path, errno));
    return {};
  }
  // Each missing folder from the top down; folders that already exist are fine.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(failure("create directory", path, error));
  }
  return {};
}

std::expected<std::vector<DirEntry>, std::string> read_directory(const std::string& path) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(failure("read directory", path, errno));
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (invalid_utf8_offset(name)) {
      return std::unexpected("failed to read directory at path: " + path +
                             " with error: an entry's name is not valid UTF-8");
    }
    DirEntry entry{std::string(name)};
    struct stat st;
    const std::string full = path.ends_with('/') ? path + entry.name : path + "/" + entry.name;
    if (::lstat(full.c_str(), &st) == 0) {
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

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  // Not blocking on open, so a named pipe cannot hang the reader; only regular files are read.
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.fd < 0) return std::unexpected(failure("open file", path, errno));
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(failure("read file", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failure("read file", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("failed to read file at path: " + path + " with error: not a regular file");
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("read file", path, errno));
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::expected<std::string, std::string> read_text(const std::string& path) {
  auto data = read_whole_file(path);
  if (!data) return data;
  if (auto bad = invalid_utf8_offset(*data)) return std::unexpected(not_utf8(path, "at byte " + std::to_string(*bad)));
  return data;
}

std::expected<void, std::string> write_text(const std::string& path, std::string_view contents) {
  Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (fd.fd < 0) return std::unexpected(failure("open file", path, errno));
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd.fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("write file", path, errno));
    written += static_cast<std::size_t>(n);
  }
  // A failed close can be the first news of a full disk.
  const int fd_value = std::exchange(fd.fd, -1);
  if (::close(fd_value) != 0 && errno != EINTR) return std::unexpected(failure("write file", path, errno));
  return {};
}

std::expected<std::unique_ptr<LineReader>, std::string> LineReader::open(const std::string& path) {
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.fd < 0) return std::unexpected(failure("open file", path, errno));
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(failure("read file", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failure("read file", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("failed to read file at path: " + path + " with error: not a regular file");
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd.fd, "rb");
  if (!file) return std::unexpected(failure("open file", path, errno));
  fd.fd = -1;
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

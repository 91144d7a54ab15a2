#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace pellivar {

namespace {

// Length of the sequence at `i`: positive when it is valid UTF-8, else minus the length of its
// maximal valid prefix (at least one byte), which is what one U+FFFD replaces.
int sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // no overlong forms
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < low || c > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return length;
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
  int replace(const std::string& target) {
    if (::renameat(folder, name.c_str(), folder, target.c_str()) != 0) return errno;
    name.clear();
    return 0;
  }
};

std::unexpected<ReplaceError> opening(int error) { return std::unexpected(ReplaceError{.error = error}); }
std::unexpected<ReplaceError> writing(int error) {
  return std::unexpected(ReplaceError{.while_opening = false, .error = error});
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

std::string io_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns its text, not always in the buffer.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  // A localised description may come in another encoding; the page needs UTF-8.
  return decode_utf8_lossy(description) + " (os error " + std::to_string(error_number) + ")";
}

std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Text is mostly ASCII: skipping eight bytes without a high bit at a time keeps the check of a
    // large diff far quicker than one sequence at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const int n = sequence_at(bytes, i);
    if (n < 0) return i;
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0, valid_from = 0;
  while (i < bytes.size()) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
    } else {
      text.append(bytes.substr(valid_from, i - valid_from));
      text.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
      valid_from = i;
    }
  }
  text.append(bytes.substr(valid_from));
  return text;
}

std::expected<std::string, int> read_all(int fd) {
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, int> read_file_bytes(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return read_all(fd.get());
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> make_folders(const std::string& path) {
  if (path.empty()) return {};
  if (g_mkdir_with_parents(path.c_str(), 0777) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, ReplaceError> replace_file_at(int folder, const std::string& name, std::string_view bytes,
                                                  std::optional<mode_t> mode) {
  const char* entry = name.c_str();
  // Judged without opening it: opening a named pipe for writing waits for a reader.
  struct stat old;
  const bool exists = ::fstatat(folder, entry, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return opening(errno);
  if (exists) {
    if (S_ISLNK(old.st_mode)) return std::unexpected(ReplaceError{.kind = ReplaceError::Kind::link});
    if (S_ISDIR(old.st_mode)) return opening(EISDIR);
    if (!S_ISREG(old.st_mode)) {
      return std::unexpected(ReplaceError{.kind = ReplaceError::Kind::not_regular, .while_opening = false});
    }
    // A file the user may not write stays protected, although its folder would allow the rename.
    if (::faccessat(folder, entry, W_OK, AT_EACCESS) != 0) return opening(errno);
  }

  TempFile temp(folder);
  if (const int error = temp.create(name, exists || mode ? 0600 : 0666)) return opening(error);
  if (auto ok = write_all(temp.fd.get(), bytes); !ok) return writing(ok.error());
  if (exists) {
    // The owner first: changing it clears set-id bits, which the mode then restores. Not being
    // allowed to give the file away is fine; it then belongs to the user who saved it.
    if (::fchown(temp.fd.get(), old.st_uid, old.st_gid) != 0) {
    }
  }
  if (mode || exists) {
    if (::fchmod(temp.fd.get(), mode.value_or(old.st_mode & 07777)) != 0) return writing(errno);
  }
  if (::fsync(temp.fd.get()) != 0) return writing(errno);
  // A failed close can be the first news of a full disk.
  if (::close(temp.fd.release()) != 0 && errno != EINTR) return writing(errno);
  if (const int error = temp.replace(name)) return writing(error);
  // The new name on disk too. The file is already in place, so a folder that cannot be flushed
  // does not turn the save into a failure.
  if (Fd sync(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync) ::fsync(sync.get());
  return {};
}

}  // namespace pellivar

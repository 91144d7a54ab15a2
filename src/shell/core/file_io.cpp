/*
 * Wraps the system's file calls for the shell's helpers: Fd closes the descriptor it owns, and the
 * read, write and folder helpers report the errno of the call that failed.
 */
#include "shell/core/file_io.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pellivar {

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    // close can change errno, and a caller whose failed call led here may still read it.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

std::expected<std::string, int> read_all(int fd) {
  std::string bytes;
  struct stat st;
  // The size only reserves room; the loop reads until end of file, so a file that grows or shrinks
  // meanwhile is still read whole.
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
    // A short write leaves the rest of the bytes for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> make_folders(const std::string& path) {
  // An empty path makes nothing and succeeds.
  if (path.empty()) return {};
  if (g_mkdir_with_parents(path.c_str(), 0777) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace pellivar

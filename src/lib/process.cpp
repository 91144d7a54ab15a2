#include "lib/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace pellivar {

namespace {

// Closes the descriptors it holds, so every early return leaves nothing open.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Reads straight into the string's free space, doubling it when little is left, so a large output
// (git's diff of two large files) is read in large steps and copied only a few times as it grows.
ssize_t read_more(int fd, std::string& bytes) {
  constexpr std::size_t kMinRead = 65536;
  const std::size_t used = bytes.size();
  if (bytes.capacity() - used < kMinRead) bytes.reserve(std::max(used + kMinRead, 2 * used));
  ssize_t n = 0;
  // Only the bytes read become part of the string; the free space is neither filled nor kept.
  bytes.resize_and_overwrite(bytes.capacity(), [&](char* data, std::size_t size) {
    n = ::read(fd, data + used, size - used);
    return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  });
  return n;
}

// Reads both pipes to their end at the same time, so a child that fills one of them never blocks.
int drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes) {
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& pipe = i == 0 ? out : err;
      const ssize_t n = read_more(pipe.fd, i == 0 ? out_bytes : err_bytes);
      if (n == 0 || (n < 0 && errno != EINTR)) pipe.reset();
    }
  }
  return 0;
}

// Length of the sequence at `i`: positive when it is valid UTF-8, else minus the length of its
// maximal valid prefix (at least one byte), which is what one U+FFFD replaces.
int sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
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

}  // namespace

std::expected<ProcessOutput, int> run_process(std::string_view program, std::span<const std::string> args) {
  // A NUL would silently cut the argument short, and the child would get another one than was given.
  if (program.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  }
  Fd out_read, out_write, err_read, err_write;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  out_read.fd = fds[0];
  out_write.fd = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  err_read.fd = fds[0];
  err_write.fd = fds[1];
  // A larger pipe lets a child with much to say (git's diff of large files) write in fewer, larger
  // steps; where the system refuses, the default size serves.
  ::fcntl(out_read.fd, F_SETPIPE_SZ, 1 << 20);

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err_write.fd, STDERR_FILENO);

  const std::string name(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  const int rc = ::posix_spawnp(&pid, name.c_str(), &files.actions, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  // Our copies of the write ends must go, or the reads below never see the end of the output.
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  const int read_error = drain(out_read, err_read, output.stdout_bytes, output.stderr_bytes);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (read_error != 0) return std::unexpected(read_error);
  output.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 2;
  return output;
}

std::string io_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns its text, not always in the buffer.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  // A localised description may come in another encoding; the page needs UTF-8.
  return decode_utf8_lossy(description) + " (os error " + std::to_string(error_number) + ")";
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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<std::string, int> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace pellivar

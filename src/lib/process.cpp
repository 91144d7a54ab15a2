#include "lib/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "shell/core/file_io.hpp"

extern char** environ;

namespace pellivar {

namespace {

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

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Reads both pipes to their end at the same time, so a child that fills one of them never blocks;
// ECANCELED as soon as `stop_fd` is readable.
int drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes, int stop_fd) {
  while (out || err) {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (stop_fd >= 0 && fds[2].revents != 0) return ECANCELED;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& pipe = i == 0 ? out : err;
      const ssize_t n = read_more(pipe.get(), i == 0 ? out_bytes : err_bytes);
      if (n == 0 || (n < 0 && errno != EINTR)) pipe.reset();
    }
  }
  return 0;
}

// The parent's environment without the variables named.
std::vector<char*> environment_without(std::span<const std::string_view> names) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

std::expected<ProcessOutput, int> run_process(std::string_view program, std::span<const std::string> args,
                                              std::size_t stdout_size_hint, int stop_fd,
                                              std::span<const std::string_view> without_env) {
  // A NUL would silently cut the argument short, and the child would get another one than was given.
  if (program.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  }
  Fd out_read, out_write, err_read, err_write;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  out_read.reset(fds[0]);
  out_write.reset(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  err_read.reset(fds[0]);
  err_write.reset(fds[1]);
  // A larger pipe lets a child with much to say (git's diff of large files) write in fewer, larger
  // steps; where the system refuses, the default size serves.
  ::fcntl(out_read.get(), F_SETPIPE_SZ, 1 << 20);

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), STDERR_FILENO);

  const std::string name(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // A child that may be stopped leads a process group of its own, so that stopping it ends what it
  // started too (a wrapper script's own children).
  SpawnAttributes attributes;
  if (stop_fd >= 0) {
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP);
  }
  std::vector<char*> env;
  if (!without_env.empty()) env = environment_without(without_env);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, name.c_str(), &files.actions, &attributes.attributes, argv.data(),
                                env.empty() ? environ : env.data());
  if (rc != 0) return std::unexpected(rc);
  // Our copies of the write ends must go, or the reads below never see the end of the output.
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  // Kept, not filled: only the pages the output reaches are ever touched.
  output.stdout_bytes.reserve(stdout_size_hint);
  const int read_error = drain(out_read, err_read, output.stdout_bytes, output.stderr_bytes, stop_fd);
  if (read_error == ECANCELED) {
    ::kill(-pid, SIGKILL);
    out_read.reset();
    err_read.reset();
    output = {};  // what it wrote so far may be large and is wanted by no one
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (read_error != 0) return std::unexpected(read_error);
  output.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 2;
  return output;
}

}  // namespace pellivar

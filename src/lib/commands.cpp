#include "lib/commands.hpp"

#include "lib/diff_paths.hpp"
#include "lib/git_integration.hpp"
#include "lib/process.hpp"
#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace pellivar {

namespace {

using json = nlohmann::json;
using Answer = std::expected<json, std::string>;

std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "another value";
  }
}

// Finds `key` in the argument object, or says why the command cannot have it.
std::expected<const json*, std::string> argument(std::string_view command, const json& args, std::string_view key,
                                                 std::string_view wanted, json::value_t type) {
  const std::string prefix = "Command " + std::string(command) + ": argument \"" + std::string(key) + "\" ";
  if (!args.is_object()) return std::unexpected(prefix + "is missing");
  const auto it = args.find(std::string(key));
  if (it == args.end()) return std::unexpected(prefix + "is missing");
  if (it->type() != type) {
    return std::unexpected(prefix + "must be " + std::string(wanted) + ", not " + std::string(kind_of(*it)));
  }
  return &*it;
}

std::expected<std::string, std::string> text_argument(std::string_view command, const json& args,
                                                      std::string_view key) {
  auto value = argument(command, args, key, "a string", json::value_t::string);
  if (!value) return std::unexpected(value.error());
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> boolean_argument(std::string_view command, const json& args, std::string_view key) {
  auto value = argument(command, args, key, "a boolean", json::value_t::boolean);
  if (!value) return std::unexpected(value.error());
  return (*value)->get<bool>();
}

// What identifies a file's contents cheaply: a rewrite changes its size or time of change.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec ctime{};
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp stamp_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
}

// The diff of the pair the launch arguments name, started before the page asks for it.
struct LaunchDiff {
  std::string left;
  std::string right;
  FileStamp left_stamp;
  FileStamp right_stamp;
  // Taken once: its text (maybe hundreds of megabytes) is moved out, never copied.
  std::future<std::expected<std::string, std::string>> result;
};

std::mutex launch_diff_mutex;
// The thread that computes it holds only the promise, so this may go at any time.
std::unique_ptr<LaunchDiff> launch_diff;

// The launch diff's result when it answers exactly this call and the files are unchanged since; once.
std::optional<std::expected<std::string, std::string>> take_launch_diff(const std::string& left,
                                                                         const std::string& right,
                                                                         bool ignore_whitespace) {
  std::unique_ptr<LaunchDiff> taken;
  {
    std::lock_guard lock(launch_diff_mutex);
    taken = std::move(launch_diff);
  }
  if (!taken || ignore_whitespace || taken->left != left || taken->right != right) return std::nullopt;
  auto result = taken->result.get();  // moved out of the future
  if (stamp_of(left) != taken->left_stamp || stamp_of(right) != taken->right_stamp) return std::nullopt;
  return result;
}

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t k = 0; k < args.size(); k++) {
    if (args[k] != flag) continue;
    if (k + 1 >= args.size() || args[k + 1].empty()) return std::nullopt;
    return args[k + 1];
  }
  return std::nullopt;
}

Answer diff_command(const json& args, int stop_fd) {
  constexpr std::string_view name = "run_git_diff";
  const auto left = text_argument(name, args, "leftPath");
  if (!left) return std::unexpected(left.error());
  const auto right = text_argument(name, args, "rightPath");
  if (!right) return std::unexpected(right.error());
  const auto ignore_whitespace = boolean_argument(name, args, "ignoreWhitespace");
  if (!ignore_whitespace) return std::unexpected(ignore_whitespace.error());
  auto diff = take_launch_diff(*left, *right, *ignore_whitespace);
  if (!diff) diff = run_git_diff(*left, *right, *ignore_whitespace, stop_fd);
  if (!*diff) return std::unexpected(diff->error());
  return json(std::move(**diff));
}

template <typename T>
Answer answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return json(std::move(*result));
}

Answer answer(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return json(nullptr);
}

}  // namespace

std::optional<Answer> dispatch_command(std::string_view name, const json& args, int stop_fd) {
  if (name == "get_launch_args") return answer(get_launch_args());
  if (name == "run_git_diff") return diff_command(args, stop_fd);
  if (name == "check_git_status") {
    const GitIntegrationStatus status = check_git_status();
    return json{{"installed", status.installed}, {"outdated", status.outdated}};
  }
  if (name == "run_git_setup") return answer(run_git_setup());
  if (name == "remove_git_integration") return answer(remove_git_integration());
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> read_launch_args(const std::string& cmdline_path) {
  const auto read = read_file_bytes(cmdline_path);
  if (!read) return std::unexpected(io_error_text(read.error()));
  const std::string& bytes = *read;

  // Every argument ends with a NUL, an empty one included.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(decode_utf8_lossy(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

void prefetch_launch_diff(const std::vector<std::string>& args) {
  const auto left = flag_value(args, "--local");
  const auto right = flag_value(args, "--remote");
  // A merge launch (--merged) never asks for a diff.
  if (!left || !right || flag_value(args, "--merged")) return;
  auto job = std::make_unique<LaunchDiff>(LaunchDiff{*left, *right, stamp_of(*left), stamp_of(*right), {}});
  std::promise<std::expected<std::string, std::string>> promise;
  job->result = promise.get_future();
  try {
    std::thread([promise = std::move(promise), left = *left, right = *right]() mutable {
      pthread_setname_np(pthread_self(), "pellivar-diff");
      promise.set_value(run_git_diff(left, right, false));
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the page's call runs git itself
  }
  std::lock_guard lock(launch_diff_mutex);
  launch_diff = std::move(job);
}

std::expected<std::vector<std::string>, std::string> get_launch_args() {
  return read_launch_args("/proc/self/cmdline");
}

std::vector<std::string> git_diff_arguments(const std::string& left_path, const std::string& right_path,
                                            bool ignore_whitespace) {
  std::vector<std::string> args = {"diff", "--no-index", "--no-ext-diff", "--unified=100000"};
  if (ignore_whitespace) args.push_back("--ignore-all-space");
  // After the marker a path that begins with a hyphen is still a path.
  args.push_back("--");
  args.push_back(left_path);
  args.push_back(right_path);
  return args;
}

namespace {

// About how long git's diff of the two files is: with all lines as context it holds each line of
// the longer file once, the changed lines of both, and a character and the headers more.
std::size_t diff_size_hint(const std::string& left_path, const std::string& right_path) {
  struct stat left {}, right {};
  if (::stat(left_path.c_str(), &left) != 0 || ::stat(right_path.c_str(), &right) != 0) return 0;
  if (!S_ISREG(left.st_mode) || !S_ISREG(right.st_mode)) return 0;
  const auto total = static_cast<std::size_t>(left.st_size) + static_cast<std::size_t>(right.st_size);
  return total + total / 8 + 65536;
}

std::expected<std::string, std::string> run_git_pair(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd) {
  // Not const: the text is moved out below, and a const one would be copied.
  auto output =
      run_process("git", git_diff_arguments(left_path, right_path, ignore_whitespace), diff_size_hint(left_path, right_path), stop_fd);
  if (!output) return std::unexpected("Failed to run git: " + io_error_text(output.error()));
  // Git answers 1 both for files that differ and for a path it cannot read; only the first writes a
  // diff, so 1 without output is a failure and never "identical".
  const bool diffed = output->status == 0 || (output->status == 1 && !output->stdout_bytes.empty());
  if (diffed) {
    // Mostly the text is valid as it is: checked, it is handed on without a copy.
    if (!invalid_utf8_offset(output->stdout_bytes)) return std::move(output->stdout_bytes);
    return decode_utf8_lossy(output->stdout_bytes);
  }
  std::string message = decode_utf8_lossy(output->stderr_bytes);
  if (message.empty()) return std::unexpected("git diff failed with exit code " + std::to_string(output->status));
  return std::unexpected(std::move(message));
}

}  // namespace

std::expected<std::string, std::string> run_git_diff(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd) {
  const DiffPaths paths = follow_links(left_path, right_path);
  if (!paths.folders) return run_git_pair(paths.left, paths.right, ignore_whitespace, stop_fd);
  return diff_folders(paths.left, paths.right, [ignore_whitespace, stop_fd](const std::string& left, const std::string& right) {
    return run_git_pair(left, right, ignore_whitespace, stop_fd);
  });
}

}  // namespace pellivar

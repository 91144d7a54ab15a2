#include "lib/git_diff.hpp"

#include <sys/stat.h>

#include "lib/diff_paths.hpp"
#include "lib/process.hpp"
#include "shell/core/io_error.hpp"
#include "shell/core/utf8.hpp"

namespace pellivar {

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

enum class Paths { Files, Folders };

std::expected<std::string, std::string> run_git_pair(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd, Paths paths = Paths::Files) {
  std::vector<std::string> args = git_diff_arguments(left_path, right_path, ignore_whitespace);
  // The folders hold the pairs under numbers: a file on one side only is never another's rename.
  if (paths == Paths::Folders) args.insert(args.end() - 3, "--no-renames");
  // Not const: the text is moved out below, and a const one would be copied.
  auto output = run_process("git", args, diff_size_hint(left_path, right_path), stop_fd);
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
    struct stat st {};
    const bool folders = ::stat(left.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return run_git_pair(left, right, ignore_whitespace, stop_fd, folders ? Paths::Folders : Paths::Files);
  }, stop_fd);
}

}  // namespace pellivar

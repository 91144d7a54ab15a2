#include "lib/git_diff.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "lib/diff_paths.hpp"
#include "lib/process.hpp"
#include "shell/core/io_error.hpp"
#include "shell/core/utf8.hpp"

namespace pellivar {

namespace {

// Each set back to git's own default, over every level of configuration and GIT_CONFIG_PARAMETERS.
constexpr std::string_view PLAIN_SETTINGS[] = {
    // Names as the folder headers write them, UTF-8 unescaped.
    "core.quotePath=false",
    // Line ends as they are in the files: a CRLF file never reads as equal to an LF one.
    "core.autocrlf=false",
    // The user's attributes would convert the text (eol, filter, working-tree-encoding) or call it binary.
    "core.attributesFile=/dev/null",
    "diff.noprefix=false",
    "diff.mnemonicPrefix=false",
    "diff.suppressBlankEmpty=false",
    // Several pairs in one run come in git's own order.
    "diff.orderFile=/dev/null",
};

constexpr std::string_view PLAIN_OPTIONS[] = {
    "--no-color", "--no-textconv", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--no-renames",
};

constexpr std::string_view DROPPED_ENVIRONMENT[] = {"GIT_DIFF_OPTS"};

std::vector<std::string> diff_command_options(bool ignore_whitespace) {
  std::vector<std::string> options = {"--no-index", "--no-ext-diff", "--unified=100000"};
  if (ignore_whitespace) options.push_back("--ignore-all-space");
  return options;
}

}  // namespace

std::vector<std::string> plain_git_diff_arguments(std::span<const std::string> options,
                                                  std::span<const std::string> paths) {
  std::vector<std::string> args;
  for (const std::string_view setting : PLAIN_SETTINGS) {
    args.emplace_back("-c");
    args.emplace_back(setting);
  }
  args.emplace_back("diff");
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string_view option : PLAIN_OPTIONS) {
    if (std::find(options.begin(), options.end(), option) == options.end()) args.emplace_back(option);
  }
  // After the marker a path that begins with a hyphen is still a path.
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

std::expected<ProcessOutput, int> run_plain_git_diff(std::span<const std::string> options,
                                                     std::span<const std::string> paths,
                                                     std::size_t stdout_size_hint, int stop_fd) {
  return run_process("git", plain_git_diff_arguments(options, paths), stdout_size_hint, stop_fd, DROPPED_ENVIRONMENT);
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
  const std::string paths[] = {left_path, right_path};
  auto output = run_plain_git_diff(diff_command_options(ignore_whitespace), paths, diff_size_hint(left_path, right_path), stop_fd);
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

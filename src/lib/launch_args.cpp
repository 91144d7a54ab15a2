/*
 * Splits a file of NUL-terminated arguments into UTF-8 strings, and finds in such a list the
 * --local/--remote pair that makes a launch a diff. get_launch_args passes the process's own
 * /proc/self/cmdline to read_launch_args, and diff_launch reads that list through flag_value.
 */
#include "lib/launch_args.hpp"

#include <string_view>

#include "shell/core/file_io.hpp"
#include "shell/core/io_error.hpp"
#include "shell/core/utf8.hpp"

namespace pellivar {

std::expected<std::vector<std::string>, std::string> read_launch_args(const std::string& cmdline_path) {
  const auto read = read_file_bytes(cmdline_path);
  if (!read) return std::unexpected(io_error_text(read.error()));
  const std::string& bytes = *read;

  // Every argument ends with a NUL, an empty one included.
  std::vector<std::string> args;
  std::size_t start = 0;
  // A NUL ends an argument without starting a new one, so "a\0\0" (three bytes) gives "a" and then
  // "", and stops at start 3. Trailing bytes without a NUL are still taken whole as the last
  // argument.
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(decode_utf8_lossy(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

std::expected<std::vector<std::string>, std::string> get_launch_args() {
  return read_launch_args("/proc/self/cmdline");
}

namespace {

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t k = 0; k < args.size(); k++) {
    if (args[k] != flag) continue;
    // Only the first occurrence counts: if it is last, or its value is empty, the flag has no
    // value even when a later occurrence has one.
    if (k + 1 >= args.size() || args[k + 1].empty()) return std::nullopt;
    return args[k + 1];
  }
  return std::nullopt;
}

}  // namespace

std::optional<DiffLaunch> diff_launch(const std::vector<std::string>& args) {
  auto left = flag_value(args, "--local");
  auto right = flag_value(args, "--remote");
  // A --merged with a non-empty value makes the launch a merge, so no diff pair is returned.
  if (!left || !right || flag_value(args, "--merged")) return std::nullopt;
  return DiffLaunch{std::move(*left), std::move(*right)};
}

}  // namespace pellivar

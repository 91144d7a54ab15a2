// The program's own page commands: get_launch_args, run_git_diff and the git integration.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellivar {

// nullopt when `name` is none of the five commands (the shell then answers that it has no such
// command); otherwise the one answer: a JSON value, or the error text the page shows. Once
// `stop_fd` (when given) becomes readable the page no longer waits, and a running git is stopped.
std::optional<std::expected<nlohmann::json, std::string>> dispatch_command(std::string_view name,
                                                                          const nlohmann::json& args,
                                                                          int stop_fd = -1);

// The process's whole argument list, program path first, as /proc/self/cmdline has it.
std::expected<std::vector<std::string>, std::string> get_launch_args();
// The same from any file of NUL-terminated arguments; each becomes UTF-8 (U+FFFD for bad bytes).
std::expected<std::vector<std::string>, std::string> read_launch_args(const std::string& cmdline_path);

// Starts `git diff` for the --local/--remote pair of a diff launch on a thread of its own, so that it
// runs while the window and page start; the page's first run_git_diff call for exactly that pair
// (whitespace counted) takes the result, unless either file changed in between.
void prefetch_launch_diff(const std::vector<std::string>& args);

std::vector<std::string> git_diff_arguments(const std::string& left_path, const std::string& right_path,
                                            bool ignore_whitespace);
// `stop_fd` as for dispatch_command.
std::expected<std::string, std::string> run_git_diff(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd = -1);

}  // namespace pellivar

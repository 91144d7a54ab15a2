// The program's own page commands: get_launch_args, run_git_diff and the git integration.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellivar {

class LaunchDiff;

// nullopt when `name` is none of the five commands (the shell then answers that it has no such
// command); otherwise the one answer: a JSON value, or the error text the page shows. The page's
// run_git_diff calls first ask `launch_diff` for the diff computed ahead. Once `stop_fd` (when
// given) becomes readable the page no longer waits, and a running git is stopped.
std::optional<std::expected<nlohmann::json, std::string>> dispatch_command(std::string_view name,
                                                                          const nlohmann::json& args,
                                                                          LaunchDiff& launch_diff,
                                                                          int stop_fd = -1);

// The commands that read and write the git integration's files and keys: one at a time, in call
// order, a status read after a set-up sees it done. The others read only what the page names and
// may run beside them and each other.
std::vector<std::string> commands_in_order();

}  // namespace pellivar

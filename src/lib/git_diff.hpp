// Git's unified diff of two files, as the run_git_diff command answers it.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace pellivar {

std::vector<std::string> git_diff_arguments(const std::string& left_path, const std::string& right_path,
                                            bool ignore_whitespace);
// Once `stop_fd` (when given) becomes readable, a running git is stopped: no one wants its answer.
std::expected<std::string, std::string> run_git_diff(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd = -1);

}  // namespace pellivar

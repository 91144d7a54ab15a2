// Git's unified diff of two files, as the run_git_diff command answers it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/process.hpp"

namespace pellivar {

// The whole argument list of a `git diff` run whose answer is git's plain unified diff, whatever the
// user's git configuration, attributes file or environment say: no colour, no text conversion and
// no external diff, the "a/" and "b/" prefixes, a space before every empty unchanged line, file
// names unquoted (as the folder headers write them), file pairs in git's own order and never joined
// as renames. Settings that change only which lines pair up (diff.algorithm) stay the user's.
// `options` come after "diff", `paths` after the end-of-options marker.
std::vector<std::string> plain_git_diff_arguments(std::span<const std::string> options,
                                                  std::span<const std::string> paths);

// Every git diff of the program runs here, with plain_git_diff_arguments and without the one
// environment variable that reaches past them (GIT_DIFF_OPTS, which overrides --unified).
std::expected<ProcessOutput, int> run_plain_git_diff(std::span<const std::string> options,
                                                     std::span<const std::string> paths,
                                                     std::size_t stdout_size_hint = 0, int stop_fd = -1);

// Once `stop_fd` (when given) becomes readable, a running git is stopped: no one wants its answer.
std::expected<std::string, std::string> run_git_diff(const std::string& left_path, const std::string& right_path,
                                                     bool ignore_whitespace, int stop_fd = -1);

}  // namespace pellivar

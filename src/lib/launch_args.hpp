// The arguments the program was started with, and the one thing the host reads from them itself:
// the pair of files a diff launch names.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pellivar {

// The process's whole argument list, program path first, as /proc/self/cmdline has it.
std::expected<std::vector<std::string>, std::string> get_launch_args();
// The same from any file of NUL-terminated arguments; each becomes UTF-8 (U+FFFD for bad bytes).
std::expected<std::vector<std::string>, std::string> read_launch_args(const std::string& cmdline_path);

struct DiffLaunch {
  std::string left;
  std::string right;
};

// The --local/--remote pair when the page will open a diff of it, read by the page's own rules
// (ui/lib/app/launch-args.ts): each flag's first occurrence, an empty value counts as none, and a
// launch with --merged opens a merge.
std::optional<DiffLaunch> diff_launch(const std::vector<std::string>& args);

}  // namespace pellivar

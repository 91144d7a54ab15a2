// Running child programs (git, gsettings) with both outputs captured.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellivar {

struct ProcessOutput {
  // The exit code of a normal end; 2 when the child was ended by a signal.
  int status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs `program`, found by name through PATH, with `args` after the program name,
// the parent's environment and working folder, standard input the null device and both outputs
// captured whole. Waits for the child without a time limit. The error is the errno of a child that
// could not be started.
std::expected<ProcessOutput, int> run_process(std::string_view program, std::span<const std::string> args);

}  // namespace pellivar

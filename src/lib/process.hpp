// Running child programs (git, gsettings) with both outputs captured.
#pragma once

#include <cstddef>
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
// could not be started. `stdout_size_hint`, when the caller can tell about how much the child will
// write, is room kept for it up front: a large output then lands in place instead of being copied
// into ever larger buffers, each of them fresh memory that costs its first touch. Once `stop_fd`
// (when given) becomes readable, the child and whatever it started are killed and the error is
// ECANCELED: its caller no longer wants the output. The environment variables named in
// `without_env` are left out of the child's environment.
std::expected<ProcessOutput, int> run_process(std::string_view program, std::span<const std::string> args,
                                              std::size_t stdout_size_hint = 0, int stop_fd = -1,
                                              std::span<const std::string_view> without_env = {});

}  // namespace pellivar

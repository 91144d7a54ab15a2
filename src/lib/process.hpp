// Running child programs (git, gsettings) and turning what they and the system report into text.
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

// "No such file or directory (os error 2)": the system's description, then the number.
std::string io_error_text(int error_number);

// Decodes UTF-8, each invalid sequence (its maximal valid prefix) replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The whole content of a file; the error is the errno of the failed open or read.
std::expected<std::string, int> read_file_bytes(const std::string& path);

}  // namespace pellivar

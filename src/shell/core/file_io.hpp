// The host's plain helpers over the system's file calls: a descriptor holder, and whole-file reading,
// writing and folder making. Plain C++, no GTK.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace pellivar {

// Owns one descriptor; closing keeps errno of the failure the caller is reporting.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Everything left to read from a descriptor; the error is the errno of the failed read.
std::expected<std::string, int> read_all(int fd);

// The whole content of a file; the error is the errno of the failed open or read.
std::expected<std::string, int> read_file_bytes(const std::string& path);

// Writes all of `bytes`, going on after a short or interrupted write; the error is the errno.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Creates the folder and the missing folders above it, following links on the way; one that exists
// already is fine. The error is the errno of the folder that could not be made (ENOTDIR where a
// file stands in the way).
std::expected<void, int> make_folders(const std::string& path);

}  // namespace pellivar

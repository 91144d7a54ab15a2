// The host's plain helpers over the system's file calls: a descriptor holder, the UTF-8 check, the
// text of an error number, and whole-file reading, writing and folder making. Plain C++, no GTK.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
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

// "No such file or directory (os error 2)": the system's description, then the number.
std::string io_error_text(int error_number);

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included), or nullopt for valid text.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);

// Decodes UTF-8, each invalid sequence (its maximal valid prefix) replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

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

// Why `replace_file_at` failed, and at which step: until the new file exists, or after.
struct ReplaceError {
  enum class Kind {
    system,       // `error` holds the errno
    link,         // the entry is a link, which is never followed here
    not_regular,  // the entry is a named pipe, a device or a socket
  };
  Kind kind = Kind::system;
  bool while_opening = true;
  int error = 0;
};

// Replaces the entry `name` of an open folder whole or not at all: the bytes go to a new hidden file
// beside it, are flushed to disk and renamed over it. With `mode` the file gets exactly those
// permission bits; without, an existing file keeps its own and a new one gets 0666 less the umask.
// An existing file keeps its owner where the system allows. A file the user may not write, a folder,
// a link and any other entry that is not a regular file are refused before anything is written.
std::expected<void, ReplaceError> replace_file_at(int folder, const std::string& name, std::string_view bytes,
                                                  std::optional<mode_t> mode = std::nullopt);

}  // namespace pellivar

// The file operations behind the file-system service, as plain functions over paths. Each one
// judges the path against the scope, opens, judges the place of what it opened, and then works only
// through that descriptor, so a link swapped in between cannot lead it elsewhere. Error texts name
// the path as the caller gave it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/file_io.hpp"
#include "shell/core/scope.hpp"

namespace pellivar {

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

std::expected<bool, std::string> path_exists(const FsScope& scope, const std::string& path);
std::expected<void, std::string> make_directory(const FsScope& scope, const std::string& path, bool recursive);
std::expected<std::vector<DirEntry>, std::string> read_directory(const FsScope& scope, const std::string& path);
// Regular files only; a named pipe or device is refused without blocking.
std::expected<std::string, std::string> read_whole_file(const FsScope& scope, const std::string& path);
// The file as UTF-8 text; a leading byte-order mark stays as U+FEFF. Text that is not valid UTF-8
// is refused rather than patched with replacement characters.
std::expected<std::string, std::string> read_text(const FsScope& scope, const std::string& path);
// Replaces the file whole or not at all: the bytes go to a new file beside the target, which takes the
// target's permission bits (and owner where allowed) and is renamed over it once on disk. A link is
// written at its final target and stays a link. An existing target that is not a regular file is
// refused at once. A new file gets 0666 less the umask.
std::expected<void, std::string> write_text(const FsScope& scope, const std::string& path, std::string_view contents);

// Reads a text file in batches of lines, each without its "\n" or "\r\n".
class LineReader {
 public:
  static std::expected<std::unique_ptr<LineReader>, std::string> open(const FsScope& scope, const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Up to max_lines lines (fewer when max_bytes of text are reached), and whether the file is done.
  std::expected<std::pair<std::vector<std::string>, bool>, std::string> next(std::size_t max_lines,
                                                                             std::size_t max_bytes);

 private:
  LineReader(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  std::string path_;
  std::FILE* file_;
  std::size_t line_number_ = 0;
  bool done_ = false;
};

}  // namespace pellivar

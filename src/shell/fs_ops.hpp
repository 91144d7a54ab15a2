// The file operations behind the file-system service, as plain functions over paths. The scope
// check happens before these are called.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellivar {

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int error);

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included), or nullopt for valid text.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

std::expected<bool, std::string> path_exists(const std::string& path);
std::expected<void, std::string> make_directory(const std::string& path, bool recursive);
std::expected<std::vector<DirEntry>, std::string> read_directory(const std::string& path);
std::expected<std::string, std::string> read_whole_file(const std::string& path);
// The file as UTF-8 text; a leading byte-order mark stays as U+FEFF. Text that is not valid UTF-8
// is refused rather than patched with replacement characters.
std::expected<std::string, std::string> read_text(const std::string& path);
// Creates or truncates the file, then writes all of it.
std::expected<void, std::string> write_text(const std::string& path, std::string_view contents);

// Reads a text file in batches of lines, each without its "\n" or "\r\n".
class LineReader {
 public:
  static std::expected<std::unique_ptr<LineReader>, std::string> open(const std::string& path);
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

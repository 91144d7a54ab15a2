/*
 * Turns the text/uri-list of a drag into local paths in two steps. parse_uri_list cuts the data
 * into lines, trims them and drops blank and "#" lines, then hands each remaining line to
 * path_from_file_uri. That function keeps only "file:" URIs whose host is empty or localhost,
 * decodes their percent escapes and refuses any result that is not UTF-8. A line that fails is
 * skipped, so one bad entry never loses the rest.
 */
#include "shell/core/uri_list.hpp"

#include "shell/core/fs_ops.hpp"
#include "shell/core/utf8.hpp"

namespace pellivar {

namespace {

// The value of one hex digit, or -1 for any other character, so a bad escape can be refused.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case: "FILE:" matches
// "file:", but "FILE:" as a prefix would match nothing.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  if (!starts_with_nocase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The length test keeps hosts such as "localhost.example" from passing on their first nine
    // bytes.
    const bool local = host.empty() || (host.size() == 9 && starts_with_nocase(host, "localhost"));
    if (!local) return std::nullopt;
    // The slash is kept, so `rest` starts with '/' like the "file:/p" form.
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment has no place in a file name; such a URI is malformed.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Two hex digits must follow: in "/a%4" (size 4, i = 2) i + 2 reaches the size and the URI is
    // refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%20" gives 2 * 16 + 0 = 32, a space, and "%2F" gives 47, '/'.
    const char c = static_cast<char>(hi * 16 + lo);
    // An escaped separator or NUL would make the path mean something else than the URI.
    if (c == '/' || c == '\0') return std::nullopt;
    path.push_back(c);
    // Skips the two digits; the loop's ++i steps past the second.
    i += 2;
  }
  // Checked after decoding, since an escape such as "%FF" can produce a byte that is not UTF-8.
  if (invalid_utf8_offset(path)) return std::nullopt;
  return path;
}

std::vector<std::string> parse_uri_list(std::string_view data) {
  std::vector<std::string> paths;
  while (!data.empty()) {
    const auto end = data.find('\n');
    std::string_view line = data.substr(0, end);
    // The last line may lack its line feed; it is then taken whole and the loop ends.
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    // Strips a CRLF line's carriage return, trailing blanks and trailing NUL bytes before the URI
    // is judged.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' || line.back() == '\0')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_file_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace pellivar

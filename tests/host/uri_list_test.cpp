/*
 * Tests turning file URIs into local paths and reading a line-based URI list. The scheme and the
 * host localhost match without regard to case, and an empty or localhost host is accepted. Percent
 * escapes are decoded, and decoded bytes must form valid UTF-8. Other hosts, other schemes,
 * relative paths, fragments, malformed escapes and escapes that yield a slash or NUL all give no
 * path.
 */
#include <gtest/gtest.h>

#include "shell/core/uri_list.hpp"

using namespace pellivar;

namespace {

// %C3%BC decodes to a valid two-byte UTF-8 character and is kept. A lone %E9 is Latin-1, not
// UTF-8, so that URI is rejected.
TEST(UriList, file_uris_become_paths) {
  struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/ana/notes.txt", "/home/ana/notes.txt"},
      {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
      {"FILE://LocalHost/tmp/a.txt", "/tmp/a.txt"},
      {"file:/tmp/short.txt", "/tmp/short.txt"},
      {"file:///tmp/with%20space/%C3%BCber%25.txt", "/tmp/with space/\xC3\xBC" "ber%.txt"},
      {"file:///tmp/dir/", "/tmp/dir/"},
      {"file://otherhost/tmp/a.txt", std::nullopt},
      {"file://localhostx/tmp/a.txt", std::nullopt},
      {"https://example.org/a.txt", std::nullopt},
      {"file:relative.txt", std::nullopt},
      {"file:///tmp/a%2Fb", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/a%zz", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/caf%E9.txt", std::nullopt},
      {"file:///tmp/a#frag", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(path_from_file_uri(c.uri), c.path);
  }
}

// The lines exercise comments, blank lines, CRLF and LF endings, surrounding spaces, a non-file
// URI and a last line with no line ending.
TEST(UriList, list_lines_comments_and_endings) {
  const std::string data =
      "# dragged from the file manager\r\n"
      "file:///home/ana/a.txt\r\n"
      "\r\n"
      "https://example.org/skip\r\n"
      "file:///home/ana/b%20c.txt\n"
      "  file:///home/ana/d.txt  \r\n"
      "file:///home/ana/last.txt";
  // Only four of the seven lines give paths. The comment, the blank line and the https URI are
  // dropped, and the spaces around d.txt are trimmed.
  EXPECT_EQ(parse_uri_list(data), (std::vector<std::string>{"/home/ana/a.txt", "/home/ana/b c.txt",
                                                            "/home/ana/d.txt", "/home/ana/last.txt"}));
  EXPECT_TRUE(parse_uri_list("").empty());
  // Some sources end the data with a NUL byte.
  EXPECT_EQ(parse_uri_list(std::string("file:///x\r\n\0", 12)), std::vector<std::string>{"/x"});
}

}  // namespace

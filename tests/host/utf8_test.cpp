#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/core/utf8.hpp"

using namespace pellivar;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

// The check says where the first bad sequence starts; the lossy decoding replaces each maximal
// invalid sequence by one U+FFFD, so the two must agree on what counts as a sequence.
TEST(Utf8, the_check_and_the_lossy_decoding_agree_on_every_sequence) {
  struct {
    const char* why;
    std::string bytes;
    std::optional<std::size_t> bad;
    std::string decoded;
  } cases[] = {
      {"empty", "", std::nullopt, ""},
      {"ascii", "plain text\n", std::nullopt, "plain text\n"},
      {"two, three and four bytes", "a\u00e9\u2014\U0001F600", std::nullopt, "a\u00e9\u2014\U0001F600"},
      {"byte-order mark", "\xEF\xBB\xBFwith bom", std::nullopt, "\xEF\xBB\xBFwith bom"},
      {"U+10FFFF, the last one", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF"},
      {"a real U+FFFD stays", FFFD, std::nullopt, FFFD},
      {"a byte that never starts a sequence", "a\xFF" "b", 1, "a" + FFFD + "b"},
      {"a lone continuation byte", "\x80", 0, FFFD},
      {"bad continuation", "a\xC3(b", 1, "a" + FFFD + "(b"},
      {"truncated three-byte sequence", "\xE2\x80" "x", 0, FFFD + "x"},
      {"truncated at the end", "ok\xF0\x9F\x98", 2, "ok" + FFFD},
      {"overlong two-byte form", "\xC0\xAF", 0, FFFD + FFFD},
      {"overlong three-byte form", "x\xE0\x80\xAF", 1, "x" + FFFD + FFFD + FFFD},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", 0, FFFD + FFFD + FFFD + FFFD},
      {"a surrogate", "\xED\xA0\x80", 0, FFFD + FFFD + FFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, FFFD + FFFD + FFFD + FFFD},
      {"Latin-1 text", "latin-1 caf\xE9!", 11, "latin-1 caf" + FFFD + "!"},
      // Long runs of ASCII are skipped a word at a time.
      {"a bad byte after whole words of ASCII", "abcdefghijklmnop\xFFq", 16, "abcdefghijklmnop" + FFFD + "q"},
      {"a sequence across a word's end, then a cut one", "abcdefg\xC3\xA9" "abcdefgh\xE2\x80", 17,
       "abcdefg\xC3\xA9" "abcdefgh" + FFFD},
      {"ASCII to the last word", "abcdefghabcdefgh", std::nullopt, "abcdefghabcdefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(invalid_utf8_offset(c.bytes), c.bad);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded);
  }
}

}  // namespace

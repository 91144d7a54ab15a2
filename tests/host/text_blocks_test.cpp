/*
 * Checks that text_block_end splits text into blocks of at most a given number of bytes. It cuts
 * only right after a line feed, and a line longer than the limit stays whole. The cut helper
 * builds the blocks, and a table of cases is compared against them.
 */
#include "shell/core/text_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellivar {
namespace {

// Asks for the end of the block that starts at the current offset, then starts the next block
// there, so the blocks join back into the input. For "ab\ncd\nef\n" with a limit of 7, the first
// end is 6 and the second is 9. The do-while runs at least once, so empty text gives one empty
// block.
std::vector<std::string> cut(std::string_view text, std::size_t most) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  do {
    const std::size_t end = text_block_end(text, at, most);
    blocks.emplace_back(text.substr(at, end - at));
    at = end;
  } while (at < text.size());
  return blocks;
}

TEST(TextBlocks, cuts_after_line_feeds_and_never_inside_a_line) {
  struct Case {
    const char* reason;
    std::string text;
    std::size_t most;
    std::vector<std::string> blocks;
  } cases[] = {
      {"empty", "", 4, {""}},
      {"fits in one block", "ab\ncd\n", 6, {"ab\ncd\n"}},
      {"as many lines as fit", "ab\ncd\nef\n", 7, {"ab\ncd\n", "ef\n"}},
      {"a line feed as the last byte that fits", "abc\ndef\n", 4, {"abc\n", "def\n"}},
      {"a line longer than a block stays whole", "a\nbcdefgh\ni\n", 3, {"a\n", "bcdefgh\n", "i\n"}},
      {"a last line without a line feed", "ab\ncdefg", 3, {"ab\n", "cdefg"}},
      {"one long line alone", "abcdefgh", 3, {"abcdefgh"}},
      // é is two bytes, ✓ three: a cut at a line feed never falls inside them.
      {"non-ASCII text", "é\n✓✓\né\n", 5, {"é\n", "✓✓\n", "é\n"}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's reason.
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(cut(c.text, c.most), c.blocks);
  }
}

}  // namespace
}  // namespace pellivar

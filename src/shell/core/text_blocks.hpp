// Where a large text answer is cut into the blocks the page receives: each block ends just after a
// line feed, so no line and no UTF-8 sequence is ever split; a single line longer than a block stays
// whole in its block. Plain C++, no GTK; the web process extension uses it.
#pragma once

#include <cstddef>
#include <string_view>

namespace pellivar {

// A few megabytes: small enough that making one block's string leaves the page's frames and tasks
// running in between, large enough that a diff of hundreds of megabytes is some tens of blocks.
inline constexpr std::size_t kTextBlockBytes = 8u << 20;

// The end of the block that starts at `from` (at most `most` bytes unless one line is longer).
inline std::size_t text_block_end(std::string_view text, std::size_t from, std::size_t most = kTextBlockBytes) {
  if (most == 0) most = 1;
  if (text.size() - from <= most) return text.size();
  const std::size_t last = text.rfind('\n', from + most - 1);
  if (last != std::string_view::npos && last >= from) return last + 1;
  const std::size_t next = text.find('\n', from + most);
  return next == std::string_view::npos ? text.size() : next + 1;
}

}  // namespace pellivar

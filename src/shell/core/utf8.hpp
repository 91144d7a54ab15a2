// The UTF-8 check and the lossy decode of bytes that may not be UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellivar {

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included), or nullopt for valid text.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);

// Decodes UTF-8, each invalid sequence (its maximal valid prefix) replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace pellivar

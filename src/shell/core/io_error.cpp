#include "shell/core/io_error.hpp"

#include <cstring>

#include "shell/core/utf8.hpp"

namespace pellivar {

std::string io_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns its text, not always in the buffer.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  // A localised description may come in another encoding; the page needs UTF-8.
  return decode_utf8_lossy(description) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace pellivar

// Replacing a file whole or not at all.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/file_io.hpp"

namespace pellivar {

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

// Replaces the entry `name` of an open folder whole or not at all: the bytes go to a new file in the
// folder, are flushed to disk, and only then get a hidden name (from the start where the file system
// cannot make a file without one) and are renamed over it. With `mode` the file gets exactly those
// permission bits; without, an existing file keeps its own and a new one gets 0666 less the umask.
// An existing file keeps its owner where the system allows. A file the user may not write, a folder,
// a link and any other entry that is not a regular file are refused before anything is written.
std::expected<void, ReplaceError> replace_file_at(int folder, const std::string& name, std::string_view bytes,
                                                  std::optional<mode_t> mode = std::nullopt);

}  // namespace pellivar

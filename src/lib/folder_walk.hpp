// Two folders walked side by side, relative to open folders (no path of the tree is ever built for
// the system to resolve, so a tree deeper than the longest path is walked whole). Each real folder
// is walked once per side; every entry that cannot be compared is reported with why.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <vector>

#include "shell/core/file_io.hpp"

namespace pellivar {

// One side of a pair whose contents differ.
struct PairSide {
  enum class Kind { Absent, File, Link };
  Kind kind = Kind::Absent;
  // A file: open for reading, its status, and a path to it for the system when one fits (empty
  // otherwise).
  Fd file;
  struct stat status {};
  std::string path;
  // A link that leads nowhere: compared as the path it holds, as git compares links.
  std::string target;
};

class FolderPairs {
 public:
  virtual ~FolderPairs() = default;
  // `rel` is the pair's path inside the folders, the same on both sides, in the walk's order.
  // An error ends the walk with it.
  virtual std::expected<void, std::string> differing(const std::string& rel, PairSide& left, PairSide& right) = 0;
  // Each reason is one short sentence: "the left side is a named pipe".
  virtual void not_compared(const std::string& rel, const std::vector<std::string>& reasons) = 0;
};

// Calls `pairs` for every pair of entries of the two folders that differ or cannot be compared,
// names in byte order inside each folder. A pair of identical files (the same file, or the same
// bytes and the same executable bit) is passed over. The error is the text that ends the walk: a
// root folder that cannot be opened, or stopped_text() once `stop_fd` (when given) is readable,
// which is looked at between entries.
std::expected<void, std::string> walk_folders(const std::string& left, const std::string& right, FolderPairs& pairs,
                                      int stop_fd = -1);

// Whether `stop_fd` (when given) is readable now.
bool stop_asked(int stop_fd);

// The answer of a comparison stopped because no one wants it any more.
std::string stopped_text();

}  // namespace pellivar

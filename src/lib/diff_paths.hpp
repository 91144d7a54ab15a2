// What git is given to compare: git compares a symbolic link by the path it holds, so every link,
// given directly or met inside two folders, is replaced by the file it points to.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace pellivar {

struct DiffPaths {
  std::string left;
  std::string right;
  // Both are folders (or links to folders): compared file pair by file pair with diff_folders.
  bool folders = false;
};

// The pair as git should see it: a path that is a link becomes the real path of what it points to;
// any other path (missing, dangling, a NUL inside) stays as it came.
DiffPaths follow_links(const std::string& left, const std::string& right);

// Git's diff of two paths (two files, or two folders of them): the text, or the error that ends
// the comparison.
using PairDiff = std::function<std::expected<std::string, std::string>(const std::string&, const std::string&)>;

// The diff of two folders as one text. Both trees are walked side by side; the file pairs whose
// contents or executable bit differ (a file on one side only against nothing) are placed in two
// temporary folders and go through `diff_pair` in one run, and each pair's header names the file by
// its path inside the folders, the same on both sides ("diff --git a/sub/x b/sub/x"). Links are
// compared by what they point to; one that leads nowhere as the path it holds. A folder reached
// again (by another link, or back up the walk) adds nothing new. An entry that cannot be compared
// (a pipe, a socket, a device, one that cannot be read or is gone) shows as its header and a line
// "Not compared: " with the reason. Once `stop_fd` (when given) is readable, the walk ends before
// its next entry.
std::expected<std::string, std::string> diff_folders(const std::string& left, const std::string& right,
                                                     const PairDiff& diff_pair, int stop_fd = -1);

}  // namespace pellivar

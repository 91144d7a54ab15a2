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

// Git's diff of one pair of files: the text, or the error that ends the comparison.
using PairDiff = std::function<std::expected<std::string, std::string>(const std::string&, const std::string&)>;

// The diff of two folders as one text: both trees are walked side by side, every file pair whose
// contents differ goes through `diff_pair` on the files its links point to (a file on one side only
// against /dev/null), and each pair's header names the file by its path inside the folders, the
// same on both sides ("diff --git a/sub/x b/sub/x"). A dangling link, or anything that is neither
// a file nor a folder, goes to `diff_pair` as it is; a link back into a folder being walked is left
// out, as its files are compared already.
std::expected<std::string, std::string> diff_folders(const std::string& left, const std::string& right,
                                                     const PairDiff& diff_pair);

}  // namespace pellivar

// Two temporary folders that hold the differing file pairs of a folder comparison under numbered
// names, so that one git run compares them all: each file a hard link to the real one where the
// file system allows, a copy otherwise; a link that leads nowhere as a link holding the same path.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "lib/folder_walk.hpp"
#include "shell/core/file_io.hpp"

namespace pellivar {

class PairTrees {
 public:
  // Made in the user's temporary folder; the error is the errno.
  static std::expected<PairTrees, int> make();
  PairTrees(PairTrees&&) = default;
  PairTrees& operator=(PairTrees&&) = delete;
  ~PairTrees();  // takes out everything it made

  enum class Placed { Done, TooLarge };
  // Puts `entry` in the left (`side` 0) or right tree as pair `slot`. TooLarge: it could not be
  // linked, `may_stay` allows leaving it where it is, and a copy would be large; nothing was made.
  std::expected<Placed, int> place(int side, std::size_t slot, PairSide& entry, bool may_stay, int stop_fd);
  void remove(int side, std::size_t slot);

  // The two folders, for git.
  std::string path(int side) const;

 private:
  PairTrees() = default;
  std::string root_;
  Fd folders_[2];
  std::vector<std::size_t> made_[2];
};

}  // namespace pellivar

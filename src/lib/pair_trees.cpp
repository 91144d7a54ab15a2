/*
 * Builds a temporary root holding folders "a" and "b". Each entry of a pair goes there under its
 * slot number as a symbolic link, a hard link or a copy. Every name made is recorded per side, so
 * that remove and the destructor unlink just those names. make must succeed before place. Names
 * are created relative to the open folder descriptors.
 */
#include "lib/pair_trees.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellivar {

namespace {

constexpr const char* kSideFolder[2] = {"a", "b"};

// Larger files that cannot be linked are compared where they are rather than copied.
constexpr off_t kLargestCopy = 8 << 20;

std::expected<void, int> copy_bytes(int from, int to, off_t size, int stop_fd) {
  off_t at = 0;
  while (at < size) {
    if (stop_asked(stop_fd)) return std::unexpected(ECANCELED);
    // sendfile advances `at` itself. Each step sends at most 1 MiB, and stop_fd is checked before
    // every step, so a stop waits for one step at most.
    const ssize_t n = ::sendfile(to, from, &at, static_cast<std::size_t>(std::min<off_t>(size - at, 1 << 20)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;  // shorter than it was
  }
  return {};
}

}  // namespace

std::expected<PairTrees, int> PairTrees::make() {
  std::string pattern = std::string(g_get_tmp_dir()) + "/pellivar-pairs-XXXXXX";
  // mkdtemp fills in the six X's in place, so pattern becomes the root's actual path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  PairTrees trees;
  trees.root_ = std::move(pattern);
  for (int side = 0; side < 2; ++side) {
    const std::string folder = trees.path(side);
    // Returning here destroys `trees`, whose destructor removes whatever folders were already
    // made, and then the root.
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(errno);
    trees.folders_[side].reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!trees.folders_[side]) return std::unexpected(errno);
  }
  return trees;
}

PairTrees::~PairTrees() {
  // Without a root, nothing was made.
  if (root_.empty()) return;
  for (int side = 0; side < 2; ++side) {
    if (folders_[side]) {
      for (const std::size_t slot : made_[side]) ::unlinkat(folders_[side].get(), std::to_string(slot).c_str(), 0);
    }
    ::rmdir(path(side).c_str());
  }
  ::rmdir(root_.c_str());
}

std::string PairTrees::path(int side) const { return root_ + "/" + kSideFolder[side]; }

std::expected<PairTrees::Placed, int> PairTrees::place(int side, std::size_t slot, PairSide& entry, bool may_stay,
                                                       int stop_fd) {
  const int folder = folders_[side].get();
  const std::string name = std::to_string(slot);
  if (entry.kind == PairSide::Kind::Link) {
    if (::symlinkat(entry.target.c_str(), folder, name.c_str()) != 0) return std::unexpected(errno);
    made_[side].push_back(slot);
    return Placed::Done;
  }
  // The very file that was opened and looked at, whatever happened to its name since.
  const std::string opened = "/proc/self/fd/" + std::to_string(entry.file.get());
  // AT_SYMLINK_FOLLOW links the file the /proc entry points to, not the entry itself. Linking
  // fails, for example, when the temporary folder is on another file system; the file is then left
  // in place or copied.
  if (::linkat(AT_FDCWD, opened.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    made_[side].push_back(slot);
    return Placed::Done;
  }
  if (may_stay && entry.status.st_size > kLargestCopy) return Placed::TooLarge;
  // Git reads the executable bit; the copy must stay readable to git whatever the file's own mode.
  const mode_t mode = (entry.status.st_mode & 0777) | S_IRUSR;
  Fd copy(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!copy) return std::unexpected(errno);
  // The name is recorded before copying, so a failed or stopped copy is still unlinked later.
  made_[side].push_back(slot);
  if (auto copied = copy_bytes(entry.file.get(), copy.get(), entry.status.st_size, stop_fd); !copied) {
    return std::unexpected(copied.error());
  }
  if (::fchmod(copy.get(), mode) != 0) return std::unexpected(errno);
  return Placed::Done;
}

void PairTrees::remove(int side, std::size_t slot) {
  auto& made = made_[side];
  const auto at = std::find(made.begin(), made.end(), slot);
  // A slot that was never made, or was already removed, is ignored.
  if (at == made.end()) return;
  ::unlinkat(folders_[side].get(), std::to_string(slot).c_str(), 0);
  made.erase(at);
}

}  // namespace pellivar

#include "shell/core/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace pellivar {

namespace {

// A new file beside the target. Where the file system allows, it has no name until its content is
// whole, so a save killed part-way leaves nothing behind; elsewhere it is a hidden file from the
// start. Removed again unless it was renamed over the target.
struct TempFile {
  int folder = -1;
  std::string name;
  Fd fd;

  explicit TempFile(int folder_fd) : folder(folder_fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (name.empty()) return;
    fd.reset();
    const int saved = errno;
    ::unlinkat(folder, name.c_str(), 0);
    errno = saved;
  }

  // 0, or why no file could be made.
  int create(std::string_view target, mode_t mode) {
    fd = Fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd) return 0;
    // EISDIR: a kernel without O_TMPFILE.
    if (errno != EOPNOTSUPP && errno != EISDIR) return errno;
    return make_name(target, [&](const std::string& candidate) {
      fd = Fd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      return bool(fd);
    });
  }

  // The whole file gets its hidden name beside the target, if it has none yet.
  int name_it(std::string_view target) {
    if (!name.empty()) return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    return make_name(target, [&](const std::string& candidate) {
      if (::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      // Without /proc; this form needs a privilege most users lack.
      return errno == ENOENT && ::linkat(fd.get(), "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0;
    });
  }

  // Renames the file over the target; from then on it is the target and stays.
  int replace(const std::string& target) {
    if (::renameat(folder, name.c_str(), folder, target.c_str()) != 0) return errno;
    name.clear();
    return 0;
  }

 private:
  // Tries hidden names that still tell the user whose file it is until `made` takes one; 0, or why
  // none could be made.
  template <class Make>
  int make_name(std::string_view target, Make made) {
    std::size_t keep = std::min<std::size_t>(target.size(), 64);
    while (keep > 0 && keep < target.size() && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%06llx", static_cast<unsigned long long>(random() & 0xFFFFFF));
      std::string candidate = "." + std::string(target.substr(0, keep)) + suffix + ".tmp";
      if (made(candidate)) {
        name = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
};

std::unexpected<ReplaceError> opening(int error) { return std::unexpected(ReplaceError{.error = error}); }
std::unexpected<ReplaceError> writing(int error) {
  return std::unexpected(ReplaceError{.while_opening = false, .error = error});
}

}  // namespace

std::expected<void, ReplaceError> replace_file_at(int folder, const std::string& name, std::string_view bytes,
                                                  std::optional<mode_t> mode) {
  const char* entry = name.c_str();
  // Judged without opening it: opening a named pipe for writing waits for a reader.
  struct stat old;
  const bool exists = ::fstatat(folder, entry, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return opening(errno);
  if (exists) {
    if (S_ISLNK(old.st_mode)) return std::unexpected(ReplaceError{.kind = ReplaceError::Kind::link});
    if (S_ISDIR(old.st_mode)) return opening(EISDIR);
    if (!S_ISREG(old.st_mode)) {
      return std::unexpected(ReplaceError{.kind = ReplaceError::Kind::not_regular, .while_opening = false});
    }
    // A file the user may not write stays protected, although its folder would allow the rename.
    if (::faccessat(folder, entry, W_OK, AT_EACCESS) != 0) return opening(errno);
  }

  TempFile temp(folder);
  if (const int error = temp.create(name, exists || mode ? 0600 : 0666)) return opening(error);
  if (auto ok = write_all(temp.fd.get(), bytes); !ok) return writing(ok.error());
  if (exists) {
    // The owner first: changing it clears set-id bits, which the mode then restores. Not being
    // allowed to give the file away is fine; it then belongs to the user who saved it.
    if (::fchown(temp.fd.get(), old.st_uid, old.st_gid) != 0) {
    }
  }
  if (mode || exists) {
    if (::fchmod(temp.fd.get(), mode.value_or(old.st_mode & 07777)) != 0) return writing(errno);
  }
  if (::fsync(temp.fd.get()) != 0) return writing(errno);
  if (const int error = temp.name_it(name)) return writing(error);
  // A failed close can be the first news of a full disk.
  if (::close(temp.fd.release()) != 0 && errno != EINTR) return writing(errno);
  if (const int error = temp.replace(name)) return writing(error);
  // The new name on disk too. The file is already in place, so a folder that cannot be flushed
  // does not turn the save into a failure.
  if (Fd sync(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync) ::fsync(sync.get());
  return {};
}

}  // namespace pellivar

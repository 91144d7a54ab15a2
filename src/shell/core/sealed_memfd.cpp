#include "shell/core/sealed_memfd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/core/io_error.hpp"

namespace pellivar {

namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

std::expected<Fd, int> make_sealed_memfd(const char* name, std::string_view bytes) {
  Fd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::unexpected(errno);
  // Sized first, so a machine short of memory says so before any byte is copied.
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return std::unexpected(errno);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(ENOSPC);
    at += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return std::unexpected(errno);
  return fd;
}

SealedMapping& SealedMapping::operator=(SealedMapping&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SealedMapping::reset() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

std::expected<SealedMapping, std::string> map_sealed_memfd(int fd, std::uint64_t size) {
  // Only memory files carry seals: anything else fails here or lacks them.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return std::unexpected("not a sealed memory file");
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(io_error_text(errno));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size) {
    return std::unexpected("the memory file holds " + std::to_string(info.st_size) + " bytes, not " +
                           std::to_string(size));
  }
  if (size == 0) return SealedMapping();
  if (size > SIZE_MAX) return std::unexpected("the memory file is too large to map");
  // Populated at once: one call maps every page instead of a fault for every few of them.
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return std::unexpected(io_error_text(errno));
  return SealedMapping(data, static_cast<std::size_t>(size));
}

}  // namespace pellivar

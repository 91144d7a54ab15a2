// Bytes handed to another process through a sealed memory file: the sender writes them into an
// anonymous memory file and seals it against every change, so the receiver can map it knowing that
// its size and content stay as they were sent (a file that shrank under a mapping would kill the
// reader on its next access). Plain C++, no GTK; the web process extension uses it too.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "shell/core/file_io.hpp"

namespace pellivar {

// A new memory file holding exactly `bytes`, sealed against writing, growing and shrinking and
// against further seals; closed on exec. `name` only shows in /proc. The error is the errno.
std::expected<Fd, int> make_sealed_memfd(const char* name, std::string_view bytes);

// A read-only view of a whole sealed memory file; unmapped when it goes.
class SealedMapping {
 public:
  SealedMapping() = default;
  SealedMapping(SealedMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SealedMapping& operator=(SealedMapping&& other) noexcept;
  SealedMapping(const SealedMapping&) = delete;
  SealedMapping& operator=(const SealedMapping&) = delete;
  ~SealedMapping() { reset(); }

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  friend std::expected<SealedMapping, std::string> map_sealed_memfd(int fd, std::uint64_t size);
  SealedMapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void reset();
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the memory file `fd` when it is sealed as make_sealed_memfd seals it and holds exactly `size`
// bytes; anything else (a pipe, an ordinary file, a memory file still open to change, another size)
// is refused with a text saying why. The descriptor stays the caller's and may be closed at once.
std::expected<SealedMapping, std::string> map_sealed_memfd(int fd, std::uint64_t size);

}  // namespace pellivar

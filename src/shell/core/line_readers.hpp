// The line readers pages have open, each belonging to the page load that opened it: a page that
// starts over or closes has them closed, and a page holds at most `kPerPage` (opening one more
// closes the one it used longest ago), so descriptors of readers it never read to the end do not
// pile up until reads, saves and git runs fail. Plain C++; used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/fs_ops.hpp"

namespace pellivar {

class LineReaders {
 public:
  // Which window's page, in which of its loads.
  struct Owner {
    std::string label;
    std::uint64_t page_load = 0;
  };
  using Batch = std::pair<std::vector<std::string>, bool>;
  // Open readers a page may hold at once: far more than it reads side by side, far fewer than the
  // descriptors a process has.
  static constexpr std::size_t kPerPage = 256;

  // The new reader's id; refused for a load that has already given way to a newer one.
  std::expected<std::uint64_t, std::string> open(const Owner& owner, const FsScope& scope, const std::string& path);
  // The next batch of the owner's reader `id`; the reader closes once done or failed. Another
  // page's reader is as unknown as a closed one.
  std::expected<Batch, std::string> next(const Owner& owner, std::uint64_t id, std::size_t max_lines,
                                         std::size_t max_bytes);
  // The window's page began load `page_load`: the readers of its earlier loads close.
  void page_loading(const std::string& label, std::uint64_t page_load);
  // The window goes: all its readers close.
  void window_closing(const std::string& label);

  std::size_t open_count() const { return readers_.size(); }

 private:
  struct Entry {
    Owner owner;
    std::unique_ptr<LineReader> reader;
    std::uint64_t last_use = 0;
  };
  // Makes room for one more reader of `owner`.
  void close_least_used(const Owner& owner);

  std::map<std::uint64_t, Entry> readers_;
  std::map<std::string, std::uint64_t> current_load_;
  std::uint64_t next_id_ = 1;
  std::uint64_t uses_ = 0;
};

}  // namespace pellivar

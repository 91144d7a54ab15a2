/*
 * Keeps each open line reader in a map under a rising id, tagged with the window label and page
 * load that opened it. `open` refuses loads older than the newest recorded for the window. `next`
 * restamps a reader from the shared `uses_` counter, which `close_least_used` compares to pick
 * whom to evict.
 */
#include "shell/core/line_readers.hpp"

#include <algorithm>

namespace pellivar {

std::expected<std::uint64_t, std::string> LineReaders::open(const Owner& owner, const FsScope& scope,
                                                            const std::string& path) {
  // A call that was on its way while its page reloaded: nobody would ever read or close it.
  if (const auto it = current_load_.find(owner.label); it != current_load_.end() && owner.page_load < it->second) {
    return std::unexpected("the page that asked for " + path + " has started over");
  }
  // Eviction runs before the open, so if the open then fails, the evicted reader stays closed.
  close_least_used(owner);
  auto reader = LineReader::open(scope, path);
  if (!reader) return std::unexpected(reader.error());
  const std::uint64_t id = next_id_++;
  readers_.emplace(id, Entry{owner, std::move(*reader), ++uses_});
  return id;
}

void LineReaders::close_least_used(const Owner& owner) {
  std::size_t held = 0;
  auto least = readers_.end();
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    const Owner& o = it->second.owner;
    // Both label and load must match: readers of another load of the same window neither count
    // toward the limit nor get evicted.
    if (o.label != owner.label || o.page_load != owner.page_load) continue;
    ++held;
    if (least == readers_.end() || it->second.last_use < least->second.last_use) least = it;
  }
  if (held >= kPerPage) readers_.erase(least);
}

std::expected<LineReaders::Batch, std::string> LineReaders::next(const Owner& owner, std::uint64_t id,
                                                                 std::size_t max_lines, std::size_t max_bytes) {
  const auto it = readers_.find(id);
  if (it == readers_.end() || it->second.owner.label != owner.label ||
      it->second.owner.page_load != owner.page_load) {
    return std::unexpected("no open line reader with id " + std::to_string(id));
  }
  it->second.last_use = ++uses_;
  auto batch = it->second.reader->next(max_lines, max_bytes);
  // True in the batch's second member marks the end; the finished or failed reader leaves the map,
  // but its batch is still returned.
  if (!batch || batch->second) readers_.erase(it);
  return batch;
}

void LineReaders::page_loading(const std::string& label, std::uint64_t page_load) {
  auto& current = current_load_[label];
  // max keeps a late notice from lowering the mark: after loads 5 then 3, current stays 5, and
  // only readers of loads below 5 go.
  current = std::max(current, page_load);
  std::erase_if(readers_, [&](const auto& entry) {
    return entry.second.owner.label == label && entry.second.owner.page_load < current;
  });
}

void LineReaders::window_closing(const std::string& label) {
  std::erase_if(readers_, [&](const auto& entry) { return entry.second.owner.label == label; });
}

}  // namespace pellivar

/*
 * Keeps large page answers under random ids, each tied to the page (owner) it was made for; put
 * only accepts owners between open and close. hold tracks the byte total, and when it passes
 * max_bytes it releases the oldest other answers. Released ids are remembered, so a late take gets
 * kReleased rather than kNotFound. expire releases answers older than keep_for, and arm asks the
 * alarm to call expire again when the earliest one will be due. take_for_page adds the own-address
 * check; answer_address and answer_id build and parse the scheme path.
 */
#include "shell/answer_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "shell/asset_scheme.hpp"
#include "shell/shell.hpp"

namespace pellivar {

namespace {

// Asset paths never begin with a dot, so this prefix cannot hide a page file.
constexpr std::string_view kAnswerPath = "/.answer/";
// Read as two 64-bit words and printed as 32 hexadecimal digits; answer_id accepts exactly that
// length.
constexpr std::size_t kIdBytes = 16;
// Ids are small; enough of them that a page's late take is still recognised.
constexpr std::size_t kRememberReleased = 1024;

// 128 bits from the kernel's generator, as 32 hexadecimal digits. Not GLib's generator: it is not
// made for ids that must not be guessed.
std::optional<std::string> random_id() {
  std::uint64_t words[kIdBytes / 8];
  if (::getentropy(words, sizeof words) != 0) return std::nullopt;
  char id[2 * kIdBytes + 1];
  // Each word is zero-padded to 16 lowercase digits, so 0xab gives "00000000000000ab" and every id
  // has 32 characters.
  std::snprintf(id, sizeof id, "%016" PRIx64 "%016" PRIx64, words[0], words[1]);
  return id;
}

}  // namespace

void AnswerStore::open(const void* owner) { open_.insert(owner); }

// Once erased from open_, a later put or put_back for this owner is dropped.
void AnswerStore::close(const void* owner) {
  forget(owner);
  open_.erase(owner);
}

void AnswerStore::forget(const void* owner) {
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    // held_bytes_ must shrink with every erase, or eviction would fire too early.
    held_bytes_ -= it->second.answer.body.size();
    it = answers_.erase(it);
  }
  // A page that starts over never knew these ids.
  std::erase_if(released_, [owner](const Released& r) { return r.owner == owner; });
}

std::optional<std::string> AnswerStore::put(const void* owner, HeldAnswer answer) {
  if (!open_.contains(owner)) return std::nullopt;
  auto id = random_id();
  if (!id) return std::nullopt;
  hold(*id, owner, std::move(answer));
  return id;
}

std::expected<HeldAnswer, std::string> AnswerStore::take(std::string_view id, const void* requester) {
  const auto it = answers_.find(std::string(id));
  if (it == answers_.end() || it->second.owner != requester) {
    // A null requester never matches a released record; only the requester's own released ids
    // count.
    const bool released = requester && std::ranges::any_of(released_, [&](const Released& r) {
      return r.owner == requester && r.id == id;
    });
    return std::unexpected(released ? kReleased : kNotFound);
  }
  HeldAnswer answer = std::move(it->second.answer);
  held_bytes_ -= answer.body.size();
  answers_.erase(it);
  return answer;
}

void AnswerStore::put_back(std::string id, const void* owner, HeldAnswer answer) {
  if (!open_.contains(owner)) return;
  hold(std::move(id), owner, std::move(answer));
}

void AnswerStore::hold(std::string id, const void* owner, HeldAnswer answer) {
  // Replacing an entry under the same id subtracts its bytes first, so the total counts each id
  // once.
  if (auto old = answers_.find(id); old != answers_.end()) {
    held_bytes_ -= old->second.answer.body.size();
    answers_.erase(old);
  }
  held_bytes_ += answer.body.size();
  // Orders only grow, so the smallest order is the oldest entry. The new entry's order is skipped
  // below, so it is never evicted.
  const std::uint64_t order = next_order_++;
  answers_.insert_or_assign(std::move(id), Entry{owner, std::move(answer), now_(), order});
  // With max_bytes 1 GiB, one held 900 MiB and a new 300 MiB answer, the total of 1200 MiB
  // releases the 900 MiB one. A single answer above the cap stays.
  while (held_bytes_ > limits_.max_bytes && answers_.size() > 1) {
    auto oldest = answers_.end();
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if (it->second.order != order && (oldest == answers_.end() || it->second.order < oldest->second.order)) oldest = it;
    }
    release(oldest);
  }
  arm();
}

void AnswerStore::release(std::unordered_map<std::string, Entry>::iterator it) {
  released_.push_back({it->first, it->second.owner});
  // The released list is bounded; past 1024 records the oldest is dropped.
  if (released_.size() > kRememberReleased) released_.pop_front();
  held_bytes_ -= it->second.answer.body.size();
  answers_.erase(it);
}

void AnswerStore::expire() {
  alarm_due_ = false;
  const Clock::time_point now = now_();
  for (auto it = answers_.begin(); it != answers_.end();) {
    // Taken before release, because erasing invalidates it.
    auto next = std::next(it);
    if (now - it->second.since >= limits_.keep_for) release(it);
    it = next;
  }
  arm();
}

void AnswerStore::arm() {
  // alarm_due_ allows one pending request; expire clears it first so it can ask again.
  if (alarm_due_ || answers_.empty() || !alarm_) return;
  Clock::time_point first = Clock::time_point::max();
  for (const auto& [id, entry] : answers_) first = std::min(first, entry.since);
  alarm_due_ = true;
  // Oldest since 20 s ago with keep_for 60 s asks for 40 s; an overdue entry gives zero.
  alarm_(std::max(Clock::duration::zero(), first + limits_.keep_for - now_()));
}

std::expected<HeldAnswer, std::string> take_for_page(AnswerStore& answers, std::string_view id, const void* page,
                                                     const char* page_uri) {
  // A null page or a foreign address gets the same kNotFound as an unknown id.
  if (!page || !is_own_uri(page_uri)) return std::unexpected(AnswerStore::kNotFound);
  return answers.take(id, page);
}

std::string answer_address(std::string_view id) {
  return std::string(ASSET_SCHEME) + "://localhost" + std::string(kAnswerPath) + std::string(id);
}

std::optional<std::string_view> answer_id(std::string_view path) {
  if (!path.starts_with(kAnswerPath)) return std::nullopt;
  const std::string_view id = path.substr(kAnswerPath.size());
  // Only 32 lowercase hexadecimal digits pass; uppercase or other lengths give nullopt.
  if (id.size() != 2 * kIdBytes) return std::nullopt;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

}  // namespace pellivar

#include "shell/answer_store.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "shell/asset_scheme.hpp"
#include "shell/shell.hpp"

namespace pellivar {

namespace {

// Asset paths never begin with a dot, so this prefix cannot hide a page file.
constexpr std::string_view kAnswerPath = "/.answer/";
constexpr std::size_t kIdBytes = 16;

// 128 bits from the kernel's generator, as 32 hexadecimal digits. Not GLib's generator: it is not
// made for ids that must not be guessed.
std::optional<std::string> random_id() {
  std::uint64_t words[kIdBytes / 8];
  if (::getentropy(words, sizeof words) != 0) return std::nullopt;
  char id[2 * kIdBytes + 1];
  std::snprintf(id, sizeof id, "%016" PRIx64 "%016" PRIx64, words[0], words[1]);
  return id;
}

}  // namespace

void AnswerStore::open(const void* owner) { open_.insert(owner); }

void AnswerStore::close(const void* owner) {
  forget(owner);
  open_.erase(owner);
}

void AnswerStore::forget(const void* owner) {
  std::erase_if(answers_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

std::optional<std::string> AnswerStore::put(const void* owner, HeldAnswer answer) {
  if (!open_.contains(owner)) return std::nullopt;
  auto id = random_id();
  if (!id) return std::nullopt;
  answers_.insert_or_assign(*id, Entry{owner, std::move(answer)});
  return id;
}

std::optional<HeldAnswer> AnswerStore::take(std::string_view id, const void* requester) {
  const auto it = answers_.find(std::string(id));
  if (it == answers_.end() || it->second.owner != requester) return std::nullopt;
  HeldAnswer answer = std::move(it->second.answer);
  answers_.erase(it);
  return answer;
}

void AnswerStore::put_back(std::string id, const void* owner, HeldAnswer answer) {
  if (!open_.contains(owner)) return;
  answers_.insert_or_assign(std::move(id), Entry{owner, std::move(answer)});
}

std::optional<HeldAnswer> take_for_page(AnswerStore& answers, std::string_view id, const void* page,
                                        const char* page_uri) {
  if (!page || !is_own_uri(page_uri)) return std::nullopt;
  return answers.take(id, page);
}

std::string answer_address(std::string_view id) {
  return std::string(ASSET_SCHEME) + "://localhost" + std::string(kAnswerPath) + std::string(id);
}

std::optional<std::string_view> answer_id(std::string_view path) {
  if (!path.starts_with(kAnswerPath)) return std::nullopt;
  const std::string_view id = path.substr(kAnswerPath.size());
  if (id.size() != 2 * kIdBytes) return std::nullopt;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

}  // namespace pellivar

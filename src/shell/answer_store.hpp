// Large answers to page calls, held for the calling page to take once, through our web process
// extension (answer_handoff.cpp) or over our own scheme: a long string through the script message
// reply would hold the page far longer than either. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace pellivar {

struct HeldAnswer {
  std::string body;
  // True when the body is the answer's text itself, false when it is the answer's JSON.
  bool text = false;
};

class AnswerStore {
 public:
  // Answers at least this long go by the store; smaller ones stay in the reply.
  static constexpr std::size_t kLarge = std::size_t{1} << 20;

  // A page (its web view) may hold answers from open until close.
  void open(const void* owner);
  void close(const void* owner);
  // Drops the answers the owner has not taken, as when its page starts over.
  void forget(const void* owner);

  // Keeps `answer` for `owner` under a new unguessable id; nullopt when the owner is not open or
  // no random id could be had.
  std::optional<std::string> put(const void* owner, HeldAnswer answer);
  // The answer under `id`, handed over and removed, when `requester` is the page it was kept for;
  // nullopt for an unknown or already taken id and for any other page (the answer stays for its own).
  std::optional<HeldAnswer> take(std::string_view id, const void* requester);
  // Keeps a taken answer again under its id, as when handing it over failed, so the page can still
  // take it the other way; dropped when the owner is no longer open.
  void put_back(std::string id, const void* owner, HeldAnswer answer);

  std::size_t held() const { return answers_.size(); }

 private:
  struct Entry {
    const void* owner;
    HeldAnswer answer;
  };
  std::unordered_set<const void*> open_;
  std::unordered_map<std::string, Entry> answers_;
};

// The answer under `id` for a request from the page `page`, which shows the address `page_uri`: only
// while that page is one of ours, and then as AnswerStore::take hands it over. Both ways a page takes
// an answer (over our scheme, through the web process extension) ask this.
std::optional<HeldAnswer> take_for_page(AnswerStore& answers, std::string_view id, const void* page,
                                        const char* page_uri);

// The address, on our own scheme and host, of the answer kept under `id`.
std::string answer_address(std::string_view id);
// The id a request path (as "/.answer/<id>") names; nullopt for any other path.
std::optional<std::string_view> answer_id(std::string_view path);

}  // namespace pellivar

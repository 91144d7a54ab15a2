// Large answers to page calls, held for the calling page to take once, through our web process
// extension (answer_handoff.cpp) or over our own scheme: a long string through the script message
// reply would hold the page far longer than either. Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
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
  using Clock = std::chrono::steady_clock;

  // Answers at least this long go by the store; smaller ones stay in the reply.
  static constexpr std::size_t kLarge = std::size_t{1} << 20;
  struct Limits {
    // A page takes its answer as soon as its reply arrives; one still busy with an earlier large
    // answer gets to it well within this. What stays longer was never going to be taken.
    Clock::duration keep_for = std::chrono::minutes(1);
    // Room for the answers no page has taken yet, beyond the newest one (kept whatever its size):
    // far more than the few a page takes at once, yet a cap on what untaken ones cost.
    std::size_t max_bytes = std::size_t{1} << 30;
  };
  // What a page that asks too late is told.
  static constexpr const char* kReleased = "the answer was released before the page took it";
  static constexpr const char* kNotFound = "answer not found";

  AnswerStore() : AnswerStore(Limits{}) {}
  explicit AnswerStore(Limits limits, std::function<Clock::time_point()> now = Clock::now)
      : limits_(limits), now_(std::move(now)) {}

  // Asked to call expire() after the delay, whenever an answer is held and no such call is due.
  void set_expiry_alarm(std::function<void(Clock::duration)> alarm) { alarm_ = std::move(alarm); }
  // Releases the answers held longer than keep_for; asks for the alarm again while any remain.
  void expire();

  // A page (its web view) may hold answers from open until close.
  void open(const void* owner);
  void close(const void* owner);
  // Drops the answers the owner has not taken, as when its page starts over.
  void forget(const void* owner);

  // Keeps `answer` for `owner` under a new unguessable id; nullopt when the owner is not open or
  // no random id could be had.
  std::optional<std::string> put(const void* owner, HeldAnswer answer);
  // The answer under `id`, handed over and removed, when `requester` is the page it was kept for;
  // kNotFound for an unknown or already taken id and for any other page (the answer stays for its
  // own), kReleased for one its page did not take in time or that made room for newer ones.
  std::expected<HeldAnswer, std::string> take(std::string_view id, const void* requester);
  // Keeps a taken answer again under its id, as when handing it over failed, so the page can still
  // take it the other way; dropped when the owner is no longer open.
  void put_back(std::string id, const void* owner, HeldAnswer answer);

  std::size_t held() const { return answers_.size(); }
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  struct Entry {
    const void* owner;
    HeldAnswer answer;
    Clock::time_point since;
    std::uint64_t order;  // which was put first
  };
  struct Released {
    std::string id;
    const void* owner;
  };
  // Keeps `answer` under `id`, then makes room by releasing the oldest others.
  void hold(std::string id, const void* owner, HeldAnswer answer);
  void release(std::unordered_map<std::string, Entry>::iterator it);
  void arm();

  Limits limits_;
  std::function<Clock::time_point()> now_;
  std::function<void(Clock::duration)> alarm_;
  bool alarm_due_ = false;
  std::unordered_set<const void*> open_;
  std::unordered_map<std::string, Entry> answers_;
  std::size_t held_bytes_ = 0;
  std::uint64_t next_order_ = 0;
  // The ids released lately, so a late take is told so; a bounded list, the oldest forgotten.
  std::deque<Released> released_;
};

// The answer under `id` for a request from the page `page`, which shows the address `page_uri`: only
// while that page is one of ours, and then as AnswerStore::take hands it over. Both ways a page takes
// an answer (over our scheme, through the web process extension) ask this.
std::expected<HeldAnswer, std::string> take_for_page(AnswerStore& answers, std::string_view id, const void* page,
                                        const char* page_uri);

// The address, on our own scheme and host, of the answer kept under `id`.
std::string answer_address(std::string_view id);
// The id a request path (as "/.answer/<id>") names; nullopt for any other path.
std::optional<std::string_view> answer_id(std::string_view path);

}  // namespace pellivar

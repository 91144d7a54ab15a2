/*
 * Tests the store that keeps answers for pages. An answer is put for an open page and can be taken
 * once, only by that page; it can be put back after a failed handover; and it is dropped when the
 * page starts over or closes. Other tests check the ids the store hands out, which paths answer_id
 * accepts as naming an answer, and how take_for_page checks both the asking page and the address
 * it shows.
 */
#include "shell/core/answer_store.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pellivar {
namespace {

int page_a = 0, page_b = 0;  // two pages, told apart by address

std::string id_of(std::string_view address) {
  const std::string prefix = "pellivar://localhost";
  EXPECT_TRUE(address.starts_with(prefix)) << address;
  const auto id = answer_id(address.substr(prefix.size()));
  EXPECT_TRUE(id) << address;
  return id ? std::string(*id) : std::string();
}

TEST(AnswerStore, an_answer_goes_once_and_only_to_the_page_it_was_kept_for) {
  AnswerStore store;
  store.open(&page_a);
  store.open(&page_b);
  // put gives an optional id, and the next test shows it is empty for a page that was never
  // opened.
  const auto id = store.put(&page_a, {"diff text", true});
  ASSERT_TRUE(id);
  // A refused take must leave the answer in place. The ASSERT below proves it, since page_a can
  // still take it after both refusals.
  EXPECT_FALSE(store.take(*id, &page_b)) << "another page";
  EXPECT_FALSE(store.take(*id, nullptr)) << "no page";
  const auto taken = store.take(*id, &page_a);
  ASSERT_TRUE(taken) << "the other page's attempt must not use it up";
  EXPECT_EQ(taken->body, "diff text");
  EXPECT_TRUE(taken->text);
  EXPECT_FALSE(store.take(*id, &page_a)) << "taken twice";
  // An id of the right length that the store never handed out names nothing.
  EXPECT_FALSE(store.take("00000000000000000000000000000000", &page_a)) << "unknown id";
  // The one successful take removed the answer, so the store holds nothing.
  EXPECT_EQ(store.held(), 0u);
}

TEST(AnswerStore, holds_nothing_for_a_page_that_is_not_open_and_drops_what_a_page_left) {
  AnswerStore store;
  EXPECT_FALSE(store.put(&page_a, {"x", false})) << "never opened";
  store.open(&page_a);
  const auto before_reload = store.put(&page_a, {"1", false});
  // forget drops the page's answers but keeps it open, as a reload would; a put afterwards still
  // succeeds.
  store.forget(&page_a);
  EXPECT_FALSE(store.take(*before_reload, &page_a)) << "the page started over";
  const auto before_close = store.put(&page_a, {"2", false});
  ASSERT_TRUE(before_close) << "still open after starting over";
  // close drops everything held for the page, and it also refuses later puts for that page.
  store.close(&page_a);
  EXPECT_EQ(store.held(), 0u);
  EXPECT_FALSE(store.take(*before_close, &page_a)) << "closed";
  EXPECT_FALSE(store.put(&page_a, {"3", false})) << "closed";
}

TEST(AnswerStore, an_answer_put_back_after_a_failed_handover_is_taken_again_under_its_id) {
  AnswerStore store;
  store.open(&page_a);
  const auto id = store.put(&page_a, {"diff text", true});
  ASSERT_TRUE(id);
  auto taken = store.take(*id, &page_a);
  ASSERT_TRUE(taken);
  // put_back keeps the taken answer again under the same id and for the same page.
  store.put_back(*id, &page_a, std::move(*taken));
  EXPECT_FALSE(store.take(*id, &page_b)) << "still only for its own page";
  const auto again = store.take(*id, &page_a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "diff text");
  EXPECT_TRUE(again->text);

  store.close(&page_a);
  // Putting back for a page that has closed keeps nothing.
  store.put_back(*id, &page_a, std::move(*again));
  EXPECT_EQ(store.held(), 0u) << "its page has closed";
}

TEST(AnswerStore, ids_are_fresh_random_hex_that_the_address_carries) {
  AnswerStore store;
  store.open(&page_a);
  std::set<std::string> ids;
  // Fifty puts, each id being 32 characters long and surviving a round trip through answer_address
  // and id_of. A set size of 50 shows that none of them repeat.
  for (int k = 0; k < 50; ++k) {
    const auto id = store.put(&page_a, {std::to_string(k), false});
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id_of(answer_address(*id)), *id);
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(AnswerStore, only_an_answer_path_with_a_whole_id_names_an_answer) {
  // Thirty-two lowercase 'a' characters make a whole id; each case changes its length, case,
  // position or the path around it.
  const std::string id(32, 'a');
  struct Case {
    const char* reason;
    std::string path;
    bool answer;
  } cases[] = {
      {"an answer's path", "/.answer/" + id, true},
      {"a page file", "/index.html", false},
      {"the folder alone", "/.answer/", false},
      {"a short id", "/.answer/" + id.substr(1), false},
      {"a longer path", "/.answer/" + id + "/x", false},
      {"capital digits are not ours", "/.answer/" + std::string(32, 'A'), false},
      {"an escaped or relative path", "/.answer/../" + id.substr(3), false},
      {"under another folder", "/x/.answer/" + id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(answer_id(c.path).has_value(), c.answer);
  }
}

// Both ways a page takes an answer ask take_for_page: the page that asks must be the one it was
// kept for, and must show one of our own pages at the time.
TEST(AnswerStore, a_page_takes_an_answer_only_while_it_shows_our_own_page) {
  const char* own = "pellivar://localhost/";
  struct Case {
    const char* reason;
    const void* page;
    const char* uri;
    bool taken;
  } cases[] = {
      {"the page it was kept for, on our scheme", &page_a, own, true},
      {"the page it was kept for, on a deeper page of ours", &page_a, "pellivar://localhost/settings", true},
      {"another open page of ours", &page_b, own, false},
      {"no page", nullptr, own, false},
      {"the page it was kept for, gone to the web", &page_a, "https://example.org/", false},
      {"the page it was kept for, on a blank page", &page_a, "about:blank", false},
      {"the page it was kept for, before it has an address", &page_a, nullptr, false},
      {"a scheme that only begins like ours", &page_a, "pellivarx://localhost/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    AnswerStore store;
    store.open(&page_a);
    store.open(&page_b);
    const auto id = store.put(&page_a, {"diff text", true});
    ASSERT_TRUE(id);
    // The last argument is the page's current URI, or null when it has no address yet.
    const auto taken = take_for_page(store, *id, c.page, c.uri);
    EXPECT_EQ(taken.has_value(), c.taken);
    if (taken) {
      EXPECT_EQ(taken->body, "diff text");
    }
    // A refused request leaves the answer for its own page; a granted one uses it up.
    EXPECT_EQ(take_for_page(store, *id, &page_a, own).has_value(), !c.taken);
  }
}

TEST(AnswerStore, an_id_from_the_page_names_nothing_unless_it_is_exactly_one_held) {
  AnswerStore store;
  store.open(&page_a);
  const auto id = store.put(&page_a, {"diff text", true});
  ASSERT_TRUE(id);
  const char* own = "pellivar://localhost/";
  // Near misses are an empty string, one character short, one extra, the path form, the full
  // address, and the id with a NUL inserted at 16, which makes a 33-character string.
  for (const std::string& other : {std::string(), id->substr(1), *id + "0", "/.answer/" + *id, answer_address(*id),
                                  std::string(*id).insert(16, 1, '\0')}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(take_for_page(store, other, &page_a, own));
  }
  // The exact id still works after all those refusals, so none of them used the answer up.
  EXPECT_TRUE(take_for_page(store, *id, &page_a, own));
}

}  // namespace
}  // namespace pellivar

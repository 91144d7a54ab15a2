// What a page leaves behind is released: answers it never takes (by time and by room), line readers
// of a load it left, a child process whose caller stopped waiting, the launch's own diff once no
// call can take it, and every child on the program's way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bridge_fixture.hpp"
#include "lib/launch_args.hpp"
#include "lib/launch_diff.hpp"
#include "lib/process.hpp"
#include "shell/core/answer_store.hpp"
#include "shell/core/call_watch.hpp"
#include "shell/core/fs_ops.hpp"
#include "shell/core/line_readers.hpp"

namespace fs = std::filesystem;
using namespace pellivar;
using namespace std::chrono_literals;

namespace {

// Only their addresses are used, as two distinct page identities.
int page_a = 0, page_b = 0;

// A store with small limits, a clock the test moves and the alarm requests it makes.
struct TimedStore {
  // Starts at the clock's epoch and moves only when a test adds to it.
  AnswerStore::Clock::time_point now{};
  std::vector<AnswerStore::Clock::duration> alarms;
  // An answer is kept for 60 seconds, and the 10 bytes of room are shared by all pages, as the
  // third HeldAnswers test shows.
  AnswerStore store{{.keep_for = 60s, .max_bytes = 10}, [this] { return now; }};
  TimedStore() {
    // The alarm is set before any page opens, so no request for an alarm goes unrecorded.
    store.set_expiry_alarm([this](AnswerStore::Clock::duration d) { alarms.push_back(d); });
    store.open(&page_a);
    store.open(&page_b);
  }
};

TEST(HeldAnswers, an_answer_nobody_takes_is_released_after_its_time_and_a_late_take_is_told_so) {
  TimedStore t;
  const auto first = t.store.put(&page_a, {"12", true});
  ASSERT_TRUE(first);
  // The store asks for one look, 60 seconds on, when the first answer falls due.
  EXPECT_EQ(t.alarms, std::vector<AnswerStore::Clock::duration>{60s}) << "asked to look again when it falls due";
  t.now += 30s;
  const auto second = t.store.put(&page_a, {"34", true});
  // Put at 30 seconds, the second answer falls due at 90, and the alarm already set covers the
  // look that will find it.
  EXPECT_EQ(t.alarms.size(), 1u) << "one alarm at a time";

  t.now += 30s;
  // At 60 seconds "12" is due and released, leaving "34" with its 2 bytes, due 30 seconds later.
  t.store.expire();
  EXPECT_EQ(t.store.held(), 1u);
  EXPECT_EQ(t.store.held_bytes(), 2u);
  ASSERT_EQ(t.alarms.size(), 2u);
  EXPECT_EQ(t.alarms[1], 30s) << "the second falls due later";
  // A released id is reported as released only to the page it belonged to.
  EXPECT_EQ(t.store.take(*first, &page_a).error(), AnswerStore::kReleased);
  EXPECT_EQ(t.store.take(*first, &page_b).error(), AnswerStore::kNotFound) << "not told to another page";
  EXPECT_EQ(t.store.take(*second, &page_a)->body, "34") << "still in time";
  // A taken answer leaves nothing behind, so a second take of it finds nothing.
  EXPECT_EQ(t.store.take(*second, &page_a).error(), AnswerStore::kNotFound) << "taken is not released";

  t.now += 60s;
  t.store.expire();
  // At 120 seconds the last answer is gone, so no alarm is asked for.
  EXPECT_EQ(t.alarms.size(), 2u) << "nothing held, nothing to look at";
}

// With 10 bytes of room, "1234" and "5678" make 8 and fit; "abcd" would make 12, so "1234" goes
// and 8 remain. A 16-byte newest answer is kept over the room while "12" goes, and "12345" with
// "67890" fill exactly 10.
TEST(HeldAnswers, untaken_answers_beyond_the_room_go_oldest_first_but_never_the_newest) {
  struct Case {
    const char* reason;
    std::vector<std::string> bodies;  // put in this order, all for one page
    std::vector<bool> kept;
  } cases[] = {
      {"within the room", {"1234", "5678"}, {true, true}},
      {"the oldest makes room", {"1234", "5678", "abcd"}, {false, true, true}},
      {"the newest alone is larger than the room", {"12", "0123456789abcdef"}, {false, true}},
      {"an exact fit stays", {"12345", "67890"}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TimedStore t;
    std::vector<std::string> ids;
    for (const auto& body : c.bodies) ids.push_back(*t.store.put(&page_a, {body, true}));
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto taken = t.store.take(ids[k], &page_a);
      EXPECT_EQ(taken.has_value(), c.kept[k]) << k;
      if (!taken) {
        EXPECT_EQ(taken.error(), AnswerStore::kReleased);
      }
    }
    // Each kept answer was taken, and taking frees its bytes.
    EXPECT_EQ(t.store.held_bytes(), 0u);
  }
}

TEST(HeldAnswers, the_room_is_shared_by_the_pages_and_a_reload_forgets_what_was_released) {
  TimedStore t;
  // "123456" and "789012" make 12 bytes, over the 10 shared, so page_a's older answer is released
  // to make room for page_b's.
  const auto a = t.store.put(&page_a, {"123456", true});
  const auto b = t.store.put(&page_b, {"789012", true});
  EXPECT_EQ(t.store.take(*a, &page_a).error(), AnswerStore::kReleased);
  EXPECT_EQ(t.store.take(*b, &page_b)->body, "789012");
  // Forgetting a page, as a reload does, drops its record of released ids as well.
  t.store.forget(&page_a);
  EXPECT_EQ(t.store.take(*a, &page_a).error(), AnswerStore::kNotFound) << "a new page never had that id";
}

class PageReaders : public ::testing::Test {
 protected:
  // The temporary folder is opened to the scope with everything under it, and holds a file of
  // three lines.
  void SetUp() override {
    root = test::make_temp_dir();
    scope.allow(root.string(), Widening::folder_recursive);
    file = (root / "lines.txt").string();
    std::ofstream(file) << "one\ntwo\nthree\n";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  std::string file;
  FsScope scope;
  LineReaders readers;
};

TEST_F(PageReaders, a_reader_answers_only_the_page_load_that_opened_it) {
  // An owner is a window name with the number of the page load that opened the reader.
  const LineReaders::Owner opener{"main", 3};
  struct Case {
    const char* reason;
    LineReaders::Owner asker;
    bool answered;
  } cases[] = {
      {"the load that opened it", opener, true},
      {"a later load of the same window", {"main", 4}, false},
      {"an earlier load of the same window", {"main", 2}, false},
      {"another window", {"other", 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh reader is opened for every case, because the window_closing call at the end of each
    // case closes main's readers.
    const auto id = readers.open(opener, scope, file);
    ASSERT_TRUE(id) << id.error();
    const auto batch = readers.next(c.asker, *id, 1, 1 << 20);
    EXPECT_EQ(batch.has_value(), c.answered);
    if (batch) {
      EXPECT_EQ(batch->first, std::vector<std::string>{"one"});
    } else {
      // A wrong owner gets the same message as an unknown id, so another load cannot tell that the
      // reader exists.
      EXPECT_EQ(batch.error(), "no open line reader with id " + std::to_string(*id));
    }
    readers.window_closing("main");
  }
}

TEST_F(PageReaders, a_new_load_closes_the_readers_of_the_loads_before_and_a_closed_window_closes_all) {
  // Three readers belong to main's first load, one to the other window, and one to main's second
  // load: five in all.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(readers.open({"main", 1}, scope, file));
  ASSERT_TRUE(readers.open({"other", 1}, scope, file));
  const auto kept = readers.open({"main", 2}, scope, file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(readers.open_count(), 5u);

  // Main's load 2 starting closes the three readers of load 1 and keeps load 2's reader and the
  // other window's.
  readers.page_loading("main", 2);
  EXPECT_EQ(readers.open_count(), 2u) << "the readers of the load that gave way";
  EXPECT_TRUE(readers.next({"main", 2}, *kept, 1, 1 << 20)) << "the current load's reader reads on";
  // A call of the old load that was still on its way opens nothing that nobody would close.
  const auto late = readers.open({"main", 1}, scope, file);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the page that asked for " + file + " has started over");
  EXPECT_EQ(readers.open_count(), 2u);

  readers.window_closing("main");
  EXPECT_EQ(readers.open_count(), 1u) << "the other window's reader stays";
  readers.window_closing("other");
  EXPECT_EQ(readers.open_count(), 0u);
}

// Asking for ten lines of a three-line file reaches the end, so second is true and the reader
// closes itself.
TEST_F(PageReaders, a_reader_read_to_its_end_closes_by_itself) {
  const LineReaders::Owner page{"main", 1};
  const auto id = readers.open(page, scope, file);
  ASSERT_TRUE(id);
  const auto all = readers.next(page, *id, 10, 1 << 20);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->second);
  EXPECT_EQ(readers.open_count(), 0u);
}

// Descriptors this process has open now.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A page that leaks readers (opens them and never reads them to the end) under a descriptor limit
// it could otherwise exhaust: the readers it used longest ago close, the one it reads stays, and
// reading, saving and running git go on working.
TEST_F(PageReaders, a_page_holds_a_bounded_number_of_readers_and_reads_saves_and_git_keep_working) {
  struct Limit {
    struct rlimit saved {};
    // The saved limit is put back on leaving the test, even when an ASSERT returns early.
    Limit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
    ~Limit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  } limit;
  struct rlimit low = limit.saved;
  // Leaves room for one page's bound of readers and 32 more descriptors, so 3 × kPerPage readers
  // fit only if the old ones close.
  low.rlim_cur = open_descriptors() + LineReaders::kPerPage + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const LineReaders::Owner page{"main", 1}, other{"other", 1};
  const auto others = readers.open(other, scope, file);
  ASSERT_TRUE(others);
  const std::string long_file = (root / "long.txt").string();
  {
    std::ofstream out(long_file);
    for (int line = 1; line <= 100; ++line) out << "line " << line << "\n";
  }
  const auto first = readers.open(page, scope, long_file);
  ASSERT_TRUE(first);
  const auto second = readers.open(page, scope, file);
  ASSERT_TRUE(second);
  for (std::size_t k = 0; k < 3 * LineReaders::kPerPage; ++k) {
    const auto id = readers.open(page, scope, file);
    ASSERT_TRUE(id) << "reader " << k << ": " << id.error();
    // The page goes on reading its first reader now and then.
    if (k % 100 == 0) {
      ASSERT_TRUE(readers.next(page, *first, 1, 1 << 20));
    }
  }
  EXPECT_EQ(readers.open_count(), LineReaders::kPerPage + 1) << "the page's bound and the other window's reader";
  // second is never read after it opens, so it is the reader used longest ago and the first to
  // close.
  EXPECT_EQ(readers.next(page, *second, 1, 1 << 20).error(), "no open line reader with id " + std::to_string(*second))
      << "the reader used longest ago closed";
  EXPECT_EQ(readers.next(page, *first, 1, 1 << 20)->first, std::vector<std::string>{"line 9"}) << "the one in use stays";
  EXPECT_TRUE(readers.next(other, *others, 1, 1 << 20)) << "another page's readers are its own";

  // Ordinary file work and a git run still find descriptors under the lowered limit.
  const auto text = read_text(scope, file);
  EXPECT_TRUE(text) << text.error();
  const auto saved_file = write_text(scope, (root / "saved.txt").string(), "saved\n");
  EXPECT_TRUE(saved_file) << saved_file.error();
  const std::vector<std::string> args = {"--version"};
  const auto git = run_process("git", args);
  EXPECT_TRUE(git) << std::strerror(git.error());
}

// Running, and not merely a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  // A stat file that is gone (the process was reaped) or cannot be read counts as not alive.
  if (!(stat >> pid_field >> name >> state)) return false;
  return state != "Z";
}

TEST(StoppedChild, a_child_whose_caller_stopped_waiting_ends_with_what_it_started) {
  const fs::path dir = fs::temp_directory_path() / ("pellivar-stop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string pid_file = (dir / "grandchild").string();
  CallWatch watch;
  ASSERT_GE(watch.fd(), 0);
  // A wrapper whose own child would keep going on its own and hold the output open.
  const std::vector<std::string> args = {"-c", "sleep 600 & echo $! > '" + pid_file + "'; echo started; wait"};
  std::thread stopper([&] {
    // The stopper waits up to 5 seconds for the id file, then gives the wrapper 50 ms more before
    // abandoning the call.
    for (int k = 0; k < 500 && !fs::exists(pid_file); ++k) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    watch.abandon();
  });
  const auto output = run_process("sh", args, 0, watch.fd());
  stopper.join();
  ASSERT_FALSE(output);
  // Abandoning the watch makes run_process answer ECANCELED instead of waiting for the output to
  // close.
  EXPECT_EQ(output.error(), ECANCELED);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild gets up to 2 seconds to go.
  for (int k = 0; k < 200 && alive(grandchild); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild)) << "the wrapper's own child is gone too";
  fs::remove_all(dir);
}

TEST(StoppedChild, a_watch_nobody_abandons_lets_the_child_finish) {
  CallWatch watch;
  const std::vector<std::string> args = {"-c", "echo done"};
  const auto output = run_process("sh", args, 0, watch.fd());
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "done\n");
  // Abandoning after the run is done, and doing it twice, is allowed and only marks the watch
  // abandoned.
  watch.abandon();
  watch.abandon();
  EXPECT_TRUE(watch.abandoned());
}

// The launch's own diff, with a git that for a "slow" pair notes its id and that of its child and
// then outlasts any test; other runs go to the real git.
class StoppedLaunchDiff : public test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // For any arguments naming slow, the shell appends its own id and its sleep's id to the file
    // and waits; all other arguments go through exec to the real git.
    add_standin("git", "#!/bin/sh\ncase \"$*\" in *slow*) sleep 600 & echo \"$$ $!\" >> '" + (root / "slow").string() +
                           "'; wait; exit 1;; esac\nexec '" + real_git.string() + "' \"$@\"\n");
    use_standins_before_system();
    // The two sides of each pair differ, so a diff has something to report.
    for (const auto* name : {"slow-a.txt", "a.txt"}) test::write_file(root / name, "one\n");
    for (const auto* name : {"slow-b.txt", "b.txt"}) test::write_file(root / name, "two\n");
  }
  void TearDown() override {
    // Ends any slow run a failed test left behind.
    for (const pid_t pid : slow_processes()) ::kill(pid, SIGKILL);
    BridgeTest::TearDown();
  }
  std::string path(const char* name) const { return (root / name).string(); }
  LaunchDiff slow_launch() {
    // Names the slow pair, so the launch's own git run is the one that sleeps.
    return LaunchDiff(diff_launch({"pellivar", "--local", path("slow-a.txt"), "--remote", path("slow-b.txt")}));
  }
  // Each slow run's stand-in and its child.
  std::vector<pid_t> slow_processes() const {
    std::ifstream in(root / "slow");
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  bool wait_for_slow_runs(std::size_t n) const {
    // Waits up to 10 seconds for n runs, that is, for 2 × n ids.
    for (int k = 0; k < 1000 && slow_processes().size() < 2 * n; ++k) std::this_thread::sleep_for(10ms);
    return slow_processes().size() >= 2 * n;
  }
  bool all_ended() const {
    const auto pids = slow_processes();
    const auto any_alive = [&] { return std::ranges::any_of(pids, alive); };
    // Gives them up to 3 seconds.
    for (int k = 0; k < 300 && any_alive(); ++k) std::this_thread::sleep_for(10ms);
    return !any_alive();
  }
};

TEST_F(StoppedLaunchDiff, a_caller_that_stops_waiting_for_it_is_answered_at_once_and_its_git_ends) {
  LaunchDiff launch = slow_launch();
  ASSERT_TRUE(wait_for_slow_runs(1));
  CallWatch watch;
  auto taking = std::async(std::launch::async, [&] {
    return launch.take(path("slow-a.txt"), path("slow-b.txt"), false, watch.fd());
  });
  // After 100 ms the call is still blocked on the sleeping git.
  EXPECT_EQ(taking.wait_for(100ms), std::future_status::timeout) << "the call waits for the launch's git";
  watch.abandon();
  if (taking.wait_for(10s) != std::future_status::ready) {
    for (const pid_t pid : slow_processes()) ::kill(pid, SIGKILL);  // lets the call end, so the test can
    FAIL() << "the call still waited for the launch's git";
  }
  const auto taken = taking.get();
  ASSERT_TRUE(taken);
  // The call itself succeeds, and what it answers is the cancellation message.
  EXPECT_EQ(*taken, std::unexpected("Operation canceled (os error 125)"));
  EXPECT_TRUE(all_ended()) << "the launch's git and its child";
}

TEST_F(StoppedLaunchDiff, a_call_it_does_not_answer_or_its_end_stops_its_git) {
  struct Case {
    const char* reason;
    const char* left;
    const char* right;
    bool ignore_whitespace;
  } cases[] = {
      {"another pair", "a.txt", "b.txt", false},
      {"the pair with white space ignored", "slow-a.txt", "slow-b.txt", true},
      {"no call before its end", nullptr, nullptr, false},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    {
      LaunchDiff launch = slow_launch();
      // The file of ids is shared by every case, so the count of runs to wait for grows by one
      // each time.
      ASSERT_TRUE(wait_for_slow_runs(++runs));
      if (c.left) {
        // A take that does not match the launch's pair and whitespace setting gets no answer from
        // it, and it stops the launch's git.
        EXPECT_FALSE(launch.take(path(c.left), path(c.right), c.ignore_whitespace));
        EXPECT_TRUE(all_ended()) << "stopped by the call it does not answer";
      }
    }
    // Leaving the scope ends the launch, which must leave no slow run going.
    EXPECT_TRUE(all_ended());
  }
}

// Started anew by the test below, as the way out holds for the whole process.
bool ends_every_child_and_starts_no_more(const fs::path& dir) {
  const std::string pid_file = (dir / "started").string();
  CallWatch watch;
  std::future<std::expected<ProcessOutput, int>> running = std::async(std::launch::async, [&] {
    return run_process("sh", std::vector<std::string>{"-c", "sleep 600 & echo $$ $! > '" + pid_file + "'; wait"}, 0,
                       watch.fd());
  });
  pid_t child = 0, grandchild = 0;
  // Polls up to 5 seconds for both ids, the shell's and its sleep's.
  for (int k = 0; k < 500 && !(std::ifstream(pid_file) >> child >> grandchild); ++k) std::this_thread::sleep_for(10ms);
  // Ends the children of every stoppable call; the pair is then given up to 2 seconds to go.
  end_child_groups();
  for (int k = 0; k < 200 && (alive(child) || alive(grandchild)); ++k) std::this_thread::sleep_for(10ms);
  const bool ended = child > 0 && grandchild > 0 && !alive(child) && !alive(grandchild);
  // Left running, they would hold the output that the test reads to its end.
  if (!ended) {
    if (child > 0) ::kill(child, SIGKILL);
    if (grandchild > 0) ::kill(grandchild, SIGKILL);
  }
  if (running.wait_for(10s) != std::future_status::ready) return false;
  CallWatch later;
  // Once the way out has begun, a call with a watch is refused, but one without a watch still
  // runs.
  const auto refused = run_process("sh", std::vector<std::string>{"-c", "true"}, 0, later.fd());
  const auto unstoppable = run_process("sh", std::vector<std::string>{"-c", "echo still"});
  return ended && !refused && refused.error() == ECANCELED && unstoppable && unstoppable->stdout_bytes == "still\n";
}

TEST(StoppedChild, the_way_out_ends_every_stoppable_child_with_what_it_started_and_starts_no_more) {
  // This process already runs threads, so the threadsafe style runs the statement in a newly
  // started test program and not in a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = test::make_temp_dir();
  // _Exit hands back the result straight away, without running the exit handlers.
  EXPECT_EXIT(std::_Exit(ends_every_child_and_starts_no_more(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

}  // namespace

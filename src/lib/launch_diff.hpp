// The diff of a diff launch's pair, started with the program on a thread of its own so that git runs
// while the window and page start. The page's first run_git_diff call for exactly that pair
// (white space counted) takes the result, unless either file changed in between.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "lib/launch_args.hpp"
#include "shell/core/call_watch.hpp"
#include "shell/core/file_io.hpp"

namespace pellivar {

// What identifies a file's contents cheaply: a rewrite changes its size or time of change.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec ctime{};
  timespec mtime{};
  bool operator==(const FileStamp& o) const;
};

class LaunchDiff {
 public:
  using Result = std::expected<std::string, std::string>;

  // Starts git for the pair at once; without one (or without a thread to run it) nothing is
  // computed ahead. The thread holds only its own copy of the pair, the promise and the stop, so
  // it may outlive this object.
  explicit LaunchDiff(std::optional<DiffLaunch> launch = std::nullopt);
  // Stops what is still running: nobody can take it any more.
  ~LaunchDiff();
  LaunchDiff(const LaunchDiff&) = delete;
  LaunchDiff& operator=(const LaunchDiff&) = delete;

  // The result when it answers exactly this call and the files are unchanged since; asked once,
  // whatever the answer, from any thread. A call it does not answer stops it, as no later one may
  // take it. Once `stop_fd` (when given) becomes readable while the call waits for it, its git is
  // stopped and the answer is an error at once: that caller no longer waits either.
  std::optional<Result> take(const std::string& left, const std::string& right, bool ignore_whitespace,
                             int stop_fd = -1);

  // Stops its git (killed with what it started) and its walk; any thread.
  void stop();

 private:
  struct Pending {
    DiffLaunch pair;
    FileStamp left_stamp;
    FileStamp right_stamp;
    // Its text (maybe hundreds of megabytes) is moved out, never copied.
    std::future<Result> result;
    // Readable once the result is there: the thread holds the other end and lets it go at its end.
    Fd done;
  };
  std::shared_ptr<CallWatch> stop_;
  std::optional<Pending> pending_;
  std::atomic<bool> asked_{false};
};

}  // namespace pellivar

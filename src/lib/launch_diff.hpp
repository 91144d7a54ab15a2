// The diff of a diff launch's pair, started with the program on a thread of its own so that git runs
// while the window and page start. The page's first run_git_diff call for exactly that pair
// (white space counted) takes the result, unless either file changed in between.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <expected>
#include <future>
#include <optional>
#include <string>

#include "lib/launch_args.hpp"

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
  // computed ahead. The thread holds only its own copy of the pair and the promise, so it may
  // outlive this object and the program may end while git still runs.
  explicit LaunchDiff(std::optional<DiffLaunch> launch = std::nullopt);
  LaunchDiff(const LaunchDiff&) = delete;
  LaunchDiff& operator=(const LaunchDiff&) = delete;

  // The result when it answers exactly this call and the files are unchanged since; asked once,
  // whatever the answer. Called from one thread at a time (the shell's command thread).
  std::optional<Result> take(const std::string& left, const std::string& right, bool ignore_whitespace);

 private:
  struct Pending {
    DiffLaunch pair;
    FileStamp left_stamp;
    FileStamp right_stamp;
    // Its text (maybe hundreds of megabytes) is moved out, never copied.
    std::future<Result> result;
  };
  std::optional<Pending> pending_;
};

}  // namespace pellivar

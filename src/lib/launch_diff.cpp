/*
 * Computes the diff of a launch's file pair ahead of time on a detached thread and hands it to the
 * first take call that asks for exactly that pair. The constructor stamps both files, then starts
 * the thread, which stores run_git_diff's result in the promise and closes the pipe's write end.
 * take waits on the read end or the caller's stop fd, and then stamps the files again. The shared
 * CallWatch lets stop(), the destructor or a non-matching take end the git run even after this
 * object is gone.
 */
#include "lib/launch_diff.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/git_diff.hpp"
#include "shell/core/io_error.hpp"

namespace pellivar {

bool FileStamp::operator==(const FileStamp& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

namespace {

FileStamp stamp_of(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed gets the default stamp, which equals only another failed stamp.
  if (stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
}

// Whether `done` became readable before `stop_fd` did.
bool wait_for(const Fd& done, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{done.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // A poll error other than EINTR counts as done; the future's get() then blocks until the
      // thread sets the value.
      return true;  // the future still tells
    }
    if (fds[0].revents != 0) return true;
    if (fds[1].revents != 0) return false;
  }
}

}  // namespace

LaunchDiff::LaunchDiff(std::optional<DiffLaunch> launch) : stop_(std::make_shared<CallWatch>()) {
  if (!launch) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // no way to wait for it: the page's call runs git itself
  Fd done(ends[0]), finished(ends[1]);
  std::promise<Result> promise;
  Pending pending{*launch, stamp_of(launch->left), stamp_of(launch->right), promise.get_future(), std::move(done)};
  try {
    std::thread([promise = std::move(promise), pair = std::move(*launch), stop = stop_,
                 finished = std::move(finished)]() mutable {
      pthread_setname_np(pthread_self(), "pellivar-diff");
      promise.set_value(run_git_diff(pair.left, pair.right, false, stop->fd()));
      // The write end closes only after set_value, so when poll reports end of file on `done`, the
      // value is already there.
      finished.reset();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the page's call runs git itself
  }
  pending_ = std::move(pending);
}

LaunchDiff::~LaunchDiff() { stop(); }

void LaunchDiff::stop() { stop_->abandon(); }

std::optional<LaunchDiff::Result> LaunchDiff::take(const std::string& left, const std::string& right,
                                                   bool ignore_whitespace, int stop_fd) {
  // The exchange lets only the first call, from any thread, get anything, even when that call is
  // then refused.
  if (asked_.exchange(true) || !pending_) return std::nullopt;
  Pending& taken = *pending_;
  if (ignore_whitespace || taken.pair.left != left || taken.pair.right != right) {
    stop();
    return std::nullopt;
  }
  if (!wait_for(taken.done, stop_fd)) {
    stop();
    return std::unexpected(io_error_text(ECANCELED));
  }
  auto result = taken.result.get();  // moved out of the future
  if (stamp_of(left) != taken.left_stamp || stamp_of(right) != taken.right_stamp) return std::nullopt;
  return result;
}

}  // namespace pellivar

#include "lib/launch_diff.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>
#include <utility>

#include "lib/git_diff.hpp"

namespace pellivar {

bool FileStamp::operator==(const FileStamp& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

namespace {

FileStamp stamp_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
}

}  // namespace

LaunchDiff::LaunchDiff(std::optional<DiffLaunch> launch) {
  if (!launch) return;
  std::promise<Result> promise;
  Pending pending{*launch, stamp_of(launch->left), stamp_of(launch->right), promise.get_future()};
  try {
    std::thread([promise = std::move(promise), pair = std::move(*launch)]() mutable {
      pthread_setname_np(pthread_self(), "pellivar-diff");
      promise.set_value(run_git_diff(pair.left, pair.right, false));
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the page's call runs git itself
  }
  pending_ = std::move(pending);
}

std::optional<LaunchDiff::Result> LaunchDiff::take(const std::string& left, const std::string& right,
                                                   bool ignore_whitespace) {
  std::optional<Pending> taken = std::exchange(pending_, std::nullopt);
  if (!taken || ignore_whitespace || taken->pair.left != left || taken->pair.right != right) return std::nullopt;
  auto result = taken->result.get();  // moved out of the future
  if (stamp_of(left) != taken->left_stamp || stamp_of(right) != taken->right_stamp) return std::nullopt;
  return result;
}

}  // namespace pellivar

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "bridge_fixture.hpp"
#include "shell/core/file_io.hpp"
#include "shell/core/replace_file.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    folder = Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
  }
  void TearDown() override { fs::remove_all(root); }
  mode_t mode_of(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path root;
  Fd folder;
};

// The launcher must be executable however the user's umask and an older copy's bits are set.
TEST_F(ReplaceFileTest, a_given_mode_is_set_exactly_whatever_the_umask_and_the_old_bits) {
  struct {
    const char* why;
    std::optional<mode_t> old_mode;  // nullopt: no file yet
  } cases[] = {
      {"a new file under a strict umask", std::nullopt},
      {"an older copy that lost its execute bits", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(root / "tool");
    if (c.old_mode) {
      write_file(root / "tool", "old\n");
      fs::permissions(root / "tool", fs::perms(*c.old_mode));
    }
    const mode_t saved = ::umask(077);
    const auto written = replace_file_at(folder.get(), "tool", "#!/bin/sh\n", 0755);
    ::umask(saved);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(root / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(root / "tool"), 0755u);
    EXPECT_EQ(names(), std::set<std::string>{"tool"});
  }
}

// The caller resolves links; one found at the entry is refused, never followed nor replaced.
TEST_F(ReplaceFileTest, a_link_at_the_entry_is_refused_and_left_as_it_is) {
  write_file(root / "target", "kept\n");
  fs::create_symlink("target", root / "link");
  const auto written = replace_file_at(folder.get(), "link", "new\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ReplaceError::Kind::link);
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_EQ(read_file(root / "target"), "kept\n");
  EXPECT_EQ(names(), (std::set<std::string>{"link", "target"}));
}

// How far the child has got with the new file: the size of the regular file it has open in the
// folder's file system other than the target, or nothing while it has none open.
std::optional<off_t> size_being_written(pid_t child, dev_t device, ino_t target) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino != target) {
      return st.st_size;
    }
  }
  return std::nullopt;
}

// A save killed while its bytes go out, while they are flushed or as they are renamed leaves the
// target as it was or as saved, whole, and nothing beside it.
TEST_F(ReplaceFileTest, a_save_killed_at_any_point_leaves_the_target_whole_and_nothing_beside_it) {
  const std::string old_bytes = "the old content\n";
  const std::string new_bytes(96 << 20, 'x');
  struct stat dir;
  ASSERT_EQ(::stat(root.c_str(), &dir), 0);
  const double points[] = {0.0, 0.25, 0.5, 0.75, 1.0};  // of the new bytes, in the file when killed
  int killed_while_writing = 0;
  for (const double point : points) {
    SCOPED_TRACE("killed at " + std::to_string(point));
    write_file(root / "big.txt", old_bytes);
    struct stat target;
    ASSERT_EQ(::stat((root / "big.txt").c_str(), &target), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto saved = replace_file_at(folder.get(), "big.txt", new_bytes);
      ::_exit(saved ? 0 : 1);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
      const auto size = size_being_written(child, dir.st_dev, target.st_ino);
      if ((size && *size >= static_cast<off_t>(point * new_bytes.size())) || std::chrono::steady_clock::now() > until) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (WIFSIGNALED(status) && point < 1.0) ++killed_while_writing;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "a save that ran to its end succeeded";
    }
    const std::string now = read_file(root / "big.txt");
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "the target holds " << now.size() << " bytes";
    EXPECT_EQ(names(), std::set<std::string>{"big.txt"});
  }
  EXPECT_GT(killed_while_writing, 0) << "at least one kill came while the bytes went out";
}

TEST(MakeFolders, makes_what_is_missing_follows_links_and_names_what_stands_in_the_way) {
  const fs::path root = make_temp_dir();
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  write_file(root / "file", "not a folder\n");
  struct Case {
    const char* path;
    int error;  // 0: made, or there already
    const char* made;
  } cases[] = {
      {"a/b/c", 0, "a/b/c"},
      {"a/b", 0, "a/b"},
      {"link/x/y", 0, "real/x/y"},
      {"a//d/", 0, "a/d"},
      {"file", ENOTDIR, nullptr},
      {"file/below", ENOTDIR, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto made = make_folders((root / c.path).string());
    if (c.error == 0) {
      EXPECT_TRUE(made);
      EXPECT_TRUE(fs::is_directory(root / c.made));
    } else {
      EXPECT_EQ(made, std::unexpected(c.error));
    }
  }
  fs::remove_all(root);
}

}  // namespace

/*
 * Tests run_git_diff and diff_folders with real git on symbolic links, folders of links and
 * unusual folder entries. LinkedDiff gives helpers that make files and links, compute the
 * seven-digit hash git prints in index lines, and build trees deeper than a path may be one folder
 * at a time. remove_deep takes such a tree down again. The tests check that links are followed to
 * their files and that pipes, sockets, unreadable, dangling and vanishing entries each get a
 * header, with a "Not compared" line or a link entry. They also check that many changed pairs take
 * one git run and leave the temporary folder empty, and that diff_folders stops at a failing pair
 * or a readable stop descriptor.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "bridge_fixture.hpp"
#include "lib/git_diff.hpp"
#include "lib/diff_paths.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

// Real git on links and folders of links, as a home's dotfiles and `git difftool -d` hand them over.
class LinkedDiff : public BridgeTest {
 protected:
  // On an error it records a test failure and returns an empty string, so the test's own check
  // then also fails against the expected text.
  std::string diff(const fs::path& left, const fs::path& right) {
    const auto answer = run_git_diff(left.string(), right.string(), false);
    if (!answer) ADD_FAILURE() << answer.error();
    return answer.value_or("");
  }
  // The target is stored as given, so a relative target such as "../dotfiles/bashrc" resolves from
  // the link's own folder.
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  // Each call overwrites the one scratch file, so the hash belongs to the text alone, whatever the
  // file's name.
  std::string hash(std::string_view text) {
    const fs::path scratch = root / "hash-scratch";
    write_file(scratch, text);
    return git({"hash-object", scratch.string()}).stdout_bytes.substr(0, 7);
  }
  void file(const fs::path& at, std::string_view text) {
    fs::create_directories(at.parent_path());
    write_file(at, text);
  }
  // mkdtemp fills in the XXXXXX in place in the string's buffer, which then names the folder it
  // made.
  static fs::path make_temp_dir_in(const std::string& folder) {
    std::string pattern = folder + "/pellivar-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
  // A file at `rel` below `top`, made folder by folder: its path is longer than any path call takes.
  static void make_deep(const fs::path& top, const std::string& rel, std::string_view text) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 0;
    for (std::size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1) {
      const std::string name = rel.substr(from, slash - from);
      ::mkdirat(fd, name.c_str(), 0755);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    const int out = ::openat(fd, rel.substr(from).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The whole text must be written in one call.
    EXPECT_EQ(::write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(out);
    ::close(fd);
  }
  // Takes out what make_deep made, from the bottom up: the temporary folder's removal cannot.
  static void remove_deep(const fs::path& top, const std::string& rel) {
    // Opens each folder down the path and stops at the first that cannot be opened. For a case
    // that made no deep tree, the first openat fails, fds keeps only the top, and nothing is
    // removed.
    std::vector<int> fds = {::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::vector<std::string> names;
    std::size_t from = 0;
    for (std::size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1) {
      names.push_back(rel.substr(from, slash - from));
      const int next = ::openat(fds.back(), names.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) break;
      fds.push_back(next);
    }
    // One more descriptor than folder names means every folder opened, so the file at the bottom
    // exists to unlink.
    if (fds.size() == names.size() + 1) ::unlinkat(fds.back(), rel.substr(from).c_str(), 0);
    // After each pop, names[fds.size() - 1] is the folder just closed, removed from its parent,
    // which is now fds.back(). Emptiest first, so AT_REMOVEDIR never meets a non-empty folder.
    while (fds.size() > 1) {
      ::close(fds.back());
      fds.pop_back();
      ::unlinkat(fds.back(), names[fds.size() - 1].c_str(), AT_REMOVEDIR);
    }
    ::close(fds.back());
  }
};

// Absolute, relative and chained links, on either side or both, are compared by the content they
// reach. A link against a copy of its file, or two links to one file, give an empty answer. No
// "120000" in any answer shows that no side was compared as a link itself.
TEST_F(LinkedDiff, a_link_given_directly_is_compared_by_the_file_it_points_to) {
  file(root / "dotfiles" / "bashrc", "export A=1\n");
  file(root / "other", "export A=2\n");
  file(root / "copy", "export A=1\n");
  link(home / ".bashrc", root / "dotfiles" / "bashrc");
  link(home / "relative", "../dotfiles/bashrc");
  link(home / "chain", home / ".bashrc");
  link(home / "to-other", root / "other");
  struct Case {
    const char* name;
    fs::path left, right;
    std::string expected;  // within the answer; empty: the answer is empty
  } cases[] = {
      {"link on the left", home / ".bashrc", root / "other", "@@ -1 +1 @@\n-export A=1\n+export A=2\n"},
      {"link on the right", root / "other", home / ".bashrc", "@@ -1 +1 @@\n-export A=2\n+export A=1\n"},
      {"links on both sides", home / "chain", home / "to-other", "@@ -1 +1 @@\n-export A=1\n+export A=2\n"},
      {"a relative link", home / "relative", root / "other", "-export A=1\n+export A=2\n"},
      {"a link and a copy of its file", home / ".bashrc", root / "copy", ""},
      {"two links to one file", home / ".bashrc", home / "chain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = diff(c.left, c.right);
    if (c.expected.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
      EXPECT_EQ(answer.find("120000"), std::string::npos) << answer;
    }
  }
}

// The right folder holds links into work, and the left holds plain copies. With equal content the
// answer is empty. After the changes, the answer lists changed, deleted and added entries by name.
// The name with a space gets a trailing tab on its --- and +++ lines, as git writes such names.
TEST_F(LinkedDiff, a_folder_of_links_against_a_folder_of_copies_compares_the_files) {
  // The work tree the links point into, and git's copies of the other side.
  const fs::path work = root / "work";
  file(work / "a.txt", "one\ntwo\n");
  file(work / "sub" / "b.txt", "same\n");
  file(work / "space name.txt", "x\n");
  file(root / "left" / "a.txt", "one\ntwo\n");
  file(root / "left" / "sub" / "b.txt", "same\n");
  file(root / "left" / "space name.txt", "x\n");
  for (const char* name : {"a.txt", "sub/b.txt", "space name.txt"}) link(root / "right" / name, work / name);
  EXPECT_EQ(diff(root / "left", root / "right"), "");

  write_file(work / "a.txt", "one\n2\n");
  write_file(work / "space name.txt", "y\n");
  file(work / "new.txt", "fresh\n");
  link(root / "right" / "new.txt", work / "new.txt");
  file(root / "left" / "gone.txt", "old\n");
  EXPECT_EQ(diff(root / "left", root / "right"),
            "diff --git a/a.txt b/a.txt\n"
            "index " + hash("one\ntwo\n") + ".." + hash("one\n2\n") + " 100644\n"
            "--- a/a.txt\n"
            "+++ b/a.txt\n"
            "@@ -1,2 +1,2 @@\n"
            " one\n"
            "-two\n"
            "+2\n"
            "diff --git a/gone.txt b/gone.txt\n"
            "deleted file mode 100644\n"
            "index " + hash("old\n") + "..0000000\n"
            "--- a/gone.txt\n"
            "+++ /dev/null\n"
            "@@ -1 +0,0 @@\n"
            "-old\n"
            "diff --git a/new.txt b/new.txt\n"
            "new file mode 100644\n"
            "index 0000000.." + hash("fresh\n") + "\n"
            "--- /dev/null\n"
            "+++ b/new.txt\n"
            "@@ -0,0 +1 @@\n"
            "+fresh\n"
            "diff --git a/space name.txt b/space name.txt\n"
            "index " + hash("x\n") + ".." + hash("y\n") + " 100644\n"
            "--- a/space name.txt\t\n"
            "+++ b/space name.txt\t\n"
            "@@ -1 +1 @@\n"
            "-x\n"
            "+y\n");
}

// These links cannot all be followed, yet the comparison must finish. A link back into the walked
// folder must not repeat that folder, and links to nothing or to themselves show as new links
// (mode 120000).
TEST_F(LinkedDiff, folders_with_links_that_cannot_be_followed_still_end) {
  file(root / "left" / "a.txt", "a\n");
  file(root / "right" / "a.txt", "b\n");
  link(root / "right" / "loop", root / "right");              // back into the walked folder
  link(root / "right" / "dangling", root / "nowhere");         // points at nothing
  link(root / "right" / "cycle", root / "right" / "cycle");   // a link to itself
  link(root / "right" / "outside", root / "elsewhere" / "c.txt");
  file(root / "elsewhere" / "c.txt", "outside\n");
  const std::string answer = diff(root / "left", root / "right");
  // The file outside the folder is read through its link; what points at nothing shows as a link;
  // the folder the loop leads back to is compared once.
  EXPECT_NE(answer.find("+++ b/outside\n@@ -0,0 +1 @@\n+outside\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("diff --git a/dangling b/dangling\nnew file mode 120000\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("loop"), std::string::npos) << answer;
  EXPECT_NE(answer.find("diff --git a/cycle b/cycle\nnew file mode 120000\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+b\n"), std::string::npos) << answer;
}

// A link to a folder is walked as that folder. A file given against a folder is compared with that
// folder's entry of the same name, here a link that is then followed to its file.
TEST_F(LinkedDiff, a_link_to_a_folder_or_a_folder_entry_that_is_a_link_is_followed) {
  file(root / "left" / "x.txt", "1\n");
  file(root / "real" / "x.txt", "2\n");
  link(home / "dir", root / "real");
  const std::string folders = diff(root / "left", home / "dir");
  EXPECT_NE(folders.find("diff --git a/x.txt b/x.txt\n"), std::string::npos) << folders;
  EXPECT_NE(folders.find("-1\n+2\n"), std::string::npos) << folders;
  // A file against a folder is compared with the folder's entry of its name.
  file(root / "links" / "target.txt", "3\n");
  link(root / "in" / "x.txt", root / "links" / "target.txt");
  const std::string entry = diff(root / "left" / "x.txt", root / "in");
  EXPECT_NE(entry.find("-1\n+3\n"), std::string::npos) << entry;
}

// The first pair that fails ends the whole comparison with that pair's error text. A left folder
// that does not exist is also an error.
TEST_F(LinkedDiff, a_failing_file_pair_ends_the_folder_comparison_with_its_error) {
  file(root / "left" / "a.txt", "a\n");
  file(root / "right" / "a.txt", "b\n");
  const auto answer = diff_folders((root / "left").string(), (root / "right").string(),
                                   [](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
                                     return std::unexpected("fatal: boom\n");
                                   });
  EXPECT_EQ(answer, std::unexpected(std::string("fatal: boom\n")));
  EXPECT_FALSE(diff_folders((root / "missing").string(), (root / "right").string(), nullptr));
}

// The folder pairs of two folders that one git run over them would not show, or not show right.
TEST_F(LinkedDiff, every_pair_of_two_folders_shows_with_git_headers_and_an_entry_git_cannot_read_says_why) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& left, const fs::path& right)> make;
    std::function<std::string()> expected;
  };
  // 45 levels of 99 letters, each followed by a slash, plus "f.txt": 45 × 100 + 5 = 4505 bytes,
  // more than Linux's 4096-byte PATH_MAX.
  const std::string deep_rel = [] {
    std::string rel;
    for (int i = 0; i < 45; ++i) rel += std::string(99, 'd' + i % 3) + "/";
    return rel + "f.txt";
  }();
  // Each level l0 to l21 holds links a and b to the next level, so l22 can be reached by 2^22
  // roads. The expected answer names it only once, through a at every level.
  const int farm_levels = 22;
  const std::string farm_rel = [&] {
    std::string rel = "l0/";
    for (int i = 0; i < farm_levels; ++i) rel += "a/";
    return rel + "f.txt";
  }();
  const Case cases[] = {
      {"a named pipe against a file",
       [](const fs::path& l, const fs::path& r) {
         // A named pipe could block a reader, so it gets a header and a "Not compared" line naming
         // its kind, and the next pair is still compared.
         ASSERT_EQ(::mkfifo((l / "pipe").c_str(), 0644), 0);
         write_file(r / "pipe", "x\n");
         write_file(l / "z.txt", "1\n");
         write_file(r / "z.txt", "2\n");
       },
       [&] {
         return "diff --git a/pipe b/pipe\n"
                "Not compared: the left side is a named pipe\n"
                "diff --git a/z.txt b/z.txt\n"
                "index " + hash("1\n") + ".." + hash("2\n") + " 100644\n"
                "--- a/z.txt\n+++ b/z.txt\n@@ -1 +1 @@\n-1\n+2\n";
       }},
      {"a socket on one side",
       [](const fs::path&, const fs::path& r) {
         // Binding makes the socket file. Closing the socket leaves the file for the walk to find.
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un at{};
         at.sun_family = AF_UNIX;
         std::snprintf(at.sun_path, sizeof at.sun_path, "%s", (r / "app.sock").c_str());
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
         ::close(s);
       },
       [] { return std::string("diff --git a/app.sock b/app.sock\nNot compared: the right side is a socket\n"); }},
      {"a dangling link against a file",
       [](const fs::path& l, const fs::path& r) {
         // A file on the left against a dangling link on the right gives two entries under one
         // name: the file deleted, then a new link whose content is its target text with no final
         // newline.
         write_file(l / "dang", "z\n");
         fs::create_symlink("nowhere", r / "dang");
       },
       [&] {
         return "diff --git a/dang b/dang\n"
                "deleted file mode 100644\n"
                "index " + hash("z\n") + "..0000000\n"
                "--- a/dang\n+++ /dev/null\n@@ -1 +0,0 @@\n-z\n"
                "diff --git a/dang b/dang\n"
                "new file mode 120000\n"
                "index 0000000.." + hash("nowhere") + "\n"
                "--- /dev/null\n+++ b/dang\n@@ -0,0 +1 @@\n+nowhere\n\\ No newline at end of file\n";
       }},
      {"a change of mode alone, and with new content",
       [](const fs::path& l, const fs::path& r) {
         // A change of mode alone gives only the old and new mode lines. With new content too, the
         // index line carries no mode.
         for (const char* name : {"run.sh", "tool.sh"}) write_file(l / name, "echo\n");
         write_file(r / "run.sh", "echo\n");
         write_file(r / "tool.sh", "echo 2\n");
         for (const char* name : {"run.sh", "tool.sh"}) fs::permissions(r / name, fs::perms(0755));
       },
       [&] {
         return "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n"
                "diff --git a/tool.sh b/tool.sh\nold mode 100644\nnew mode 100755\n"
                "index " + hash("echo\n") + ".." + hash("echo 2\n") + "\n"
                "--- a/tool.sh\n+++ b/tool.sh\n@@ -1 +1 @@\n-echo\n+echo 2\n";
       }},
      {"names git quotes, and an empty file on one side",
       [](const fs::path&, const fs::path& r) {
         // Names with a newline or a quote are written in quotes with backslash escapes. The empty
         // new file gets a header and index line but no hunk.
         write_file(r / "new\nline", "n\n");
         write_file(r / "quote\"s.txt", "");
       },
       [&] {
         return "diff --git \"a/new\\nline\" \"b/new\\nline\"\n"
                "new file mode 100644\n"
                "index 0000000.." + hash("n\n") + "\n"
                "--- /dev/null\n+++ \"b/new\\nline\"\n@@ -0,0 +1 @@\n+n\n"
                "diff --git \"a/quote\\\"s.txt\" \"b/quote\\\"s.txt\"\n"
                "new file mode 100644\n"
                "index 0000000..e69de29\n";
       }},
      {"names that are not UTF-8",
       [](const fs::path& l, const fs::path& r) {
         // Git writes each byte that is not UTF-8 as a backslash octal escape inside quotes.
         // Entries come in byte order, so caf\350 comes before caf\351.
         write_file(l / "caf\xe9", "1\n");
         write_file(r / "caf\xe9", "2\n");
         write_file(r / "caf\xe8", "3\n");
       },
       [&] {
         return "diff --git \"a/caf\\350\" \"b/caf\\350\"\n"
                "new file mode 100644\n"
                "index 0000000.." + hash("3\n") + "\n"
                "--- /dev/null\n+++ \"b/caf\\350\"\n@@ -0,0 +1 @@\n+3\n"
                "diff --git \"a/caf\\351\" \"b/caf\\351\"\n"
                "index " + hash("1\n") + ".." + hash("2\n") + " 100644\n"
                "--- \"a/caf\\351\"\n+++ \"b/caf\\351\"\n@@ -1 +1 @@\n-1\n+2\n";
       }},
      {"a tree deeper than the longest path",
       [&](const fs::path& l, const fs::path& r) {
         make_deep(l, deep_rel, "1\n");
         make_deep(r, deep_rel, "2\n");
       },
       [&] {
         return "diff --git a/" + deep_rel + " b/" + deep_rel + "\n"
                "index " + hash("1\n") + ".." + hash("2\n") + " 100644\n"
                "--- a/" + deep_rel + "\n+++ b/" + deep_rel + "\n@@ -1 +1 @@\n-1\n+2\n";
       }},
      {"links that reach each folder by two roads",
       [&](const fs::path& l, const fs::path& r) {
         for (const fs::path& side : {l, r}) {
           for (int i = 0; i <= farm_levels; ++i) {
             const fs::path level = side / ("l" + std::to_string(i));
             fs::create_directories(level);
             if (i == farm_levels) continue;
             for (const char* road : {"a", "b"}) fs::create_symlink("../l" + std::to_string(i + 1), level / road);
           }
         }
         write_file(l / ("l" + std::to_string(farm_levels)) / "f.txt", "1\n");
         write_file(r / ("l" + std::to_string(farm_levels)) / "f.txt", "2\n");
       },
       [&] {
         return "diff --git a/" + farm_rel + " b/" + farm_rel + "\n"
                "index " + hash("1\n") + ".." + hash("2\n") + " 100644\n"
                "--- a/" + farm_rel + "\n+++ b/" + farm_rel + "\n@@ -1 +1 @@\n-1\n+2\n";
       }},
  };
  // Each case gets fresh l<n> and r<n> folders, so no case sees another's entries.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path left = root / ("l" + std::to_string(n)), right = root / ("r" + std::to_string(n));
    ++n;
    fs::create_directories(left);
    fs::create_directories(right);
    c.make(left, right);
    EXPECT_EQ(diff(left, right), c.expected());
    // The deep tree must be taken down here, because the fixture's removal of its folder cannot
    // reach it. For other cases these calls do nothing.
    remove_deep(left, deep_rel);
    remove_deep(right, deep_rel);
  }
}

TEST_F(LinkedDiff, a_file_or_folder_the_user_may_not_read_says_so_and_the_rest_is_compared) {
  // The root user can read every file, which would leave nothing unreadable to test.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  file(root / "left" / "secret.txt", "1\n");
  file(root / "right" / "secret.txt", "2\n");
  file(root / "left" / "locked" / "x.txt", "1\n");
  file(root / "right" / "locked" / "x.txt", "2\n");
  file(root / "left" / "z.txt", "1\n");
  file(root / "right" / "z.txt", "2\n");
  // Listed, but what each entry is cannot be told: neither side's entries show as added or removed.
  for (const char* side : {"left", "right"}) {
    file(root / side / "listed" / "f", "1\n");
    file(root / side / "listed" / "sub" / "g", "1\n");
  }
  // The left file cannot be read and the right "locked" folder cannot be opened. "listed" can be
  // read but not searched, so its names are known but not what each entry is. Each of these gives
  // a "Not compared" line with the system's error, in name order among the other entries.
  fs::permissions(root / "left" / "secret.txt", fs::perms::none);
  fs::permissions(root / "right" / "locked", fs::perms::none);
  fs::permissions(root / "right" / "listed", fs::perms::owner_read);
  const std::string answer = diff(root / "left", root / "right");
  // Full rights come back before the checks, so the fixture can remove the folders whatever the
  // outcome.
  fs::permissions(root / "right" / "locked", fs::perms::owner_all);
  fs::permissions(root / "right" / "listed", fs::perms::owner_all);
  EXPECT_EQ(answer,
            "diff --git a/listed/f b/listed/f\n"
            "Not compared: the right side cannot be read: Permission denied (os error 13)\n"
            "diff --git a/listed/sub b/listed/sub\n"
            "Not compared: the right side cannot be read: Permission denied (os error 13)\n"
            "diff --git a/locked b/locked\n"
            "Not compared: the right side cannot be read: Permission denied (os error 13)\n"
            "diff --git a/secret.txt b/secret.txt\n"
            "Not compared: the left side cannot be read: Permission denied (os error 13)\n"
            "diff --git a/z.txt b/z.txt\n"
            "index " + hash("1\n") + ".." + hash("2\n") + " 100644\n"
            "--- a/z.txt\n+++ b/z.txt\n@@ -1 +1 @@\n-1\n+2\n");
}

// A second thread keeps deleting and rewriting the right-side files while ten comparisons run. No
// run may fail, and every name must still have its header.
TEST_F(LinkedDiff, files_that_vanish_during_the_walk_never_end_the_comparison) {
  for (int i = 0; i < 200; ++i) {
    file(root / "left" / ("f" + std::to_string(i)), "1\n");
    file(root / "right" / ("f" + std::to_string(i)), "2\n");
  }
  std::atomic<bool> done = false;
  std::thread churn([&] {
    for (int i = 0; !done; i = (i + 1) % 200) {
      const fs::path at = root / "right" / ("f" + std::to_string(i));
      std::error_code ignored;
      fs::remove(at, ignored);
      write_file(at, "2\n");
    }
  });
  for (int run = 0; run < 10; ++run) {
    const auto answer = run_git_diff((root / "left").string(), (root / "right").string(), false);
    ASSERT_TRUE(answer) << answer.error();
    // Each pair is either compared or says why not.
    for (int i = 0; i < 200; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::size_t at = answer->find("diff --git a/" + name + " b/" + name + "\n");
      ASSERT_NE(at, std::string::npos) << name;
      // The text after the header begins at its length: 13 for "diff --git a/", 3 for " b/", 1 for
      // the newline, plus the name twice. For "f7" that is 17 + 4 = 21.
      const std::string_view rest = std::string_view(*answer).substr(at + 17 + 2 * name.size());
      EXPECT_TRUE(rest.starts_with("index ") || rest.starts_with("new file") || rest.starts_with("deleted file") ||
                  rest.starts_with("Not compared: the right side cannot be read: No such file or directory"))
          << rest.substr(0, 80);
    }
  }
  done = true;
  churn.join();
}

TEST_F(LinkedDiff, many_changed_pairs_take_one_git_run_and_leave_no_temporary_files) {
  add_standin("git", "#!/bin/sh\necho run >> '" + (root / "runs").string() + "'\nexec '" + real_git.string() + "' \"$@\"\n");
  use_standins_before_system();
  // One hash-object run for all files. The first line is the left side's "1\n" hash, which every
  // left file shares, and the lines after it are the right files' hashes in order.
  std::vector<std::string> hash_args = {"hash-object", (root / "left" / "sub" / "f000").string()};
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    file(root / "left" / "sub" / name, "1\n");
    file(root / "right" / "sub" / name, std::to_string(i) + "\n");
    hash_args.push_back((root / "right" / "sub" / name).string());
  }
  // One git run for all the hashes: the stand-in counts the comparison's runs only.
  std::istringstream hashes(git(hash_args).stdout_bytes);
  std::string one, each;
  std::getline(hashes, one);
  std::string expected;
  for (int i = 0; std::getline(hashes, each); ++i) {
    // f001 holds "1\n" on both sides, so it is equal and has no entry.
    if (i == 1) continue;
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    expected += std::string("diff --git a/sub/") + name + " b/sub/" + name + "\nindex " + one.substr(0, 7) + ".." +
                each.substr(0, 7) + " 100644\n--- a/sub/" + name + "\n+++ b/sub/" + name + "\n@@ -1 +1 @@\n-1\n+" +
                std::to_string(i) + "\n";
  }
  file(root / "left" / "x.sh", "echo\n");
  file(root / "right" / "x.sh", "echo\n");
  fs::permissions(root / "right" / "x.sh", fs::perms(0755));
  // The executable bit alone yields mode lines and no hunk.
  expected += "diff --git a/x.sh b/x.sh\nold mode 100644\nnew mode 100755\n";
  // A temporary folder on the files' own file system takes hard links; one on another, copies.
  std::vector<fs::path> temps = {root / "temp"};
  struct stat here {}, shm {};
  // When /dev/shm lies on another device, hard links into it are impossible, so a second temporary
  // folder there tests the copying path too.
  if (::stat(root.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
    temps.push_back(make_temp_dir_in("/dev/shm"));
  }
  for (const fs::path& temp : temps) {
    SCOPED_TRACE(temp);
    fs::create_directories(temp);
    // The comparison takes its temporary files from TMPDIR, so the folder must be empty again once
    // it ends.
    env.set("TMPDIR", temp.string());
    fs::remove(root / "runs");
    EXPECT_EQ(diff(root / "left", root / "right"), expected);
    // Exactly one line: all 299 changed pairs and the mode change were handled by one git run.
    EXPECT_EQ(read_file(root / "runs"), "run\n");
    EXPECT_TRUE(fs::is_empty(temp));
  }
  // The /dev/shm folder lies outside root, so the fixture's cleanup would not remove it.
  if (temps.size() > 1) fs::remove_all(temps.back());
}

// The stop descriptor is readable before the call starts.
TEST_F(LinkedDiff, a_withdrawn_folder_comparison_ends_before_its_next_entry) {
  const fs::path temp = root / "temp";
  fs::create_directories(temp);
  env.set("TMPDIR", temp.string());
  for (int i = 0; i < 100; ++i) {
    file(root / "left" / ("f" + std::to_string(i)), "1\n");
    file(root / "right" / ("f" + std::to_string(i)), "2\n");
  }
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  // With a byte already in the pipe, the comparison must see the stop before its first entry: no
  // pair is compared, the answer is an error, and nothing is left in TMPDIR.
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  int runs = 0;
  const auto answer = diff_folders((root / "left").string(), (root / "right").string(),
                                   [&](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
                                     ++runs;
                                     return "";
                                   },
                                   stop[0]);
  ::close(stop[0]);
  ::close(stop[1]);
  EXPECT_FALSE(answer);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace

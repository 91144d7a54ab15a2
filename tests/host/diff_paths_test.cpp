#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "lib/git_diff.hpp"
#include "lib/diff_paths.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

// Real git on links and folders of links, as a home's dotfiles and `git difftool -d` hand them over.
class LinkedDiff : public BridgeTest {
 protected:
  std::string diff(const fs::path& left, const fs::path& right) {
    const auto answer = run_git_diff(left.string(), right.string(), false);
    if (!answer) ADD_FAILURE() << answer.error();
    return answer.value_or("");
  }
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  std::string hash(std::string_view text) {
    const fs::path scratch = root / "hash-scratch";
    write_file(scratch, text);
    return git({"hash-object", scratch.string()}).stdout_bytes.substr(0, 7);
  }
  void file(const fs::path& at, std::string_view text) {
    fs::create_directories(at.parent_path());
    write_file(at, text);
  }
};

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

}  // namespace

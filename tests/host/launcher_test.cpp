#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "lib/git_integration.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

// Stands in for the program: after a pause it records its arguments and reads the two compared
// files, as the real window would; it may also save the merged file (argument 8). It lets go of the
// outputs it inherited, or reading them to their end would wait for it whatever the launcher does.
// STANDIN_SAVE, when set at all (empty too), is saved as the merged file.
constexpr std::string_view STANDIN_PELLIVAR = R"(#!/bin/sh
exec >/dev/null 2>&1
sleep "${STANDIN_DELAY:-0}"
printf '%s\n' "$@" > "$STANDIN_RECORD.args"
cat "$2" > "$STANDIN_RECORD.local" 2>/dev/null || echo unreadable > "$STANDIN_RECORD.local"
cat "$4" > "$STANDIN_RECORD.remote" 2>/dev/null || echo unreadable > "$STANDIN_RECORD.remote"
if [ -n "$STANDIN_RESOLVE" ]; then printf '%s' "$STANDIN_RESOLVE" > "$8"; fi
if [ -n "${STANDIN_SAVE+set}" ]; then printf '%s' "$STANDIN_SAVE" > "$8"; fi
exit "${STANDIN_STATUS:-0}"
)";

// Exact text the launcher must write to standard error for any path count other than two or four.
const std::string USAGE = "Usage: pellivar-git LOCAL REMOTE [BASE MERGED]\n";

class SlowLauncher : public BridgeTest {
 protected:
  // The base SetUp runs before anything here uses root or env.
  void SetUp() override {
    BridgeTest::SetUp();
    script = root / "pellivar-git";
    write_script(script, LAUNCHER_SCRIPT);
    repo = root / "repo";
    fs::create_directories(repo);
    record = (root / "record").string();
    add_standin("pellivar", STANDIN_PELLIVAR);
    use_standins_before_system();
    env.set("STANDIN_RECORD", record);
  }

  // env -C runs bash on the launcher with repo as the working directory, so relative paths resolve
  // against repo. This throws only when env itself cannot start; a failing launcher comes back as
  // a nonzero status.
  ProcessOutput launch(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"-C", repo.string(), "bash", script.string()};
    args.insert(args.end(), paths.begin(), paths.end());
    auto output = run_process("env", args);
    if (!output) throw std::runtime_error("env could not be started");
    return *output;
  }

  // Reads one record by suffix: for example, recorded(".args") reads <record>.args. Callers read
  // only after launch has returned, which is how these checks show that the launcher waited.
  std::string recorded(const char* what) { return read_file(record + what); }

  fs::path script, repo;
  std::string record;
};

// a.txt is relative and gains the repo prefix, while b.txt lies outside repo and is passed already
// absolute, so it is recorded as given.
TEST_F(SlowLauncher, two_paths_start_the_program_with_absolute_paths_and_wait_for_it) {
  write_file(repo / "a.txt", "left\n");
  write_file(root / "b.txt", "right\n");
  env.set("STANDIN_DELAY", "0.3");
  env.set("STANDIN_STATUS", "3");
  const ProcessOutput output = launch({"a.txt", (root / "b.txt").string()});
  EXPECT_EQ(output.status, 0);
  EXPECT_EQ(output.stderr_bytes, "");
  // The program had read both files by the time the launcher returned.
  EXPECT_EQ(recorded(".args"), "--local\n" + (repo / "a.txt").string() + "\n--remote\n" + (root / "b.txt").string() + "\n");
  EXPECT_EQ(recorded(".local"), "left\n");
  EXPECT_EQ(recorded(".remote"), "right\n");
}

// No normalisation happens: ./a.txt becomes <repo>/./a.txt and ../x/b.txt keeps its "..". Neither
// file has to exist for the launch to succeed.
TEST_F(SlowLauncher, relative_paths_are_joined_to_the_folder_unchanged) {
  const ProcessOutput output = launch({"./a.txt", "../x/b.txt"});
  EXPECT_EQ(output.status, 0);
  EXPECT_EQ(recorded(".args"), "--local\n" + repo.string() + "/./a.txt\n--remote\n" + repo.string() + "/../x/b.txt\n");
}

TEST_F(SlowLauncher, four_paths_pass_all_four_flags) {
  const ProcessOutput output = launch({"l", "/abs/r", "b", "m"});
  EXPECT_EQ(output.status, 0);
  const std::string r = repo.string();
  EXPECT_EQ(recorded(".args"), "--local\n" + r + "/l\n--remote\n/abs/r\n--base\n" + r + "/b\n--merged\n" + r + "/m\n");
}

TEST_F(SlowLauncher, any_other_count_prints_the_usage_and_fails) {
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}}) {
    SCOPED_TRACE(paths.size());
    const ProcessOutput output = launch(paths);
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.stderr_bytes, USAGE);
    EXPECT_EQ(output.stdout_bytes, "");
    EXPECT_FALSE(fs::exists(record + ".args"));
  }
}

// Each row: the merged file as the window opens, what the program saves over it (nothing when
// null), and the launcher's status. The file's name holds spaces.
TEST_F(SlowLauncher, a_merge_fails_while_a_line_starts_with_a_conflict_marker_or_nothing_was_saved) {
  // A seven-sign conflict block, used as the starting file in most rows.
  const std::string conflict = "<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> b\n";
  struct Case {
    const char* name;
    std::string start;
    std::optional<std::string> saved;
    int status;
  } cases[] = {
      {"marker on the first line", "x\n" + conflict, conflict, 1},
      {"marker on a later line", conflict, "ok\n<<<<<<< ours\n", 1},
      {"resolved", conflict, "mine\ntheirs\n", 0},
      {"seven signs without the space", conflict, "<<<<<<<HEAD\n", 0},
      {"marker not at the start of its line", conflict, "  <<<<<<< HEAD\nx <<<<<<< y\n", 0},
      {"six signs and a space", conflict, "<<<<<< HEAD\n", 0},
      // A conflict-marker-size attribute makes git write longer markers.
      {"nine signs, saved", conflict, "<<<<<<<<< HEAD\nmine\n=========\ntheirs\n>>>>>>>>> b\n", 1},
      {"twelve signs, saved", conflict, "a\n<<<<<<<<<<<< HEAD\nmine\n============\ntheirs\n>>>>>>>>>>>> b\n", 1},
      {"nine signs without the space", conflict, "<<<<<<<<<HEAD\n", 0},
      {"nine signs not at the start of its line", conflict, " <<<<<<<<< HEAD\n", 0},
      // Nothing saved: git's own test for a tool it does not trust.
      {"unsaved conflict", conflict, std::nullopt, 1},
      {"unsaved, five signs", "<<<<< HEAD\nmine\n=====\ntheirs\n>>>>> b\n", std::nullopt, 1},
      {"unsaved, binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), std::nullopt, 1},
      {"unsaved, no markers", "mine\ntheirs\n", std::nullopt, 1},
      {"unsaved, empty", "", std::nullopt, 1},
      {"saved as it was", "mine\ntheirs\n", "mine\ntheirs\n", 1},
      {"saved, one byte more", "mine\ntheirs\n", "mine\ntheirs\n\n", 0},
      {"saved empty", conflict, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(repo / "merged file.txt", c.start);
    if (c.saved) env.set("STANDIN_SAVE", *c.saved);
    else env.unset("STANDIN_SAVE");
    // "saved as it was" gives 1 while "saved, one byte more" gives 0, so writing back identical
    // bytes counts as unsaved. Saved text fails when a line starts with seven or more < signs and
    // a space, as the nine- and twelve-sign rows show. Six signs, a missing space, or leading text
    // all pass.
    EXPECT_EQ(launch({"l", "r", "b", "merged file.txt"}).status, c.status);
    // Whatever the status, the file is left as the program left it: the saved text, or the
    // starting text when nothing was saved.
    EXPECT_EQ(read_file(repo / "merged file.txt"), c.saved.value_or(c.start));
  }
}

TEST_F(SlowLauncher, a_merge_is_judged_after_the_program_ends) {
  write_file(repo / "merged.txt", "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> x\n");
  env.set("STANDIN_DELAY", "0.3");
  env.set("STANDIN_RESOLVE", "a\nb\n");
  env.set("STANDIN_STATUS", "9");
  EXPECT_EQ(launch({"l", "r", "b", "merged.txt"}).status, 0);
  EXPECT_EQ(read_file(repo / "merged.txt"), "a\nb\n");
}

// A missing merged file, or a folder in its place, gives status 0 with no error text.
TEST_F(SlowLauncher, a_merged_file_that_cannot_be_read_counts_as_resolved) {
  fs::create_directory(repo / "folder");
  for (const char* merged : {"missing.txt", "folder"}) {
    SCOPED_TRACE(merged);
    const ProcessOutput output = launch({"l", "r", "b", merged});
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.stderr_bytes, "");
  }
  // Missing when the window opened, saved before it closed.
  env.set("STANDIN_SAVE", "made\n");
  EXPECT_EQ(launch({"l", "r", "b", "new.txt"}).status, 0);
  EXPECT_EQ(read_file(repo / "new.txt"), "made\n");
}

// Nothing saves the file then, so the merge fails whatever the file holds.
TEST_F(SlowLauncher, without_the_program_the_merge_fails) {
  fs::remove(standins / "pellivar");
  env.set("PATH", standins.string() + ":/usr/bin:/bin");
  for (const char* merged : {"<<<<<<< HEAD\n", "done\n"}) {
    SCOPED_TRACE(merged);
    write_file(repo / "merged.txt", merged);
    EXPECT_EQ(launch({"l", "r", "b", "merged.txt"}).status, 1);
  }
}

// git difftool and git mergetool through the installed integration, with real git.
class SlowGitTools : public SlowLauncher {
 protected:
  // Prepends -C repo and a user name and email to each call, so commits work without a global
  // identity. repo is read at call time, so reassigning it redirects later calls.
  ProcessOutput git_in_repo(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string(), "-c", "user.name=Test", "-c", "user.email=test@example.org"});
    return git(args);
  }
  // Writes, stages and commits one file, a.txt unless another file is named.
  void commit(const std::string& text, const std::string& message, const std::string& file = "a.txt") {
    write_file(repo / file, text);
    ASSERT_EQ(git_in_repo({"add", file}).status, 0);
    ASSERT_EQ(git_in_repo({"commit", "-q", "-m", message}).status, 0);
  }
  // Creates a main branch with two commits of a.txt, "first" then "second", which the difftool
  // tests compare through HEAD~1.
  void make_repo() {
    ASSERT_EQ(git_in_repo({"init", "-q", "-b", "main"}).status, 0);
    commit("first\n", "first");
    commit("second\n", "second");
  }
};

// run_git_setup installs the integration before difftool runs. The 0.5 s delay checks that git's
// temporary copy of the HEAD~1 version is still readable, so the launcher must have held git until
// the program ended.
TEST_F(SlowGitTools, difftool_against_a_commit_lets_the_program_read_gits_temporary_copy) {
  ASSERT_TRUE(run_git_setup());
  make_repo();
  env.set("STANDIN_DELAY", "0.5");
  const ProcessOutput output = git_in_repo({"difftool", "HEAD~1", "--", "a.txt"});
  EXPECT_EQ(output.status, 0) << output.stderr_bytes;
  EXPECT_EQ(recorded(".local"), "first\n");
  EXPECT_EQ(recorded(".remote"), "second\n");
}

// A file's conflict-marker-size attribute makes git write markers longer or shorter than seven, and a
// binary file gets none; git trusts the launcher's status, so a file the window closed on unsaved, or
// with markers left in place, must stay unmerged.
TEST_F(SlowGitTools, mergetool_keeps_a_file_unmerged_unless_it_was_saved_without_markers) {
  ASSERT_TRUE(run_git_setup());
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::string kind;  // a marker size, or "binary"
    bool saved;
  } cases[] = {{"7", false}, {"7", true}, {"9", false}, {"9", true}, {"12", false}, {"12", true},
               {"5", false}, {"5", true}, {"binary", false}, {"binary", true}};
  // Each case gets its own repo folder named after it, set before make_repo, so no merge state
  // carries over between cases.
  for (const auto& c : cases) {
    const std::string name = c.kind + (c.saved ? "-saved" : "-unsaved");
    SCOPED_TRACE(name);
    const bool binary = c.kind == "binary";
    const std::string file = binary ? "b.bin" : "a.txt";
    repo = root / ("repo-" + name);
    fs::create_directories(repo);
    make_repo();
    // For binary, main gains a third commit and other branches from HEAD, so each side changes the
    // file to the png bytes plus its own suffix. For text, other branches from HEAD~2, the "first"
    // commit, so "other\n" conflicts with main's "second\n" while the attributes from main apply.
    if (binary) {
      commit(png + "base", "binary", file);
    } else {
      write_file(repo / ".gitattributes", "a.txt conflict-marker-size=" + c.kind + "\n");
      ASSERT_EQ(git_in_repo({"add", ".gitattributes"}).status, 0);
      ASSERT_EQ(git_in_repo({"commit", "-q", "-m", "attributes"}).status, 0);
    }
    ASSERT_EQ(git_in_repo({"checkout", "-q", "-b", "other", binary ? "HEAD" : "HEAD~2"}).status, 0);
    commit(binary ? png + "other" : "other\n", "other", binary ? file : "a.txt");
    ASSERT_EQ(git_in_repo({"checkout", "-q", "main"}).status, 0);
    if (binary) commit(png + "main", "main", file);
    // The merge must fail so that the file is left unmerged for mergetool.
    ASSERT_NE(git_in_repo({"merge", "-q", "other"}).status, 0);
    const std::string conflicted = read_file(repo / file);
    // git leaves the binary file as main's version with no markers. The text file must open with
    // exactly the configured number of < signs and a space: size 9, for example, checks that the
    // first 10 characters are nine < and a space.
    if (binary) ASSERT_EQ(conflicted, png + "main");
    else ASSERT_EQ(conflicted.substr(0, std::stoi(c.kind) + 1), std::string(std::stoi(c.kind), '<') + " ");

    if (c.saved) env.set("STANDIN_RESOLVE", "merged by hand\n");
    else env.unset("STANDIN_RESOLVE");
    const ProcessOutput merge = git_in_repo({"mergetool", "--", file});
    // A saved case ends with status 0, the hand-written text, no unmerged path and a staged change
    // ("M  "). An unsaved case keeps git's conflicted file and status 1, and the path stays listed
    // as unmerged ("UU ").
    EXPECT_EQ(merge.status, c.saved ? 0 : 1) << merge.stderr_bytes;
    EXPECT_EQ(read_file(repo / file), c.saved ? "merged by hand\n" : conflicted);
    EXPECT_EQ(git_in_repo({"diff", "--name-only", "--diff-filter=U"}).stdout_bytes, c.saved ? "" : file + "\n");
    EXPECT_EQ(git_in_repo({"status", "--porcelain", "--", file}).stdout_bytes.substr(0, 3), c.saved ? "M  " : "UU ");
  }
}

// HOME is set before run_git_setup, so the launcher is installed under this folder at
// .local/bin/pellivar-git, as the expected value shows.
TEST_F(SlowGitTools, a_home_folder_with_shell_characters_still_works) {
  const fs::path odd_home = root / "my home $(false) 'q'";
  fs::create_directories(odd_home);
  env.set("HOME", odd_home.string());
  ASSERT_TRUE(run_git_setup());
  // The launcher path is wrapped in single quotes, and each inner quote is written as '\'' (close,
  // escaped quote, reopen). The shell then neither splits the path at spaces nor runs $(false).
  const std::string quoted = "'" + root.string() + "/my home $(false) '\\''q'\\''/.local/bin/pellivar-git'";
  EXPECT_EQ(global_value("difftool.pellivar.cmd"), quoted + " \"$LOCAL\" \"$REMOTE\"");
  EXPECT_EQ(global_value("mergetool.pellivar.cmd"), quoted + " \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"");

  make_repo();
  const ProcessOutput diff = git_in_repo({"difftool", "HEAD~1", "HEAD", "--", "a.txt"});
  EXPECT_EQ(diff.status, 0) << diff.stderr_bytes;
  EXPECT_EQ(recorded(".local"), "first\n");
  EXPECT_EQ(recorded(".remote"), "second\n");

  // A conflict that the program resolves: git trusts the launcher's status and marks it resolved.
  ASSERT_EQ(git_in_repo({"checkout", "-q", "-b", "other", "HEAD~1"}).status, 0);
  commit("other\n", "other");
  ASSERT_EQ(git_in_repo({"checkout", "-q", "main"}).status, 0);
  ASSERT_NE(git_in_repo({"merge", "-q", "other"}).status, 0);
  env.set("STANDIN_RESOLVE", "merged by hand\n");
  // With no path given, mergetool walks every unmerged file, and here that is only a.txt.
  const ProcessOutput merge = git_in_repo({"mergetool"});
  EXPECT_EQ(merge.status, 0) << merge.stderr_bytes;
  EXPECT_EQ(read_file(repo / "a.txt"), "merged by hand\n");
  EXPECT_EQ(git_in_repo({"diff", "--name-only", "--diff-filter=U"}).stdout_bytes, "");
  EXPECT_FALSE(fs::exists(repo / "a.txt.orig"));
}

}  // namespace

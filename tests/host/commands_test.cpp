#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "bridge_fixture.hpp"
#include "lib/commands.hpp"
#include "lib/launch_args.hpp"
#include "lib/launch_diff.hpp"

using namespace pellivar;
using namespace pellivar::test;
using json = nlohmann::json;
using namespace std::string_literals;

namespace {

// Started again as a child by a test below: prints what get_launch_args answers and leaves before
// the tests run.
const bool launch_args_child = [] {
  // Only the child run sets this variable, so in the ordinary test run the lambda returns false
  // and the tests go ahead.
  if (std::getenv("PELLIVAR_PRINT_LAUNCH_ARGS") == nullptr) return false;
  LaunchDiff none;
  // An empty LaunchDiff is enough here, since only the argument list is asked for.
  const auto answer = dispatch_command("get_launch_args", json::object(), none);
  // Prints the JSON answer, or "failed" when the call was declined or erred. std::_Exit ends the
  // child without running static destructors or the tests, so its standard output holds only this
  // text, which the parent compares exactly.
  std::cout << (answer && *answer ? answer->value().dump() : "failed") << std::flush;
  std::_Exit(0);
}();

// The error every run_git_diff call gives once its arguments pass and git cannot be found. Tests
// that hide git use it to tell "arguments accepted" apart from an argument error.
const std::string NO_GIT = "Failed to run git: No such file or directory (os error 2)";

// Fixture for calls that must see nothing computed ahead: every run_git_diff here runs git itself.
class CommandsTest : public BridgeTest {
 protected:
  LaunchDiff none;  // nothing computed ahead
};

// Matching is exact. Another case, a leading or trailing space, one letter more or less, another
// separator or an unrelated command all give an empty optional, meaning "not mine", rather than an
// error.
TEST_F(CommandsTest, declines_every_name_but_the_five_exact_ones) {
  for (const char* name : {"", "Run_git_diff", "RUN_GIT_DIFF", "run_git_diff ", " run_git_diff", "run_git_dif",
                           "run_git_diffs", "get_launch_args2", "check-git-status", "fs:read_text_file"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch_command(name, json::object(), none).has_value());
  }
}

// check_git_status reads no arguments. An object, null, an array, or even a key named like a field
// of its answer all give the same JSON.
TEST_F(CommandsTest, commands_without_arguments_ignore_what_the_page_sent) {
  for (const json& args : {json::object(), json(nullptr), json::array({1, 2}), json{{"installed", true}}}) {
    SCOPED_TRACE(args.dump());
    const auto answer = dispatch_command("check_git_status", args, none);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(answer->value().dump(), R"({"installed":false,"outdated":false})");
  }
}

// Arguments are checked in the fixed order leftPath, rightPath, ignoreWhitespace, and only the
// first failure is reported. With leftPath 5 and rightPath 7, only leftPath is named. Keys are
// case-sensitive ("LeftPath" counts as missing), null arguments count as missing, an extra key is
// ignored, and empty strings pass. Each error names the JSON type found.
TEST_F(CommandsTest, argument_reader_refuses_the_first_bad_key_in_table_order) {
  // With no git on PATH, a call whose arguments pass tries to run git and says so.
  use_only_standins();
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), R"(Command run_git_diff: argument "leftPath" is missing)"},
      {json(nullptr), R"(Command run_git_diff: argument "leftPath" is missing)"},
      {json{{"LeftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", false}},
       R"(Command run_git_diff: argument "leftPath" is missing)"},
      {json{{"leftPath", nullptr}, {"rightPath", "b"}, {"ignoreWhitespace", false}},
       R"(Command run_git_diff: argument "leftPath" must be a string, not null)"},
      {json{{"leftPath", 5}, {"rightPath", 7}}, R"(Command run_git_diff: argument "leftPath" must be a string, not a number)"},
      {json{{"leftPath", "a"}, {"rightPath", json::array({"b"})}},
       R"(Command run_git_diff: argument "rightPath" must be a string, not an array)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}}, R"(Command run_git_diff: argument "ignoreWhitespace" is missing)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", nullptr}},
       R"(Command run_git_diff: argument "ignoreWhitespace" must be a boolean, not null)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", 0}},
       R"(Command run_git_diff: argument "ignoreWhitespace" must be a boolean, not a number)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", "true"}},
       R"(Command run_git_diff: argument "ignoreWhitespace" must be a boolean, not a string)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", json::object()}},
       R"(Command run_git_diff: argument "ignoreWhitespace" must be a boolean, not an object)"},
      {json{{"leftPath", "a"}, {"rightPath", "b"}, {"ignoreWhitespace", true}, {"extra", 1}}, NO_GIT},
      {json{{"leftPath", ""}, {"rightPath", ""}, {"ignoreWhitespace", false}}, NO_GIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = dispatch_command("run_git_diff", c.args, none);
    // The outer optional must be present (the name was accepted) while the inner expected holds
    // the error.
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.error);
  }
}

// read_launch_args treats the file like /proc's cmdline: each NUL ends one argument. So
// "p\0\0x\0\0" gives "p", "", "x", "". Repeated flags keep their place and count, and a byte that
// is not valid UTF-8 comes back as the three bytes of the replacement character.
TEST_F(CommandsTest, launch_args_are_read_in_order_with_empty_and_repeated_ones) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;
  } cases[] = {
      {"program only", "/usr/bin/pellivar\0"s, {"/usr/bin/pellivar"}},
      {"flags and values",
       "pellivar\0--local\0/a b\0--remote\0/c\0--local\0/again\0"s,
       {"pellivar", "--local", "/a b", "--remote", "/c", "--local", "/again"}},
      {"empty arguments", "p\0\0x\0\0"s, {"p", "", "x", ""}},
      {"bytes that are not UTF-8", "p\0caf\xE9\0"s, {"p", "caf\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, so no case sees bytes left from an earlier one.
    write_file(root / "cmdline", c.bytes);
    const auto args = read_launch_args((root / "cmdline").string());
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(*args, c.args);
  }
  // A file that cannot be opened is an error carrying the system's message, not an empty list.
  const auto missing = read_launch_args((root / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A pair is returned only when both --local and --remote have a non-empty value. Flags may come in
// any order, and the first of a repeated flag wins. The word after a flag is its value even if it
// starts with "--". A trailing flag with no value, an empty value, or a non-empty --merged gives
// no pair.
TEST_F(CommandsTest, a_diff_launch_pair_is_read_as_the_page_reads_it) {
  // The page opens a diff only for these; any other pair computed ahead would go to waste.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::pair<std::string, std::string>> pair;
  } cases[] = {
      {"both sides", {"p", "--local", "/a", "--remote", "/b"}, std::pair{"/a", "/b"}},
      {"in any order", {"p", "--remote", "/b", "--base", "/o", "--local", "/a"}, std::pair{"/a", "/b"}},
      {"the first of a repeated flag", {"p", "--local", "/a", "--local", "/x", "--remote", "/b"}, std::pair{"/a", "/b"}},
      {"a value that looks like a flag", {"p", "--local", "--remote", "/b"}, std::pair{"--remote", "/b"}},
      {"one side only", {"p", "--local", "/a"}, std::nullopt},
      {"a flag without its value", {"p", "--remote", "/b", "--local"}, std::nullopt},
      {"an empty value", {"p", "--local", "", "--remote", "/b"}, std::nullopt},
      {"a merge launch", {"p", "--local", "/a", "--remote", "/b", "--merged", "/m"}, std::nullopt},
      {"an empty merged value is no merge", {"p", "--local", "/a", "--remote", "/b", "--merged", ""}, std::pair{"/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto launch = diff_launch(c.args);
    std::optional<std::pair<std::string, std::string>> pair;
    // Only the two paths are compared, so the expected value can be a plain pair or nullopt.
    if (launch) pair = std::pair(launch->left, launch->right);
    EXPECT_EQ(pair, c.pair);
  }
}

// Runs this test binary again with the variable set, so launch_args_child prints get_launch_args
// for a real process. The answer must be the executable path followed by every argument unchanged,
// including the repeated flag, the empty string and "-x".
TEST_F(CommandsTest, launch_args_answer_the_real_process_command_line) {
  // The child inherits this variable; it is what makes the child print instead of running the
  // tests.
  env.set("PELLIVAR_PRINT_LAUNCH_ARGS", "1");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> args = {"--local", "/tmp/a b.txt", "--local", "", "--merged", "-x"};
  const auto output = run_process(self, args);
  ASSERT_TRUE(output);
  const json expected = {self, "--local", "/tmp/a b.txt", "--local", "", "--merged", "-x"};
  EXPECT_EQ(output->stdout_bytes, expected.dump());
}

// Calls run_git_diff with whatever LaunchDiff start last built, so tests can compare answers with
// and without a pair computed ahead.
class SlowGitDiff : public BridgeTest {
 protected:
  // Returns "declined" only when the dispatcher refuses the name; otherwise it returns the
  // command's answer or error unchanged.
  std::expected<json, std::string> diff(const std::string& left, const std::string& right, bool ignore = false) {
    const auto answer = dispatch_command(
        "run_git_diff", json{{"leftPath", left}, {"rightPath", right}, {"ignoreWhitespace", ignore}}, *computed_ahead);
    if (!answer) return std::unexpected("declined");
    return *answer;
  }
  // The first seven hex digits of git's blob hash, the form git prints in a diff's index line.
  std::string short_hash(const fs::path& file) {
    return git({"hash-object", file.string()}).stdout_bytes.substr(0, 7);
  }
  // What the program computes ahead at its start from its launch arguments.
  void start(const std::vector<std::string>& launch) { computed_ahead.emplace(diff_launch(launch)); }
  // Starts as a default LaunchDiff, meaning nothing is computed ahead until start replaces it.
  std::optional<LaunchDiff> computed_ahead{std::in_place};
};

// Equal files give an empty string as a successful answer, not an error.
TEST_F(SlowGitDiff, identical_files_answer_the_empty_text) {
  write_file(root / "a.txt", "same\ntext\n");
  write_file(root / "b.txt", "same\ntext\n");
  EXPECT_EQ(diff((root / "a.txt").string(), (root / "b.txt").string()), json(""));
}

// Running from root keeps the paths relative, so the headers read a/left.txt and b/right.txt. The
// answer must equal git's whole output, including the index line with mode 100644.
TEST_F(SlowGitDiff, differing_files_answer_gits_whole_unified_diff) {
  ScopedCwd cwd(root);
  write_file("left.txt", "one\ntwo\nthree\n");
  write_file("right.txt", "one\n2\nthree\n");
  const std::string expected = "diff --git a/left.txt b/right.txt\n"
                               "index " + short_hash("left.txt") + ".." + short_hash("right.txt") + " 100644\n"
                               "--- a/left.txt\n"
                               "+++ b/right.txt\n"
                               "@@ -1,3 +1,3 @@\n"
                               " one\n"
                               "-two\n"
                               "+2\n"
                               " three\n";
  EXPECT_EQ(diff("left.txt", "right.txt"), json(expected));
}

// The leading hyphen must reach git as a path. The argument-list case below shows the "--" that
// comes before both paths.
TEST_F(SlowGitDiff, a_path_beginning_with_a_hyphen_is_still_a_path) {
  ScopedCwd cwd(root);
  write_file("-left.txt", "one\n");
  write_file("right.txt", "two\n");
  const auto answer = diff("-left.txt", "right.txt");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->get<std::string>().find("--- a/-left.txt\n+++ b/right.txt\n@@ -1 +1 @@\n-one\n+two\n"),
            std::string::npos);
}

// The files differ only in spacing: with ignoreWhitespace true the answer is empty, and with false
// both lines show.
TEST_F(SlowGitDiff, ignoring_white_space_hides_white_space_changes) {
  write_file(root / "a.txt", "a b\n");
  write_file(root / "b.txt", "a  b \n");
  EXPECT_EQ(diff((root / "a.txt").string(), (root / "b.txt").string(), true), json(""));
  const auto seen = diff((root / "a.txt").string(), (root / "b.txt").string(), false);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->get<std::string>().find("-a b\n+a  b \n"), std::string::npos);
}

TEST_F(SlowGitDiff, output_that_is_not_utf8_arrives_with_replacement_characters) {
  write_file(root / "a.txt", "caf\xE9\n");
  write_file(root / "b.txt", "cafe\n");
  const auto answer = diff((root / "a.txt").string(), (root / "b.txt").string());
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->get<std::string>().find("-caf\xEF\xBF\xBD\n+cafe\n"), std::string::npos);
}

// Status 1 with nothing on standard output is treated as a failure, and the error is git's own
// message.
TEST_F(SlowGitDiff, a_missing_file_answers_gits_message_not_identical) {
  // Git exits with 1 here, as it does for files that differ, but writes no diff.
  ScopedCwd cwd(root);
  write_file("a.txt", "a\n");
  EXPECT_EQ(diff("a.txt", "missing.txt"), std::unexpected(std::string("error: Could not access 'missing.txt'\n")));
}

// A user's git settings and environment that would each change the form of git's answer: colour
// codes before every line, other prefixes, a bare empty context line, the converter's text, line
// ends made alike, no context, an external program.
TEST_F(SlowGitDiff, the_users_git_settings_never_change_the_answer) {
  // The two expected answers are taken first with the user's settings untouched. The same calls
  // below must still match them after every setting is changed.
  ScopedCwd cwd(root);
  fs::create_directories("L");
  fs::create_directories("R");
  for (const char* folder : {"L", "R"}) fs::create_directories(fs::path(folder) / "sub");
  // Each file has a blank line for suppressBlankEmpty and lower against upper case for the
  // upper-casing converter. The left file also has a CRLF line, which autocrlf or eol=lf would
  // make alike.
  write_file("left.txt", "one\n\ntwo\r\nthree\n");
  write_file("right.txt", "one\n\ntwo\nTHREE\n");
  fs::copy_file("left.txt", "L/sub/f.txt");
  fs::copy_file("right.txt", "R/sub/f.txt");
  const std::string index = "index " + short_hash("left.txt") + ".." + short_hash("right.txt") + " 100644\n";
  const std::string hunk = "@@ -1,4 +1,4 @@\n one\n \n-two\r\n-three\n+two\n+THREE\n";
  const std::string file_pair = "diff --git a/left.txt b/right.txt\n" + index + "--- a/left.txt\n+++ b/right.txt\n" + hunk;
  const std::string folder_pair = "diff --git a/sub/f.txt b/sub/f.txt\n" + index + "--- a/sub/f.txt\n+++ b/sub/f.txt\n" + hunk;
  ASSERT_EQ(diff("left.txt", "right.txt"), json(file_pair));
  // For two folders, each header names the entry relative to its folder, here sub/f.txt on both
  // sides.
  ASSERT_EQ(diff("L", "R"), json(folder_pair));

  write_script(root / "upper", "#!/bin/sh\ntr a-z A-Z < \"$1\"\n");
  write_script(root / "external", "#!/bin/sh\necho external diff\n");
  write_file(home / "attributes", "*.txt diff=upper text eol=lf\n");
  write_file(home / ".gitconfig", "[color]\n  ui = always\n  diff = always\n"
                                  "[diff]\n  noprefix = true\n  mnemonicPrefix = true\n  suppressBlankEmpty = true\n"
                                  "  external = " + (root / "external").string() + "\n"
                                  "[diff \"upper\"]\n  textconv = " + (root / "upper").string() + "\n"
                                  "[core]\n  attributesFile = " + (home / "attributes").string() + "\n  autocrlf = true\n");
  // The environment changes git's output the same ways again, apart from the config file: no
  // context lines, an external program, and settings passed on the command line.
  env.set("GIT_DIFF_OPTS", "--unified=0");
  env.set("GIT_EXTERNAL_DIFF", (root / "external").string());
  env.set("GIT_CONFIG_COUNT", "1");
  env.set("GIT_CONFIG_KEY_0", "diff.noprefix");
  env.set("GIT_CONFIG_VALUE_0", "true");
  env.set("GIT_CONFIG_PARAMETERS", "'color.diff'='always' 'diff.suppressblankempty'='true'");
  EXPECT_EQ(diff("left.txt", "right.txt"), json(file_pair));
  EXPECT_EQ(diff("L", "R"), json(folder_pair));
}

TEST_F(SlowGitDiff, git_that_cannot_be_started_gives_the_system_error) {
  use_only_standins();
  EXPECT_EQ(diff("a", "b"), std::unexpected(NO_GIT));
}

// What the diff command adds to the run so that git's answer is plain whatever the user set.
const std::string PLAIN_SETTINGS =
    "[-c][core.quotePath=false][-c][core.autocrlf=false][-c][core.attributesFile=/dev/null][-c][diff.noprefix=false]"
    "[-c][diff.mnemonicPrefix=false][-c][diff.suppressBlankEmpty=false][-c][diff.orderFile=/dev/null]";
const std::string PLAIN_OPTIONS = "[--no-color][--no-textconv][--src-prefix=a/][--dst-prefix=b/][--no-renames]";

TEST_F(SlowGitDiff, failures_of_git_answer_its_error_output_or_the_status) {
  use_only_standins();
  struct Case {
    const char* name;
    const char* script;
    std::expected<json, std::string> answer;
  } cases[] = {
      {"killed by a signal", "kill -KILL $$", std::unexpected("git diff failed with exit code 2")},
      {"error output", "echo 'fatal: boom' >&2; exit 128", std::unexpected("fatal: boom\n")},
      {"a lone line break counts as text", "printf '\\n' >&2; exit 3", std::unexpected("\n")},
      {"silent failure", "exit 129", std::unexpected("git diff failed with exit code 129")},
      {"status 1 without a diff", "exit 1", std::unexpected("git diff failed with exit code 1")},
      {"status 1 with a diff and a warning", "echo diff; echo 'warning: w' >&2; exit 1", json("diff\n")},
      {"the argument list in order", "printf '[%s]' \"$@\"", json(PLAIN_SETTINGS + "[diff][--no-index][--no-ext-diff]"
                                                                  "[--unified=100000][--ignore-all-space]" + PLAIN_OPTIONS + "[--][-a][b c]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_standin("git", std::string("#!/bin/sh\n") + c.script + "\n");
    EXPECT_EQ(diff("-a", "b c", true), c.answer);
  }
  add_standin("git", "#!/bin/sh\nprintf '[%s]' \"$@\"\n");
  // With ignoreWhitespace false, the list is the same without --ignore-all-space.
  EXPECT_EQ(diff("l", "r", false), json(PLAIN_SETTINGS + "[diff][--no-index][--no-ext-diff][--unified=100000]" + PLAIN_OPTIONS + "[--][l][r]"));
  // The page's path can hold a NUL, which no argument can carry: no diff of another file.
  EXPECT_EQ(diff("l", std::string("r\0.txt", 6)), std::unexpected("Failed to run git: Invalid argument (os error 22)"));
}

}  // namespace

// The diff of a diff launch's pair starts with the program; the page's first call takes it.
class LaunchDiffAhead : public SlowGitDiff {
 protected:
  void SetUp() override {
    SlowGitDiff::SetUp();
    // A git that notes each run once it is done.
    add_standin("git", "#!/bin/sh\n\"" + real_git.string() + "\" \"$@\"\nstatus=$?\necho run >> \"" +
                           (root / "runs").string() + "\"\nexit $status\n");
    use_standins_before_system();
    a = (root / "a.txt").string();
    b = (root / "b.txt").string();
    write_file(a, "a b\n");
    write_file(b, "a  b \n");
  }
  // Counts finished git runs. A file that does not exist yet reads as zero.
  int runs() {
    std::ifstream in(root / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) n++;
    return n;
  }
  // Polls every 10 ms, at most 500 times (about five seconds), and returns quietly if the count is
  // never reached.
  void wait_for_runs(int n) {
    for (int k = 0; k < 500 && runs() < n; k++) usleep(10 * 1000);
  }
  std::string a, b;  // in the test's own folder, known once SetUp has made it
};

// One run after the first call shows that the call took the diff started by start instead of
// running git again. The second call for the same pair runs git afresh and must give the same
// text.
TEST_F(LaunchDiffAhead, the_first_call_for_the_pair_takes_the_diff_computed_ahead_once) {
  start({"pellivar", "--local", a, "--remote", b});
  const auto ahead = diff(a, b);
  ASSERT_TRUE(ahead) << ahead.error();
  EXPECT_NE(ahead->get<std::string>().find("-a b\n+a  b \n"), std::string::npos);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(diff(a, b), ahead);
  EXPECT_EQ(runs(), 2);
}

// Asking with ignoreWhitespace true, or with the sides swapped, is another question, so the answer
// is fresh. Once the four runs of those two rounds are done, the third start's run is awaited and
// b is rewritten. The next call must show the new content, not the answer computed before the
// change.
TEST_F(LaunchDiffAhead, another_question_or_a_file_changed_since_gets_a_fresh_answer) {
  const std::vector<std::string> launch = {"pellivar", "--local", a, "--remote", b};
  start(launch);
  EXPECT_EQ(diff(a, b, true), json(""));
  start(launch);
  const auto swapped = diff(b, a);
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_NE(swapped->get<std::string>().find("-a  b \n+a b\n"), std::string::npos);

  wait_for_runs(4);
  const int before = runs();
  start(launch);
  wait_for_runs(before + 1);
  write_file(b, "changed\n");
  const auto fresh = diff(a, b);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->get<std::string>().find("-a b\n+changed\n"), std::string::npos);
}

// None of these launches yields a pair, so start must run no git. Zero runs after 100 ms shows
// that nothing was started in the background.
TEST_F(LaunchDiffAhead, launches_that_name_no_diff_pair_compute_nothing_ahead) {
  for (const std::vector<std::string>& launch :
       std::vector<std::vector<std::string>>{{"pellivar"},
                                             {"pellivar", "--local", a},
                                             {"pellivar", "--local", "", "--remote", b},
                                             {"pellivar", "--local", a, "--remote", b, "--merged", b}}) {
    start(launch);
  }
  usleep(100 * 1000);
  EXPECT_EQ(runs(), 0);
}

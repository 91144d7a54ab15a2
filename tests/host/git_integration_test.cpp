/*
 * Tests the git integration: the launcher script text, the shell profile block, white-space
 * trimming, the difftool and mergetool command values, the status check, and setup and removal.
 * Tests on BridgeTest run against the fixture's home folder and global git configuration through
 * helpers such as launcher(), git(), global_value() and add_standin. Setup writes the launcher,
 * then the profile block, then seven global entries in a fixed order, and keeps what it wrote when
 * a later step fails. Removal deletes the launcher first and stops there on failure. It then
 * unsets the command entries and clears diff.tool, merge.tool and difftool.prompt only while they
 * still hold the setup values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bridge_fixture.hpp"
#include "lib/commands.hpp"
#include "lib/git_integration.hpp"
#include "lib/launch_diff.hpp"

using namespace pellivar;
using namespace pellivar::test;
using json = nlohmann::json;

namespace {

// An expected with no error. Comparing a result against it checks success.
const std::expected<void, std::string> OK;

// Builds the failure a call should return, so tests can compare whole results with EXPECT_EQ.
std::unexpected<std::string> fails(std::string text) { return std::unexpected(std::move(text)); }

TEST(LauncherScript, is_the_launcher_text_line_for_line) {
  // With two arguments the script opens a diff and waits for it. With four it opens a merge, then
  // exits 1 if the merged file's sha256sum is unchanged or if a line still starts with seven or
  // more '<' and a space, so git does not count the merge as resolved.
  const std::vector<std::string> lines = {
      "#!/bin/bash",
      "# pellivar-git \u2014 Pellivar CLI launcher (Linux)",
      "",
      "abs() {",
      "    case \"$1\" in",
      "        /*) echo \"$1\" ;;",
      "        *)  echo \"$PWD/$1\" ;;",
      "    esac",
      "}",
      "",
      "PELLIVAR_BIN=\"pellivar\"",
      "",
      "if [ \"$#\" -eq 2 ]; then",
      "    \"$PELLIVAR_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\" &",
      "    wait $!",
      "    exit 0",
      "",
      "elif [ \"$#\" -eq 4 ]; then",
      "    before=$(sha256sum 2>/dev/null < \"$(abs \"$4\")\") || before=\"\"",
      "    \"$PELLIVAR_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\" \\",
      "        --base \"$(abs \"$3\")\" --merged \"$(abs \"$4\")\" &",
      "    wait $!",
      "    if [ -n \"$before\" ] && [ \"$(sha256sum 2>/dev/null < \"$(abs \"$4\")\")\" = \"$before\" ]; then",
      "        exit 1",
      "    fi",
      "    if grep -qE \"^<{7,} \" \"$(abs \"$4\")\" 2>/dev/null; then",
      "        exit 1",
      "    fi",
      "    exit 0",
      "",
      "else",
      "    echo \"Usage: pellivar-git LOCAL REMOTE [BASE MERGED]\" >&2",
      "    exit 1",
      "fi",
  };
  std::string expected;
  // Each line gets its line feed, so the expected script ends with one too.
  for (const auto& line : lines) expected += line + "\n";
  EXPECT_EQ(LAUNCHER_SCRIPT, expected);
}

TEST(ShellProfileBlock, is_a_comment_and_the_path_line_after_a_line_feed) {
  EXPECT_EQ(SHELL_PROFILE_BLOCK, "\n# Added by Pellivar\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
  // The block is appended as is. It starts with its own line feed, so it begins on a new line even
  // after text without one.
  EXPECT_EQ(append_profile_block("alias ll='ls -l'"), "alias ll='ls -l'" + std::string(SHELL_PROFILE_BLOCK));
  EXPECT_EQ(append_profile_block(""), SHELL_PROFILE_BLOCK);
}

TEST(TrimWhiteSpace, removes_unicode_white_space_from_both_ends_only) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" \t\n\v\f\rplain \r\n", "plain"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085x\u3000", "x"},
      {"a \n b", "a \n b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is no white space
      {"\u00E9 ", "\u00E9"},
      {" \n\t ", ""},
      // Bytes that are not UTF-8 stay and stop the trim, halves of a white-space character too.
      {"\u00A0\xFF x \xFF\u00A0", "\xFF x \xFF"},
      {" \x80 ", "\x80"},
      {"\xC2 x \xA0", "\xC2 x \xA0"},
      {"\xE2\x80 x\x80\x80", "\xE2\x80 x\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

// Every character with the White_Space property, and its near neighbours that lack it.
TEST(TrimWhiteSpace, takes_exactly_the_white_space_characters) {
  struct Case {
    const char* character;
    bool white;
  } cases[] = {
      {"\t", true},      {"\n", true},      {"\v", true},      {"\f", true},      {"\r", true},
      {" ", true},       {"\u0085", true},  {"\u00A0", true},  {"\u1680", true},  {"\u2000", true},
      {"\u2001", true},  {"\u2002", true},  {"\u2003", true},  {"\u2004", true},  {"\u2005", true},
      {"\u2006", true},  {"\u2007", true},  {"\u2008", true},  {"\u2009", true},  {"\u200A", true},
      {"\u2028", true},  {"\u2029", true},  {"\u202F", true},  {"\u205F", true},  {"\u3000", true},
      {"\x1C", false},   {"\x1F", false},   {"\u0084", false}, {"\u180E", false}, {"\u200B", false},
      {"\u2060", false}, {"\uFEFF", false}, {"\u00AD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    // Each character is placed on both sides of x. A white-space character must vanish from both
    // ends, and any other character must leave the text unchanged.
    const std::string text = std::string(c.character) + "x" + c.character;
    EXPECT_EQ(trim_white_space(text), c.white ? "x" : text);
  }
}

TEST(GitCmdValues, quote_the_launcher_path_only_when_the_shell_needs_it) {
  struct Case {
    std::string path, diff_cmd;
  } cases[] = {
      {"/home/user/.local/bin/pellivar-git", "/home/user/.local/bin/pellivar-git \"$LOCAL\" \"$REMOTE\""},
      {"/home/a_b-c.d+e@f%g:i,j/x", "/home/a_b-c.d+e@f%g:i,j/x \"$LOCAL\" \"$REMOTE\""},
      // A relative HOME such as x=y would otherwise turn the command into a variable assignment.
      {"x=y/.local/bin/pellivar-git", "'x=y/.local/bin/pellivar-git' \"$LOCAL\" \"$REMOTE\""},
      {"/home/my user/x", "'/home/my user/x' \"$LOCAL\" \"$REMOTE\""},
      {"/home/o'neil/x", "'/home/o'\\''neil/x' \"$LOCAL\" \"$REMOTE\""},
      {"/home/$(rm -rf ~)/x", "'/home/$(rm -rf ~)/x' \"$LOCAL\" \"$REMOTE\""},
      {"/home/j\u00F6rg/x", "'/home/j\u00F6rg/x' \"$LOCAL\" \"$REMOTE\""},
  };
  // A path made only of letters, digits and _ - . + @ % : , / is used bare. Anything else,
  // non-ASCII or = included, wraps the path in single quotes, and each embedded quote is written
  // as '\''.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(difftool_cmd(c.path), c.diff_cmd);
  }
  EXPECT_EQ(mergetool_cmd("/home/user/.local/bin/pellivar-git"),
            "/home/user/.local/bin/pellivar-git \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"");
  // The mergetool value quotes the path by the same rule and adds $BASE and $MERGED.
  EXPECT_EQ(mergetool_cmd("/h me/x"), "'/h me/x' \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"");
}

class GitStatusTest : public BridgeTest {};

TEST_F(GitStatusTest, compares_the_installed_launcher_trimmed) {
  const std::string script(LAUNCHER_SCRIPT);
  std::string one_changed = script;
  // Capitalises the value assigned to PELLIVAR_BIN, a difference of one character.
  one_changed[one_changed.find("pellivar\"")] = 'P';
  std::string inner_crs;
  // Every line feed becomes \r\n. The last one sits at the end and is trimmed, but the inner ones
  // still make the text differ.
  for (char c : script) inner_crs += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The launcher that git difftool deleted files under: it did not wait in the two-path form.
  std::string older = script;
  // Drops the wait and exit of the two-argument branch.
  older.erase(older.find("    wait $!\n    exit 0\n"), std::string_view("    wait $!\n    exit 0\n").size());
  // The launcher that let markers longer than seven signs through to git as resolved.
  std::string seven_only = script;
  const std::string_view search = "grep -qE \"^<{7,} \"";
  // Replaces the extended pattern with one that matches exactly seven '<' signs.
  seven_only.replace(seven_only.find(search), search.size(), "grep -q \"^<<<<<<< \"");
  // The launcher that took a merged file closed on unsaved as resolved.
  std::string unsaved_resolved = script;
  for (const std::string_view line : {"    before=$(sha256sum 2>/dev/null < \"$(abs \"$4\")\") || before=\"\"\n",
                                      "    if [ -n \"$before\" ] && [ \"$(sha256sum 2>/dev/null < \"$(abs \"$4\")\")\" = \"$before\" ]; then\n"
                                      "        exit 1\n    fi\n"}) {
    // Each line must be present, or the erase below would be given npos.
    ASSERT_NE(unsaved_resolved.find(line), std::string::npos);
    unsaved_resolved.erase(unsaved_resolved.find(line), line.size());
  }

  struct Case {
    const char* name;
    std::string text;
    GitIntegrationStatus status;
  } cases[] = {
      {"the same text", script, {true, false}},
      {"white space added at both ends", "\n \t" + script + "\r\n\n", {true, false}},
      {"final line break removed", script.substr(0, script.size() - 1) + "\r", {true, false}},
      {"one character changed", one_changed, {true, true}},
      {"carriage returns in inner lines", inner_crs, {true, true}},
      {"an older launcher", older, {true, true}},
      {"a launcher that knew only seven-sign markers", seven_only, {true, true}},
      {"a launcher that took an unsaved file as resolved", unsaved_resolved, {true, true}},
      {"empty", "", {true, true}},
      {"not UTF-8", script + "\xFF", {true, true}},
  };
  fs::create_directories(launcher().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status trims white space at both ends of the installed text before comparing. The second
    // field is true whenever the trimmed text differs, empty or invalid UTF-8 text included.
    write_file(launcher(), c.text);
    EXPECT_EQ(check_git_status(), c.status);
  }
}

TEST_F(GitStatusTest, follows_links_and_counts_a_folder_as_installed) {
  // A missing launcher counts as not installed.
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{false, false}));

  fs::create_directories(launcher().parent_path());
  fs::create_symlink(root / "nowhere", launcher());
  // A dangling link also counts as not installed.
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{false, false}));

  write_file(root / "nowhere", LAUNCHER_SCRIPT);
  // Once the link's target exists, status reads the target.
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{true, false}));

  fs::remove(launcher());
  fs::create_directory(launcher());
  // A folder in the launcher's place counts as installed but differing.
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{true, true}));
}

TEST_F(GitStatusTest, without_home_looks_at_the_root_and_never_fails) {
  env.unset("HOME");
  // Without HOME the launcher path is taken under the root folder, so the result matches whether
  // that file exists.
  const bool root_has_launcher = fs::exists("/.local/bin/pellivar-git");
  EXPECT_EQ(check_git_status().installed, root_has_launcher);
  // A HOME that is not UTF-8 falls back to the same root path.
  env.set("HOME", root.string() + "/\xFF");
  EXPECT_EQ(check_git_status().installed, root_has_launcher);
}

TEST_F(GitStatusTest, setup_and_removal_need_a_unicode_home) {
  env.unset("HOME");
  // Setup and removal refuse instead. A missing HOME and a non-UTF-8 HOME give different texts.
  EXPECT_EQ(run_git_setup(), fails("environment variable not found"));
  EXPECT_EQ(remove_git_integration(), fails("environment variable not found"));
  env.set("HOME", "/tmp/\xFFhome\"x");
  // The invalid value is quoted with \xFF and \" escapes.
  EXPECT_EQ(run_git_setup(), fails("environment variable was not valid unicode: \"/tmp/\\xFFhome\\\"x\""));
  EXPECT_EQ(remove_git_integration(), fails("environment variable was not valid unicode: \"/tmp/\\xFFhome\\\"x\""));
}

class SlowGitSetup : public BridgeTest {
 protected:
  // The seven entries setup writes, in the order it writes them. The command values embed the
  // launcher path under the fixture's HOME.
  const std::vector<std::pair<std::string, std::string>> entries() const {
    const std::string path = launcher().string();
    return {
        {"diff.tool", "pellivar"},
        {"difftool.pellivar.cmd", path + " \"$LOCAL\" \"$REMOTE\""},
        {"difftool.prompt", "false"},
        {"merge.tool", "pellivar"},
        {"mergetool.pellivar.cmd", path + " \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\""},
        {"mergetool.pellivar.trustExitCode", "true"},
        {"mergetool.keepBackup", "false"},
    };
  }
  void expect_all_entries() {
    for (const auto& [key, value] : entries()) EXPECT_EQ(global_value(key), value) << key;
  }
  // Keeps only the permission bits, so modes compare as plain values such as 0755.
  fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
};

TEST_F(SlowGitSetup, installs_launcher_profile_block_and_seven_entries) {
  // With umask 077 a plain create gives at most 0700, so the 0755 checked below must be set by
  // setup itself.
  const mode_t old_umask = ::umask(077);
  LaunchDiff none;
  // Goes through the dispatcher by name with no arguments. The outer result says the command was
  // taken, the inner one whether it succeeded, and success carries JSON null.
  const auto result = dispatch_command("run_git_setup", json::object(), none);
  ::umask(old_umask);
  ASSERT_TRUE(result && *result) << (result ? result->error() : "declined");
  EXPECT_EQ(result->value(), json(nullptr));

  EXPECT_EQ(read_file(launcher()), LAUNCHER_SCRIPT);
  EXPECT_EQ(mode(launcher()), fs::perms(0755));
  // With no .bashrc before setup, the file holds just the block.
  EXPECT_EQ(read_file(home / ".bashrc"), SHELL_PROFILE_BLOCK);
  expect_all_entries();
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{true, false}));
}

TEST_F(SlowGitSetup, adds_the_profile_block_only_to_a_profile_without_the_folder) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no mention", "alias ll='ls -l'\n", "alias ll='ls -l'\n" + std::string(SHELL_PROFILE_BLOCK)},
      {"no final line break", "umask 022", "umask 022" + std::string(SHELL_PROFILE_BLOCK)},
      {"mentioned in a comment", "# someday ~/.local/bin\n", "# someday ~/.local/bin\n"},
      {"mentioned in a path line", "PATH=$HOME/.local/bin:$PATH", "PATH=$HOME/.local/bin:$PATH"},
      {"mentioned with other case only", "# .LOCAL/BIN\n", "# .LOCAL/BIN\n" + std::string(SHELL_PROFILE_BLOCK)},
      {"not UTF-8, left alone", "caf\xE9\n", "caf\xE9\n"},
  };
  // The block is added when the profile lacks .local/bin in that exact case, wherever it appears.
  // A profile that is not UTF-8 stays unchanged, yet setup still succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(home / ".bashrc", c.before);
    EXPECT_EQ(run_git_setup(), OK);
    EXPECT_EQ(read_file(home / ".bashrc"), c.after);
  }
}

TEST_F(SlowGitSetup, a_profile_that_cannot_be_read_is_left_alone) {
  // A folder at .bashrc cannot be read as a profile. Setup leaves it alone and still writes every
  // git entry.
  fs::create_directory(home / ".bashrc");
  EXPECT_EQ(run_git_setup(), OK);
  EXPECT_TRUE(fs::is_directory(home / ".bashrc"));
  expect_all_entries();
}

TEST_F(SlowGitSetup, running_twice_writes_everything_again_and_the_block_once) {
  EXPECT_EQ(run_git_setup(), OK);
  // The hand edits to the launcher text, its mode and one entry are all overwritten by the second
  // run.
  write_file(launcher(), "changed by hand\n");
  fs::permissions(launcher(), fs::perms(0600));
  git({"config", "--global", "difftool.prompt", "true"});

  EXPECT_EQ(run_git_setup(), OK);
  EXPECT_EQ(read_file(launcher()), LAUNCHER_SCRIPT);
  EXPECT_EQ(mode(launcher()), fs::perms(0755));
  EXPECT_EQ(read_file(home / ".bashrc"), SHELL_PROFILE_BLOCK);
  expect_all_entries();
  // --get-all shows a single value, so the second run replaced diff.tool instead of adding
  // another.
  EXPECT_EQ(git({"config", "--global", "--get-all", "diff.tool"}).stdout_bytes, "pellivar\n");
}

// A launcher the user keeps elsewhere and links in is rewritten where it lives; the link and that
// folder keep nothing but the launcher.
TEST_F(SlowGitSetup, a_launcher_that_is_a_link_is_replaced_at_its_target_and_stays_a_link) {
  fs::create_directories(launcher().parent_path());
  fs::create_directories(root / "kept");
  write_file(root / "kept/pellivar-git", "an older launcher\n");
  fs::permissions(root / "kept/pellivar-git", fs::perms(0600));
  // The launcher path becomes a link to the older file kept elsewhere, which has mode 0600.
  fs::create_symlink(root / "kept/pellivar-git", launcher());

  EXPECT_EQ(run_git_setup(), OK);
  EXPECT_TRUE(fs::is_symlink(launcher()));
  EXPECT_EQ(read_file(root / "kept/pellivar-git"), LAUNCHER_SCRIPT);
  EXPECT_EQ(mode(root / "kept/pellivar-git"), fs::perms(0755));
  // Exactly one entry remains in kept, so the rewrite left no other file there.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "kept"), fs::directory_iterator()), 1);
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{true, false}));
}

TEST_F(SlowGitSetup, file_system_failures_give_the_system_error_text) {
  fs::create_directories(launcher());
  // A folder at the launcher path fails the first step with the bare system text, with no path
  // prefix.
  EXPECT_EQ(run_git_setup(), fails("Is a directory (os error 21)"));
  fs::remove_all(home / ".local");

  write_file(home / ".local", "a file where the folder belongs");
  // A file where the .local folder belongs fails with ENOTDIR.
  EXPECT_EQ(run_git_setup(), fails("Not a directory (os error 20)"));
  // Failing at the launcher step, setup writes neither the profile nor any git entry.
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
  EXPECT_EQ(global_value("diff.tool"), std::nullopt);
}

TEST_F(SlowGitSetup, a_home_ending_in_a_slash_doubles_it) {
  // The trailing slash is kept, so the launcher path in the entries has a double slash.
  env.set("HOME", home.string() + "/");
  EXPECT_EQ(run_git_setup(), OK);
  EXPECT_EQ(global_value("difftool.pellivar.cmd"), home.string() + "//.local/bin/pellivar-git \"$LOCAL\" \"$REMOTE\"");
}

TEST_F(SlowGitSetup, git_missing_gives_the_bare_system_error_and_keeps_the_files) {
  use_only_standins();
  // After use_only_standins, starting git fails with ENOENT, reported bare. The launcher and the
  // block written before that step stay.
  EXPECT_EQ(run_git_setup(), fails("No such file or directory (os error 2)"));
  EXPECT_EQ(read_file(launcher()), LAUNCHER_SCRIPT);
  EXPECT_EQ(read_file(home / ".bashrc"), SHELL_PROFILE_BLOCK);
}

TEST_F(SlowGitSetup, a_failing_git_config_run_gives_gits_error_output) {
  // Git cannot write a global configuration that is a folder.
  fs::create_directory(home / ".gitconfig");
  const auto result = run_git_setup();
  ASSERT_FALSE(result);
  // The error is the prefix followed by git's own error output, which names the file.
  EXPECT_TRUE(result.error().starts_with("git config failed: ")) << result.error();
  EXPECT_NE(result.error().find(".gitconfig"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(launcher()), LAUNCHER_SCRIPT);
  EXPECT_EQ(read_file(home / ".bashrc"), SHELL_PROFILE_BLOCK);
}

TEST_F(SlowGitSetup, stops_at_the_first_failing_entry_and_keeps_the_earlier_ones) {
  // A stand-in that lets real git write every entry but the third.
  add_standin("git", "#!/bin/sh\nprintf '%s\\n' \"$3\" >> \"$HOME/calls\"\n"
                     "[ \"$3\" = difftool.prompt ] && { echo 'error: cannot write' >&2; exit 5; }\n"
                     "exec " + real_git.string() + " \"$@\"\n");
  use_standins_before_system();
  EXPECT_EQ(run_git_setup(), fails("git config failed: error: cannot write\n"));
  // The log shows setup stopped at the third key. The two entries before it are kept, and
  // merge.tool was never written.
  EXPECT_EQ(read_file(home / "calls"), "diff.tool\ndifftool.pellivar.cmd\ndifftool.prompt\n");
  EXPECT_EQ(global_value("diff.tool"), "pellivar");
  EXPECT_EQ(global_value("difftool.pellivar.cmd"), entries()[1].second);
  EXPECT_EQ(global_value("merge.tool"), std::nullopt);
  EXPECT_EQ(read_file(launcher()), LAUNCHER_SCRIPT);
}

TEST_F(SlowGitSetup, a_git_failure_without_error_output_gives_the_bare_prefix) {
  use_only_standins();
  // Neither a plain exit 1 nor death by SIGKILL writes to stderr, so the error is just the prefix.
  for (const char* script : {"exit 1", "kill -KILL $$"}) {
    SCOPED_TRACE(script);
    add_standin("git", std::string("#!/bin/sh\n") + script + "\n");
    EXPECT_EQ(run_git_setup(), fails("git config failed: "));
  }
}

class SlowGitRemoval : public SlowGitSetup {};

TEST_F(SlowGitRemoval, removes_what_the_setup_installed_and_keeps_the_rest) {
  ASSERT_EQ(run_git_setup(), OK);
  LaunchDiff none;
  // Removal goes through the same dispatcher, and success carries JSON null.
  const auto result = dispatch_command("remove_git_integration", json::object(), none);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(result->value(), json(nullptr));

  EXPECT_FALSE(fs::exists(launcher()));
  // Only the launcher file goes; its folder stays.
  EXPECT_TRUE(fs::is_directory(launcher().parent_path()));
  for (const char* key : {"diff.tool", "difftool.pellivar.cmd", "difftool.prompt", "merge.tool",
                          "mergetool.pellivar.cmd", "mergetool.pellivar.trustExitCode"}) {
    EXPECT_EQ(global_value(key), std::nullopt) << key;
  }
  // mergetool.keepBackup is not removed, and the profile block stays in .bashrc.
  EXPECT_EQ(global_value("mergetool.keepBackup"), "false");
  EXPECT_EQ(read_file(home / ".bashrc"), SHELL_PROFILE_BLOCK);
  EXPECT_EQ(check_git_status(), (GitIntegrationStatus{false, false}));
}

TEST_F(SlowGitRemoval, leaves_values_the_user_chose_since) {
  ASSERT_EQ(run_git_setup(), OK);
  git({"config", "--global", "diff.tool", "othertool"});
  // The leading space makes this differ from the setup value, so an exact match is needed for
  // removal.
  git({"config", "--global", "merge.tool", " pellivar2"});
  git({"config", "--global", "difftool.prompt", "true"});

  EXPECT_EQ(remove_git_integration(), OK);
  EXPECT_EQ(global_value("diff.tool"), "othertool");
  EXPECT_EQ(global_value("merge.tool"), " pellivar2");
  EXPECT_EQ(global_value("difftool.prompt"), "true");
  EXPECT_EQ(global_value("difftool.pellivar.cmd"), std::nullopt);
  EXPECT_EQ(global_value("mergetool.pellivar.cmd"), std::nullopt);
  EXPECT_EQ(global_value("mergetool.pellivar.trustExitCode"), std::nullopt);
}

TEST_F(SlowGitRemoval, runs_the_git_steps_without_a_launcher) {
  git({"config", "--global", "diff.tool", "pellivar"});
  // No launcher exists here. The command entry is removed even though its value x is not the one
  // setup wrote.
  git({"config", "--global", "mergetool.pellivar.cmd", "x"});
  EXPECT_EQ(remove_git_integration(), OK);
  EXPECT_EQ(global_value("diff.tool"), std::nullopt);
  EXPECT_EQ(global_value("mergetool.pellivar.cmd"), std::nullopt);
}

TEST_F(SlowGitRemoval, without_git_still_deletes_the_launcher) {
  ASSERT_EQ(run_git_setup(), OK);
  // With git not found, removal still reports success after deleting the launcher.
  use_only_standins();
  EXPECT_EQ(remove_git_integration(), OK);
  EXPECT_FALSE(fs::exists(launcher()));
}

TEST_F(SlowGitRemoval, a_launcher_that_cannot_be_deleted_stops_before_git) {
  ASSERT_EQ(run_git_setup(), OK);
  fs::remove(launcher());
  fs::create_directory(launcher());
  // Failing to delete the launcher stops removal before any git call, so diff.tool keeps its
  // value.
  EXPECT_EQ(remove_git_integration(), fails("Is a directory (os error 21)"));
  EXPECT_EQ(global_value("diff.tool"), "pellivar");
}

}  // namespace

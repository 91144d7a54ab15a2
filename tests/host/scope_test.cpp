/*
 * Checks the file service's path scope on real folders under a fresh temporary root. It covers
 * which paths FsScope::check admits from the shipped allow and deny strings, and how allow widens
 * the scope for a picked file, a folder or a whole tree. It also covers how read_text, write_text,
 * make_directory, path_exists and read_directory refuse paths that only look inside. Paths are
 * judged where they really lead, after `..`, links and relative forms are resolved, and names are
 * compared letter for letter, with glob characters taken literally. Refused calls are checked for
 * the exact "forbidden path: " text, and the file system is inspected afterwards to show they
 * changed nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/permissions.hpp"
#include "shell/core/fs_ops.hpp"
#include "shell/core/scope.hpp"

namespace fs = std::filesystem;
using namespace pellivar;

namespace {

// Real folders under a fresh temporary root: home, documents, temp and a folder elsewhere.
class ScopeTest : public ::testing::Test {
 protected:
  // Builds the tree: home holds a file, a hidden file, a subfolder with a deeper file and a link
  // to a file outside; docs holds a letter; tmp holds a subfolder; elsewhere holds a secret file.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pellivar-scope-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // mkdtemp fills in the XXXXXX in place. canonical strips any link from the temp path, so a
    // path built from root is already in its resolved form.
    root = fs::canonical(tmpl);
    for (auto d : {"home/sub", "docs", "tmp/sub", "elsewhere"}) fs::create_directories(root / d);
    for (auto f : {"home/file.txt", "home/.hidden", "home/sub/deep.txt", "elsewhere/secret.txt",
                   "docs/letter.txt"}) {
      touch(root / f);
    }
    // An absolute link from inside home to a file outside every allowed folder.
    fs::create_symlink(root / "elsewhere/secret.txt", root / "home/link.txt");
  }
  void TearDown() override { fs::remove_all(root); }

  // Every file holds the single byte x, which later checks read back to show that a refused write
  // left it untouched.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  // The fields are home, documents and the temporary folder, in that order; tests change one field
  // to try another layout.
  ScopeFolders folders() const {
    return {(root / "home").string(), (root / "docs").string(), (root / "tmp").string()};
  }
  // Takes the allow and deny strings the built-in permission set holds under fs and path, and
  // combines them with the given folders, so each test judges the rules the service itself is
  // given.
  FsScope global_scope(const ScopeFolders& f) const {
    auto strings = global_scope_strings(build_permission_set(), "fs", "path");
    return FsScope(strings.allow, strings.deny, f);
  }
  std::string at(std::string_view rel) const { return (root / rel).string(); }

  fs::path root;
};

// One table row. An empty path stands for the empty string itself, not for the root.
struct PathCase {
  const char* path;  // relative to the root
  bool admitted;
  const char* why;
};

// Under the shipped rules, home and temp admit the folder itself and its direct visible entries,
// whether or not those exist yet. Anything deeper, hidden, outside or differing in case is
// refused.
TEST_F(ScopeTest, global_scope_table) {
  const PathCase cases[] = {
      {"home", true, "the home folder itself"},
      {"home/file.txt", true, "a file directly in home"},
      {"home/sub", true, "a folder directly in home"},
      {"home/sub/deep.txt", false, "one level too deep"},
      {"home/.hidden", false, "a hidden entry needs a pattern that spells the dot"},
      {"home/link.txt", false, "a link in home to a file elsewhere is judged by its target"},
      {"home/sub/../file.txt", true, "judged by where it really points"},
      {"elsewhere/../home/file.txt", true, "leads back into home"},
      {"home/../elsewhere/secret.txt", false, "leads out of home"},
      {"home/new.txt", true, "a new file directly in home"},
      {"tmp", true, "the temporary folder itself"},
      {"tmp/new.txt", true, "a new file directly in the temporary folder"},
      {"tmp/sub/new.txt", false, "a new file in a sub-folder of the temporary folder"},
      {"HOME/FILE.TXT", false, "letters compared exactly: a case twin of home is another folder"},
      {"Docs/letter.txt", false, "a case twin of the documents folder is another folder"},
      {"elsewhere/secret.txt", false, "outside every folder"},
      {"", false, "outside every folder"},
  };
  auto scope = global_scope(folders());
  for (const auto& c : cases) {
    // An empty row is passed as the empty string rather than through at(), which would give the
    // root folder.
    const std::string path = *c.path ? at(c.path) : std::string();
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    auto result = scope.check(path);
    EXPECT_EQ(result.has_value(), c.admitted);
    // A refused path must be named exactly as it was given, not in its resolved form.
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "forbidden path: " + path);
    }
  }
}

TEST_F(ScopeTest, relative_path_is_judged_where_it_really_is) {
  auto scope = global_scope(folders());
  // The working folder is process-wide, so it is restored at the end. Relative paths are resolved
  // against it, which makes file.txt a direct entry of home and sub/deep.txt two levels down.
  const auto saved = fs::current_path();
  fs::current_path(root / "home");
  EXPECT_TRUE(scope.check("file.txt"));
  EXPECT_FALSE(scope.check("sub/deep.txt"));
  fs::current_path(saved);
}

TEST_F(ScopeTest, dangling_link_is_judged_by_its_target) {
  // Two dangling links: an absolute one pointing outside, and a relative one whose target would
  // lie directly in home.
  fs::create_symlink(root / "elsewhere/missing.txt", root / "home/out.txt");
  fs::create_symlink("in-home-later.txt", root / "home/in.txt");
  auto scope = global_scope(folders());
  EXPECT_FALSE(scope.check(at("home/out.txt")));
  EXPECT_TRUE(scope.check(at("home/in.txt")));
}

TEST_F(ScopeTest, home_reached_through_a_link_holds_in_both_forms) {
  fs::create_symlink(root / "home", root / "home-link");
  auto f = folders();
  // Home is given in its linked form. Entries must be admitted whether they are reached through
  // the link or by the real path, and whether they exist or are new.
  f.home = at("home-link");
  auto scope = global_scope(f);
  EXPECT_TRUE(scope.check(at("home-link/file.txt")));
  EXPECT_TRUE(scope.check(at("home/file.txt")));
  EXPECT_TRUE(scope.check(at("home-link/new.txt")));  // new file, written form
  EXPECT_TRUE(scope.check(at("home/new.txt")));       // new file, real form
  EXPECT_FALSE(scope.check(at("home-link/sub/deep.txt")));
}

TEST_F(ScopeTest, unknown_folder_admits_nothing_and_others_still_apply) {
  auto f = folders();
  // With no documents folder known, its variable expands to nothing, so nothing under docs is
  // admitted while home still works. An unknown variable likewise yields no paths.
  f.document.reset();
  auto scope = global_scope(f);
  EXPECT_FALSE(scope.check(at("docs/letter.txt")));
  EXPECT_FALSE(scope.check(at("docs")));
  EXPECT_TRUE(scope.check(at("home/file.txt")));
  EXPECT_TRUE(expand_scope_pattern("$DOCUMENT/*", f).empty());
  EXPECT_TRUE(expand_scope_pattern("$ELSEWHERE/*", f).empty());
}

TEST_F(ScopeTest, glob_characters_in_the_folder_name_are_literal) {
  // Read as a glob, we[ir]d*home would match weidXhome, with i for the bracket and X for the star.
  // The second folder shows that the name is matched literally instead.
  fs::create_directories(root / "we[ir]d*home");
  fs::create_directories(root / "weidXhome");
  touch(root / "we[ir]d*home/a.txt");
  touch(root / "weidXhome/a.txt");
  auto f = folders();
  f.home = at("we[ir]d*home");
  auto scope = global_scope(f);
  EXPECT_TRUE(scope.check(at("we[ir]d*home/a.txt")));
  EXPECT_FALSE(scope.check(at("weidXhome/a.txt")));
}

TEST_F(ScopeTest, picked_file_is_admitted_alone) {
  auto scope = global_scope(folders());
  // deep.txt starts out refused, so any later admission comes from the widening.
  ASSERT_FALSE(scope.check(at("home/sub/deep.txt")));
  touch(root / "home/sub/other.txt");
  scope.allow(at("home/sub/deep.txt"), Widening::file);
  EXPECT_TRUE(scope.check(at("home/sub/deep.txt")));
  EXPECT_FALSE(scope.check(at("home/sub/other.txt")));
}

TEST_F(ScopeTest, picked_folder_admits_its_direct_entries) {
  fs::create_directories(root / "elsewhere/a/b");
  touch(root / "elsewhere/a/one.txt");
  touch(root / "elsewhere/a/.dot");
  touch(root / "elsewhere/a/b/two.txt");
  auto scope = global_scope(folders());
  // Widening::folder admits the folder and its direct entries, hidden ones and subfolders
  // included, but nothing below them.
  scope.allow(at("elsewhere/a"), Widening::folder);
  EXPECT_TRUE(scope.check(at("elsewhere/a")));
  EXPECT_TRUE(scope.check(at("elsewhere/a/one.txt")));
  EXPECT_TRUE(scope.check(at("elsewhere/a/.dot")));
  EXPECT_TRUE(scope.check(at("elsewhere/a/b")));
  EXPECT_FALSE(scope.check(at("elsewhere/a/b/two.txt")));
  EXPECT_FALSE(scope.check(at("elsewhere/secret.txt")));
}

TEST_F(ScopeTest, dropped_folder_admits_everything_below) {
  fs::create_directories(root / "elsewhere/a/b/c");
  touch(root / "elsewhere/a/b/c/deep.txt");
  touch(root / "elsewhere/ab.txt");
  auto scope = global_scope(folders());
  // Widening::folder_recursive admits the whole tree, and the trailing slash must not change that.
  // ab.txt shows the match is made on whole path components, not on a string prefix.
  scope.allow(at("elsewhere/a/"), Widening::folder_recursive);
  EXPECT_TRUE(scope.check(at("elsewhere/a/b/c/deep.txt")));
  EXPECT_TRUE(scope.check(at("elsewhere/a/b/c/new.txt")));
  EXPECT_FALSE(scope.check(at("elsewhere/ab.txt")));  // a sibling sharing the prefix
  EXPECT_FALSE(scope.check(at("elsewhere/secret.txt")));
}

TEST_F(ScopeTest, picked_link_admits_its_target) {
  fs::create_directories(root / "elsewhere/real");
  touch(root / "elsewhere/real/x.txt");
  fs::create_symlink(root / "elsewhere/real", root / "elsewhere/alias");
  auto scope = global_scope(folders());
  // The pick is the link itself; entries below it must be admitted under either the link's name or
  // the real folder's name.
  scope.allow(at("elsewhere/alias"), Widening::folder_recursive);
  EXPECT_TRUE(scope.check(at("elsewhere/alias/x.txt")));
  EXPECT_TRUE(scope.check(at("elsewhere/real/x.txt")));
}

TEST_F(ScopeTest, save_path_in_linked_folder_stays_admitted_once_written) {
  fs::create_symlink(root / "elsewhere", root / "out-link");
  auto scope = global_scope(folders());
  // The save path does not exist yet and is reached through a link. Once created, it resolves into
  // elsewhere and must still be admitted.
  scope.allow(at("out-link/export.patch"), Widening::file);
  EXPECT_TRUE(scope.check(at("out-link/export.patch")));
  touch(root / "elsewhere/export.patch");
  EXPECT_TRUE(scope.check(at("out-link/export.patch")));
}

// What the service does with a path, as the page would call it.
enum class Op { read, write, mkdir_deep, exists, list };

// Calls the service function for one operation on one path and keeps only success or the error
// text. Calls that return a value go through `done`, which drops the value.
std::expected<void, std::string> run(Op op, const FsScope& scope, const std::string& path) {
  auto done = [](const auto& result) -> std::expected<void, std::string> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  switch (op) {
    case Op::read: return done(read_text(scope, path));
    case Op::write: return write_text(scope, path, "written\n");
    // The true argument asks for missing parent folders to be made as well.
    case Op::mkdir_deep: return make_directory(scope, path, true);
    case Op::exists: return done(path_exists(scope, path));
    case Op::list: return done(read_directory(scope, path));
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

// forbidden means the scope refused the path with its exact message; failed means the scope
// admitted it but the operating system refused, so the message must not be the scope's.
enum class Outcome { admitted, forbidden, failed };

// Paths built to lead the service out of its scope, on real folders. `dropped` is admitted with
// everything below it, as a dropped folder is; nothing in `elsewhere` is admitted.
TEST_F(ScopeTest, path_tricks_table) {
  fs::create_directories(root / "dropped/sub");
  touch(root / "dropped/sub/file.txt");
  touch(root / "home/visible.txt");
  // tmp/a leads through b to a missing file in elsewhere, a dangling chain that ends outside.
  fs::create_symlink("b", root / "tmp/a");
  fs::create_symlink(root / "elsewhere/missing.txt", root / "tmp/b");
  // tmp/c leads through d to new-in.txt in tmp, a dangling chain that ends inside.
  fs::create_symlink("d", root / "tmp/c");
  fs::create_symlink("new-in.txt", root / "tmp/d");
  // Two links pointing at each other, which never resolve.
  fs::create_symlink("loop2", root / "tmp/loop1");
  fs::create_symlink("loop1", root / "tmp/loop2");
  // Links from tmp into the widened folder: one to a file and one to the folder itself.
  fs::create_symlink(root / "dropped/sub/file.txt", root / "tmp/through");
  fs::create_symlink(root / "dropped", root / "tmp/dirlink");
  // A link inside the widened folder that leads back out to elsewhere.
  fs::create_symlink(root / "elsewhere", root / "dropped/escape");
  touch(root / "home/sub/pick.txt");
  auto scope = global_scope(folders());
  // These go beyond the shipped rules: the whole dropped tree, and one file picked two levels into
  // home.
  scope.allow(at("dropped"), Widening::folder_recursive);
  scope.allow(at("home/sub/pick.txt"), Widening::file);

  // The text before the NUL is an admitted file, and the rest climbs out to secret.txt. The whole
  // string must be refused, not judged by its first part.
  const std::string nul_path = at("home/visible.txt") + std::string(1, '\0') + "/../../elsewhere/secret.txt";
  struct Trick {
    Op op;
    std::string path;
    Outcome outcome;
    std::string text;     // the error, or a part of it for `failed`
    const char* after;    // relative to the root: must not exist afterwards ("!" + name: must exist)
    const char* why;
  } tricks[] = {
      {Op::write, at("dropped/../elsewhere/new.txt"), Outcome::forbidden, "", "elsewhere/new.txt",
       "`..` out of a widened folder to a new file is judged where it lands"},
      {Op::read, at("dropped/../elsewhere/secret.txt"), Outcome::forbidden, "", nullptr,
       "`..` out of a widened folder to an existing file"},
      {Op::mkdir_deep, at("dropped/../elsewhere/d/deeper"), Outcome::forbidden, "", "elsewhere/d",
       "a recursive mkdir through `..` makes nothing outside"},
      {Op::write, at("dropped/missing/../../elsewhere/new.txt"), Outcome::forbidden, "", "elsewhere/new.txt",
       "`..` after a name that does not exist yet is applied, not matched as written"},
      {Op::read, at("dropped/sub/../sub/file.txt"), Outcome::admitted, "", nullptr, "`..` that stays inside"},
      {Op::write, at("tmp/a"), Outcome::forbidden, "", "elsewhere/missing.txt",
       "a dangling chain of links is followed to its end, which lies outside"},
      {Op::write, at("tmp/c"), Outcome::admitted, "", "!tmp/new-in.txt",
       "a dangling chain that ends inside creates the file at its end"},
      {Op::read, at("tmp/loop1"), Outcome::forbidden, "", nullptr, "a loop of links leads nowhere"},
      {Op::read, at("tmp/through"), Outcome::admitted, "", nullptr, "a link to a file in a widened folder"},
      {Op::read, at("tmp/dirlink/sub/file.txt"), Outcome::admitted, "", nullptr,
       "through a link to a widened folder, then below it"},
      {Op::read, at("dropped/escape/secret.txt"), Outcome::forbidden, "", nullptr,
       "a link inside a widened folder that points out"},
      {Op::write, at("dropped/escape/new.txt"), Outcome::forbidden, "", "elsewhere/new.txt",
       "a new file through a link inside a widened folder that points out"},
      {Op::read, nul_path, Outcome::forbidden, "", nullptr, "a NUL is refused whole, never cut off"},
      {Op::write, nul_path, Outcome::forbidden, "", nullptr, "a NUL in a write too"},
      {Op::read, at("home/visible.txt/"), Outcome::failed, "Not a directory (os error 20)", nullptr,
       "a trailing slash asks for a folder, as it does for the kernel"},
      {Op::write, at("tmp/new.txt/"), Outcome::failed, "Is a directory (os error 21)", "tmp/new.txt",
       "a trailing slash never creates a file"},
      {Op::read, at("home//visible.txt"), Outcome::admitted, "", nullptr, "a doubled slash is one slash"},
      {Op::list, at("tmp//sub//"), Outcome::admitted, "", nullptr, "doubled and trailing slashes on a folder"},
      {Op::read, at("home//sub//deep.txt"), Outcome::forbidden, "", nullptr, "doubled slashes hide no depth"},
      {Op::mkdir_deep, at("dropped/x//y/"), Outcome::admitted, "", "!dropped/x/y",
       "a recursive mkdir below a widened folder"},
      {Op::mkdir_deep, at("tmp/sub/d/e"), Outcome::forbidden, "", "tmp/sub/d",
       "a recursive mkdir below a direct entry of the temporary folder"},
      {Op::exists, at("elsewhere/../home/visible.txt"), Outcome::admitted, "", nullptr,
       "`..` that leads into the home folder is judged by where it lands"},
      {Op::write, at("home/sub/PICK.TXT"), Outcome::forbidden, "", "home/sub/PICK.TXT",
       "a neighbour of a picked file that differs only in case is another file"},
  };
  for (const auto& t : tricks) {
    SCOPED_TRACE(t.why);
    auto result = run(t.op, scope, t.path);
    switch (t.outcome) {
      case Outcome::admitted:
        // Prints the error text to show why an admitted call failed.
        EXPECT_TRUE(result) << result.error();
        break;
      case Outcome::forbidden:
        ASSERT_FALSE(result);
        // Refusals name the path exactly as passed, NUL included.
        EXPECT_EQ(result.error(), "forbidden path: " + t.path);
        break;
      case Outcome::failed:
        ASSERT_FALSE(result);
        // A failed row need only contain its text. It must not carry the scope's refusal message,
        // which shows that the path got past the scope and the kernel refused it.
        EXPECT_NE(result.error().find(t.text), std::string::npos) << result.error();
        EXPECT_FALSE(result.error().starts_with("forbidden path: ")) << result.error();
        break;
    }
    // A name starting with "!" must exist afterwards, as a created file or folder does; a plain
    // name must not.
    if (t.after && t.after[0] == '!') {
      EXPECT_TRUE(fs::exists(root / (t.after + 1))) << t.after;
    } else if (t.after) {
      // symlink_status does not follow links, so a dangling link left at the name also counts as
      // existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(root / t.after))) << t.after;
    }
  }
  // The write through the chain created new-in.txt at its end but left the first link in place.
  EXPECT_TRUE(fs::is_symlink(root / "tmp/c"));
  // After all the rows, the outside file still holds its one byte x.
  EXPECT_EQ(std::ifstream(root / "elsewhere/secret.txt").get(), 'x');
}

// Names that differ from a picked one only in case, or that a glob would match, are other files on
// this file system. Picked and dropped places hold exactly as they were picked.
TEST_F(ScopeTest, case_twins_and_glob_look_alikes_of_picks_table) {
  // Creates case twins of the picks, folder names holding glob characters, and the plain names
  // those characters would match.
  for (auto d : {"elsewhere/pick/sub", "elsewhere/PICK", "elsewhere/Pick", "elsewhere/rec/deep", "elsewhere/Rec/deep",
                 "elsewhere/REC", "elsewhere/out", "elsewhere/f?", "elsewhere/fo"}) {
    fs::create_directories(root / d);
  }
  for (auto f : {"elsewhere/Notes.txt", "elsewhere/notes.txt", "elsewhere/NOTES.TXT", "elsewhere/pick/a.txt",
                 "elsewhere/pick/A.TXT", "elsewhere/pick/sub/b.txt", "elsewhere/PICK/a.txt", "elsewhere/Pick/a.txt",
                 "elsewhere/rec/deep/x.txt", "elsewhere/Rec/deep/x.txt", "elsewhere/REC/x.txt", "elsewhere/a*b",
                 "elsewhere/aXb", "elsewhere/[x]", "elsewhere/x", "elsewhere/f?/in.txt", "elsewhere/fo/in.txt"}) {
    touch(root / f);
  }
  // Links from tmp to a twin of the picked file and to the picked file itself.
  fs::create_symlink(root / "elsewhere/NOTES.TXT", root / "tmp/to-twin");
  fs::create_symlink(root / "elsewhere/Notes.txt", root / "tmp/to-notes");
  auto scope = global_scope(folders());
  scope.allow(at("elsewhere/Notes.txt"), Widening::file);
  scope.allow(at("elsewhere/pick"), Widening::folder);
  scope.allow(at("elsewhere/rec"), Widening::folder_recursive);
  scope.allow(at("elsewhere/out/Export.patch"), Widening::file);  // a save-dialog choice, not there yet
  // These picked names hold *, [ and ?, which must be taken as plain letters.
  scope.allow(at("elsewhere/a*b"), Widening::file);
  scope.allow(at("elsewhere/[x]"), Widening::file);
  scope.allow(at("elsewhere/f?"), Widening::folder);

  struct Case {
    Op op;
    const char* path;  // relative to the root
    bool admitted;
    const char* why;
  } cases[] = {
      {Op::read, "elsewhere/Notes.txt", true, "the picked file"},
      {Op::write, "elsewhere/Notes.txt", true, "the picked file, overwritten"},
      {Op::read, "tmp/to-notes", true, "a link to the picked file"},
      {Op::read, "elsewhere/notes.txt", false, "a lower-case twin of the picked file"},
      {Op::write, "elsewhere/NOTES.TXT", false, "an upper-case twin of the picked file"},
      {Op::read, "tmp/to-twin", false, "a link to a twin of the picked file"},
      {Op::write, "elsewhere/NoTeS.txt", false, "a twin of the picked file that does not exist yet"},
      {Op::list, "elsewhere/pick", true, "the picked folder"},
      {Op::read, "elsewhere/pick/a.txt", true, "an entry of the picked folder"},
      {Op::read, "elsewhere/pick/A.TXT", true, "another entry of the picked folder"},
      {Op::write, "elsewhere/pick/new.txt", true, "a new entry of the picked folder"},
      {Op::read, "elsewhere/pick/sub/b.txt", false, "below an entry of the picked folder"},
      {Op::list, "elsewhere/PICK", false, "an upper-case twin of the picked folder"},
      {Op::read, "elsewhere/Pick/a.txt", false, "an entry of a twin of the picked folder"},
      {Op::write, "elsewhere/PICK/a.txt", false, "an entry of a twin of the picked folder, overwritten"},
      {Op::write, "elsewhere/Pick/new.txt", false, "a new entry in a twin of the picked folder"},
      {Op::mkdir_deep, "elsewhere/PICK/made", false, "a folder made in a twin of the picked folder"},
      {Op::read, "elsewhere/rec/deep/x.txt", true, "deep below the recursively picked folder"},
      {Op::mkdir_deep, "elsewhere/rec/deep/made/more", true, "folders made below the recursively picked one"},
      {Op::read, "elsewhere/Rec/deep/x.txt", false, "deep below a twin of the recursively picked folder"},
      {Op::list, "elsewhere/REC", false, "an upper-case twin of the recursively picked folder"},
      {Op::write, "elsewhere/REC/x.txt", false, "an entry of a twin of the recursively picked folder"},
      {Op::mkdir_deep, "elsewhere/Rec/made/more", false, "folders made below a twin of the recursive pick"},
      {Op::write, "elsewhere/out/Export.patch", true, "the path chosen in the save dialog"},
      {Op::write, "elsewhere/out/export.patch", false, "a twin of the path chosen in the save dialog"},
      {Op::read, "elsewhere/a*b", true, "a picked file whose name holds a star"},
      {Op::read, "elsewhere/aXb", false, "a name the star in a picked name would match"},
      {Op::read, "elsewhere/[x]", true, "a picked file whose name holds brackets"},
      {Op::read, "elsewhere/x", false, "a name the brackets in a picked name would match"},
      {Op::read, "elsewhere/f?/in.txt", true, "an entry of a picked folder whose name holds a question mark"},
      {Op::read, "elsewhere/fo/in.txt", false, "an entry of a folder the question mark would match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    const std::string path = at(c.path);
    // Recorded before the call, so a refused row can be checked for having created or deleted
    // nothing.
    const bool existed = fs::exists(fs::symlink_status(path));
    auto result = run(c.op, scope, path);
    if (c.admitted) {
      EXPECT_TRUE(result) << result.error();
    } else {
      EXPECT_FALSE(result);
      if (!result) {
        EXPECT_EQ(result.error(), "forbidden path: " + path);
      }
      // A refused operation leaves the name existing exactly as before, whatever the operation
      // was.
      EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed);
      if (existed && fs::is_regular_file(path)) {
        // An existing file still starts with the byte x, so a refused write never reached it.
        EXPECT_EQ(std::ifstream(path).get(), 'x');
      }
    }
  }
}

// The home, documents and temporary folders hold as they are spelled: a folder that differs from one
// of them only in case is another folder.
TEST_F(ScopeTest, case_twins_of_the_user_folders_are_other_folders) {
  // Case twins of home and tmp beside them, and two folders inside home whose names differ only in
  // case.
  for (auto d : {"HOME", "Home", "home/Documents", "home/documents", "TMP"}) fs::create_directories(root / d);
  for (auto f : {"HOME/file.txt", "Home/file.txt", "home/Documents/letter.txt", "home/documents/letter.txt",
                 "TMP/t.txt"}) {
    touch(root / f);
  }
  auto f = folders();
  // The documents folder becomes home/Documents, so its lower-case twin is only an entry of home.
  f.document = at("home/Documents");
  auto scope = global_scope(f);
  const PathCase cases[] = {
      {"home/file.txt", true, "the home folder"},
      {"home/Documents/letter.txt", true, "the documents folder"},
      {"home/documents", true, "the twin of the documents folder is itself an entry of home"},
      {"HOME/file.txt", false, "an upper-case twin of the home folder"},
      {"Home/file.txt", false, "a capitalised twin of the home folder"},
      {"HOME/new.txt", false, "a new file in a twin of the home folder"},
      {"home/documents/letter.txt", false, "inside a lower-case twin of the documents folder"},
      {"TMP/t.txt", false, "an upper-case twin of the temporary folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    EXPECT_EQ(scope.check(at(c.path)).has_value(), c.admitted);
  }
  // The twin is admitted as a direct entry of home, but its contents are not. A write or a folder
  // made inside it is refused and changes nothing.
  EXPECT_FALSE(run(Op::write, scope, at("home/documents/letter.txt")));
  EXPECT_FALSE(run(Op::mkdir_deep, scope, at("home/documents/made")));
  EXPECT_FALSE(fs::exists(root / "home/documents/made"));
  EXPECT_EQ(std::ifstream(root / "home/documents/letter.txt").get(), 'x');
}

// A second thread swaps a folder inside the widened one for a link to an outside folder that holds
// the same names. Whatever the timing, no outside byte comes back and nothing is written outside.
TEST_F(ScopeTest, a_folder_swapped_for_a_link_while_the_service_works_never_leads_outside) {
  // A file of the same name in both places lets a read reveal which folder it went through.
  fs::create_directories(root / "dropped/mid/real");
  fs::create_directories(root / "elsewhere/real");
  std::ofstream(root / "dropped/mid/real/f.txt") << "inside";
  std::ofstream(root / "elsewhere/real/f.txt") << "OUTSIDE";
  fs::create_symlink(root / "elsewhere", root / "dropped/alt");
  const std::string mid = at("dropped/mid"), alt = at("dropped/alt");
  // One exchange probes whether swapping works. After it, dropped/mid is the link to elsewhere and
  // dropped/alt is the real folder, and the swapper keeps flipping them back and forth.
  if (renameat2(AT_FDCWD, mid.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot swap two entries";
  }
  auto scope = global_scope(folders());
  scope.allow(at("dropped"), Widening::folder_recursive);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Swaps as fast as it can until told to stop, counting the swaps that succeed.
  std::thread swapper([&] {
    while (!stop) {
      if (renameat2(AT_FDCWD, mid.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int inside = 0, outside = 0, refused = 0;
  // Each round reads, writes and makes folders through the name being swapped. A refusal or an
  // inside read is fine, but an outside read is not. The write and mkdir results are ignored,
  // because only their effect outside is checked.
  for (int i = 0; i < 2000; ++i) {
    auto text = read_text(scope, at("dropped/mid/real/f.txt"));
    if (!text) {
      ++refused;
    } else if (*text == "inside") {
      ++inside;
    } else {
      ++outside;
    }
    (void)write_text(scope, at("dropped/mid/real/w.txt"), "w");
    (void)make_directory(scope, at("dropped/mid/real/made/deeper"), true);
  }
  stop = true;
  swapper.join();
  // At least one swap must have happened, or the race was never tried.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(outside, 0) << inside << " inside, " << refused << " refused";
  EXPECT_FALSE(fs::exists(root / "elsewhere/real/w.txt"));
  EXPECT_FALSE(fs::exists(root / "elsewhere/real/made"));
  // sgetc peeks at the first byte without consuming it: the outside file still starts with O.
  EXPECT_EQ(std::ifstream(root / "elsewhere/real/f.txt").rdbuf()->sgetc(), 'O');
}

// Takes the strings the permission set holds under opener and url and checks which URLs pass.
// Lower-case https, http, mailto and tel pass. Another case, other schemes, a leading space and
// the empty string are refused.
TEST(UrlScope, star_matches_any_run_and_case_counts) {
  const auto strings = global_scope_strings(build_permission_set(), "opener", "url");
  struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://a/b/c", true},
      {"https://example.org/path?q=1#top", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+123", true},
      {"HTTPS://a", false},
      {"Mailto:x@y", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://a", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_in_scope(strings.allow, strings.deny, c.url), c.admitted);
  }
  // A deny pattern wins over an allow pattern that also matches.
  EXPECT_FALSE(url_in_scope(strings.allow, {"https://bad.example/*"}, "https://bad.example/x"));
}

}  // namespace

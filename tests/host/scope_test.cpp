#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/permissions.hpp"
#include "shell/scope.hpp"

namespace fs = std::filesystem;
using namespace pellivar;

namespace {

// Real folders under a fresh temporary root: home, documents, temp and a folder elsewhere.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pellivar-scope-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);
    for (auto d : {"home/sub", "docs", "tmp/sub", "elsewhere"}) fs::create_directories(root / d);
    for (auto f : {"home/file.txt", "home/.hidden", "home/sub/deep.txt", "elsewhere/secret.txt",
                   "docs/letter.txt"}) {
      touch(root / f);
    }
    fs::create_symlink(root / "elsewhere/secret.txt", root / "home/link.txt");
  }
  void TearDown() override { fs::remove_all(root); }

  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  ScopeFolders folders() const {
    return {(root / "home").string(), (root / "docs").string(), (root / "tmp").string()};
  }
  FsScope global_scope(const ScopeFolders& f) const {
    auto strings = global_scope_strings(build_permission_set(), "fs", "path");
    return FsScope(strings.allow, strings.deny, f);
  }
  std::string at(std::string_view rel) const { return (root / rel).string(); }

  fs::path root;
};

struct PathCase {
  const char* path;  // relative to the root
  bool admitted;
  const char* why;
};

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
      {"HOME/FILE.TXT", true, "letters compared without case"},
      {"Docs/letter.txt", true, "documents folder, other case"},
      {"elsewhere/secret.txt", false, "outside every folder"},
      {"", false, "outside every folder"},
  };
  auto scope = global_scope(folders());
  for (const auto& c : cases) {
    const std::string path = *c.path ? at(c.path) : std::string();
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    auto result = scope.check(path);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "forbidden path: " + path);
    }
  }
}

TEST_F(ScopeTest, relative_path_is_judged_where_it_really_is) {
  auto scope = global_scope(folders());
  const auto saved = fs::current_path();
  fs::current_path(root / "home");
  EXPECT_TRUE(scope.check("file.txt"));
  EXPECT_FALSE(scope.check("sub/deep.txt"));
  fs::current_path(saved);
}

TEST_F(ScopeTest, dangling_link_is_judged_by_its_target) {
  fs::create_symlink(root / "elsewhere/missing.txt", root / "home/out.txt");
  fs::create_symlink("in-home-later.txt", root / "home/in.txt");
  auto scope = global_scope(folders());
  EXPECT_FALSE(scope.check(at("home/out.txt")));
  EXPECT_TRUE(scope.check(at("home/in.txt")));
}

TEST_F(ScopeTest, home_reached_through_a_link_holds_in_both_forms) {
  fs::create_symlink(root / "home", root / "home-link");
  auto f = folders();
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
  f.document.reset();
  auto scope = global_scope(f);
  EXPECT_FALSE(scope.check(at("docs/letter.txt")));
  EXPECT_FALSE(scope.check(at("docs")));
  EXPECT_TRUE(scope.check(at("home/file.txt")));
  EXPECT_TRUE(expand_scope_pattern("$DOCUMENT/*", f).empty());
  EXPECT_TRUE(expand_scope_pattern("$ELSEWHERE/*", f).empty());
}

TEST_F(ScopeTest, glob_characters_in_the_folder_name_are_literal) {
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
  scope.allow(at("elsewhere/alias"), Widening::folder_recursive);
  EXPECT_TRUE(scope.check(at("elsewhere/alias/x.txt")));
  EXPECT_TRUE(scope.check(at("elsewhere/real/x.txt")));
}

TEST_F(ScopeTest, save_path_in_linked_folder_stays_admitted_once_written) {
  fs::create_symlink(root / "elsewhere", root / "out-link");
  auto scope = global_scope(folders());
  scope.allow(at("out-link/export.patch"), Widening::file);
  EXPECT_TRUE(scope.check(at("out-link/export.patch")));
  touch(root / "elsewhere/export.patch");
  EXPECT_TRUE(scope.check(at("out-link/export.patch")));
}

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
  EXPECT_FALSE(url_in_scope(strings.allow, {"https://bad.example/*"}, "https://bad.example/x"));
}

}  // namespace

/*
 * Tests the host-side POSIX helpers against real bytes and real folders: an errno turned into
 * message text, UTF-8 checked and lossily decoded, a file replaced through a directory handle, and
 * nested folders created. Each test walks a table of cases under SCOPED_TRACE, so a failure names
 * its case. The replace and folder tests work in a fresh temporary folder that is removed
 * afterwards. They read the results back through std::filesystem rather than through the code
 * under test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "bridge_fixture.hpp"
#include "shell/posix_io.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

// The expected text is the C library's message for the code, followed by the number in
// parentheses; 2, 13 and 21 are the Linux values of these three codes.
TEST(IoErrorText, gives_the_system_description_then_the_number) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_text(EISDIR), "Is a directory (os error 21)");
}

// These are the bytes the lossy decoder emits for each replaced sequence, kept in one constant so
// expected strings can be built by concatenation.
const std::string FFFD = "\xEF\xBF\xBD";

// The check says where the first bad sequence starts; the lossy decoding replaces each maximal
// invalid sequence by one U+FFFD, so the two must agree on what counts as a sequence.
TEST(Utf8, the_check_and_the_lossy_decoding_agree_on_every_sequence) {
  // In each row, `bad` is the offset of the first invalid sequence, or nullopt when the whole
  // input is valid, and `decoded` is the expected lossy output. Both come from the same bytes, so
  // every row checks the two functions against each other.
  struct {
    const char* why;
    std::string bytes;
    std::optional<std::size_t> bad;
    std::string decoded;
  } cases[] = {
      {"empty", "", std::nullopt, ""},
      {"ascii", "plain text\n", std::nullopt, "plain text\n"},
      {"two, three and four bytes", "a\u00e9\u2014\U0001F600", std::nullopt, "a\u00e9\u2014\U0001F600"},
      {"byte-order mark", "\xEF\xBB\xBFwith bom", std::nullopt, "\xEF\xBB\xBFwith bom"},
      {"U+10FFFF, the last one", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF"},
      {"a real U+FFFD stays", FFFD, std::nullopt, FFFD},
      {"a byte that never starts a sequence", "a\xFF" "b", 1, "a" + FFFD + "b"},
      {"a lone continuation byte", "\x80", 0, FFFD},
      {"bad continuation", "a\xC3(b", 1, "a" + FFFD + "(b"},
      {"truncated three-byte sequence", "\xE2\x80" "x", 0, FFFD + "x"},
      {"truncated at the end", "ok\xF0\x9F\x98", 2, "ok" + FFFD},
      {"overlong two-byte form", "\xC0\xAF", 0, FFFD + FFFD},
      {"overlong three-byte form", "x\xE0\x80\xAF", 1, "x" + FFFD + FFFD + FFFD},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", 0, FFFD + FFFD + FFFD + FFFD},
      {"a surrogate", "\xED\xA0\x80", 0, FFFD + FFFD + FFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, FFFD + FFFD + FFFD + FFFD},
      {"Latin-1 text", "latin-1 caf\xE9!", 11, "latin-1 caf" + FFFD + "!"},
      // Long runs of ASCII are skipped a word at a time.
      {"a bad byte after whole words of ASCII", "abcdefghijklmnop\xFFq", 16, "abcdefghijklmnop" + FFFD + "q"},
      {"a sequence across a word's end, then a cut one", "abcdefg\xC3\xA9" "abcdefgh\xE2\x80", 17,
       "abcdefg\xC3\xA9" "abcdefgh" + FFFD},
      {"ASCII to the last word", "abcdefghabcdefgh", std::nullopt, "abcdefghabcdefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The word-boundary offsets are counted by hand. Sixteen ASCII bytes fill two eight-byte
    // words, so the bad byte sits at 16. In the straddling row, seven ASCII bytes, a two-byte
    // sequence across the first word's end and eight more ASCII bytes put the cut sequence at 7 +
    // 2 + 8 = 17.
    EXPECT_EQ(invalid_utf8_offset(c.bytes), c.bad);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded);
  }
}

// Gives each test an empty temporary folder and a descriptor opened on it with O_PATH. That is
// enough to serve as the folder argument of replace_file_at's *at calls, without needing read
// permission on the folder.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    folder = Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
  }
  void TearDown() override { fs::remove_all(root); }
  // Returns the permission bits, including the set-id and sticky bits, following links. It returns
  // 0 when stat fails, so a missing file can never match a real mode.
  mode_t mode_of(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Lists every entry of the folder, so a test can show that no temporary name was left beside the
  // target.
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
    // Clears the file left by the previous row, so the first row really starts with none.
    fs::remove(root / "tool");
    if (c.old_mode) {
      write_file(root / "tool", "old\n");
      fs::permissions(root / "tool", fs::perms(*c.old_mode));
    }
    // A 077 umask alone would turn a requested 0755 into 0700, so a 0755 result shows the mode is
    // set outright. The old mask is restored before any ASSERT because the mask is process-wide,
    // and an early return would leave it changed for later tests.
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
  // Exactly the two original entries remain after the refusal; no temporary file is left behind.
  EXPECT_EQ(names(), (std::set<std::string>{"link", "target"}));
}

// `link` is a directory link into `real`, so a folder made through it must appear under `real`.
// `file` is a regular file that blocks any folder at or below its name.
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
    // `made` names where the folder must now exist. It differs from the input only for the link
    // row and for the doubled and trailing slashes of a//d/.
    if (c.error == 0) {
      EXPECT_TRUE(made);
      EXPECT_TRUE(fs::is_directory(root / c.made));
    } else {
      // A failure carries the errno as the unexpected value. ENOTDIR is expected both for the file
      // itself and for a name below it.
      EXPECT_EQ(made, std::unexpected(c.error));
    }
  }
  fs::remove_all(root);
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/fs_ops.hpp"

namespace fs = std::filesystem;
using namespace pellivar;

namespace {

class FsOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pellivar-fsops-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  std::string put(std::string_view name, std::string_view bytes) {
    const auto p = root / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root;
};

TEST(Utf8Validation, validator_table) {
  struct {
    std::string bytes;
    std::optional<std::size_t> bad;
    const char* why;
  } cases[] = {
      {"", std::nullopt, "empty"},
      {"plain ascii\n", std::nullopt, "ascii"},
      {"\xEF\xBB\xBFwith bom", std::nullopt, "byte-order mark"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x98\x80", std::nullopt, "two, three and four bytes"},
      {"\xF4\x8F\xBF\xBF", std::nullopt, "U+10FFFF"},
      {"ab\xFF", 2, "a byte that never starts a sequence"},
      {"a\xC3", 1, "truncated at the end"},
      {"a\xC3(b", 1, "bad continuation"},
      {"\xC0\xAF", 0, "overlong two-byte form"},
      {"x\xE0\x80\xAF", 1, "overlong three-byte form"},
      {"\xF0\x80\x80\xAF", 0, "overlong four-byte form"},
      {"\xED\xA0\x80", 0, "a surrogate"},
      {"\xF4\x90\x80\x80", 0, "past U+10FFFF"},
      {"\x80", 0, "a lone continuation byte"},
      {"latin-1 caf\xE9!", 11, "Latin-1 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(invalid_utf8_offset(c.bytes), c.bad);
  }
}

TEST_F(FsOpsTest, text_keeps_bom_and_refuses_invalid_utf8) {
  auto bom = read_text(put("bom.txt", "\xEF\xBB\xBFline\r\n"));
  ASSERT_TRUE(bom) << bom.error();
  EXPECT_EQ(*bom, "\xEF\xBB\xBFline\r\n");

  const std::string latin = put("latin.txt", "caf\xE9\n");
  auto bad = read_text(latin);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), latin + " is not valid UTF-8 text (invalid byte sequence at byte 3)");
  EXPECT_EQ(bad.error().find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(FsOpsTest, read_failures_name_the_path_and_the_system_error) {
  const std::string missing = (root / "missing.txt").string();
  auto result = read_text(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");
  auto folder = read_text(root.string());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("Is a directory (os error 21)"), std::string::npos);
  // A named pipe with no writer would block forever if it were opened for reading.
  const std::string pipe = (root / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto fifo = read_text(pipe);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "failed to read file at path: " + pipe + " with error: not a regular file");
  EXPECT_FALSE(LineReader::open(pipe));
}

TEST_F(FsOpsTest, write_replaces_the_whole_file) {
  const std::string p = put("out.txt", "a much longer old content that must not survive\n");
  ASSERT_TRUE(write_text(p, "new \xE2\x80\x94 text"));
  EXPECT_EQ(slurp(p), "new \xE2\x80\x94 text");
  const std::string fresh = (root / "fresh.txt").string();
  ASSERT_TRUE(write_text(fresh, ""));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(slurp(fresh), "");
}

TEST_F(FsOpsTest, write_into_missing_folder_fails) {
  const std::string p = (root / "nope/out.txt").string();
  auto missing = write_text(p, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to open file at path: " + p + " with error: No such file or directory (os error 2)");
}

TEST_F(FsOpsTest, write_into_read_only_folder_fails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(root / "ro");
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto denied = write_text((root / "ro/out.txt").string(), "x");
  fs::permissions(root / "ro", fs::perms::owner_all);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().find("(os error 13)"), std::string::npos);
}

TEST_F(FsOpsTest, line_reader_batches_and_line_endings) {
  struct {
    const char* why;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"one line with newline", "a\n", {"a"}},
      {"last line without newline", "a\nb", {"a", "b"}},
      {"crlf endings", "a\r\nb\r\n", {"a", "b"}},
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"bom stays on the first line", "\xEF\xBB\xBFhead\nrest\n", {"\xEF\xBB\xBFhead", "rest"}},
      {"lone cr at the end stays", "a\r", {"a\r"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reader = LineReader::open(put("lines" + std::to_string(n++), c.bytes));
    ASSERT_TRUE(reader);
    std::vector<std::string> all;
    bool done = false;
    for (int guard = 0; !done && guard < 100; ++guard) {
      auto batch = (*reader)->next(2, 1 << 20);
      ASSERT_TRUE(batch) << batch.error();
      all.insert(all.end(), batch->first.begin(), batch->first.end());
      done = batch->second;
      if (!done) {
        EXPECT_EQ(batch->first.size(), 2u);
      }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(all, c.lines);
  }
}

TEST_F(FsOpsTest, line_reader_refuses_invalid_line) {
  const std::string p = put("bad-lines.txt", "fine\nstill fine\ncaf\xE9\n");
  auto reader = LineReader::open(p);
  ASSERT_TRUE(reader);
  auto first = (*reader)->next(1, 1 << 20);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, std::vector<std::string>{"fine"});
  auto rest = (*reader)->next(10, 1 << 20);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error(), p + " is not valid UTF-8 text (invalid byte sequence in line 3)");
}

TEST_F(FsOpsTest, directories) {
  const std::string deep = (root / "a/b/c").string();
  auto flat = make_directory(deep, false);
  ASSERT_FALSE(flat);
  EXPECT_NE(flat.error().find("failed to create directory at path: " + deep), std::string::npos);
  ASSERT_TRUE(make_directory(deep, true));
  ASSERT_TRUE(make_directory(deep, true));  // already there
  put("a/file.txt", "x");
  EXPECT_FALSE(make_directory((root / "a/file.txt/sub").string(), true));
  fs::create_symlink(root / "a/file.txt", root / "a/link");

  auto entries = read_directory((root / "a").string());
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, DirEntry> by_name;
  for (auto& e : *entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_TRUE(by_name["b"].is_directory);
  EXPECT_TRUE(by_name["file.txt"].is_file);
  EXPECT_TRUE(by_name["link"].is_symlink);
  EXPECT_FALSE(by_name["link"].is_file);

  EXPECT_EQ(path_exists(deep), true);
  EXPECT_EQ(path_exists((root / "none").string()), false);
  EXPECT_FALSE(read_directory((root / "none").string()));
}

}  // namespace

/*
 * Tests the scoped file operations: reading and writing whole text files, reading lines in
 * batches, and making and listing folders. Every call takes an FsScope, and the fixture's scope
 * admits its fresh temporary folder recursively, so paths below it pass the scope check. Tests
 * compare exact error texts, which name the path and the system message with its errno as "(os
 * error N)". They use names() to confirm that a write leaves no temporary file beside its target.
 * TearDown restores the owner bits on the root before removing it, because some tests change
 * permissions.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/core/fs_ops.hpp"

namespace fs = std::filesystem;
using namespace pellivar;

namespace {

class FsOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place with a unique suffix and creates the folder,
    // so root is set only after this check passes.
    std::string tmpl = (fs::temp_directory_path() / "pellivar-fsops-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    scope.allow(root.string(), Widening::folder_recursive);
  }
  void TearDown() override {
    // Gives the owner full rights on the root again, so remove_all can enter it whatever a test
    // did to it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  std::string put(std::string_view name, std::string_view bytes) {
    const auto p = root / name;
    // The temporary ofstream closes at the end of the statement, so the bytes are on disk when put
    // returns. Binary mode keeps \r\n exactly as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Every name in the root folder, hidden ones included, to see that no temporary file stays.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root;
  FsScope scope;  // admits the root folder and everything below it
};

TEST_F(FsOpsTest, text_keeps_bom_and_refuses_invalid_utf8) {
  // read_text returns the bytes unchanged, the leading BOM and the \r\n included.
  auto bom = read_text(scope, put("bom.txt", "\xEF\xBB\xBFline\r\n"));
  ASSERT_TRUE(bom) << bom.error();
  EXPECT_EQ(*bom, "\xEF\xBB\xBFline\r\n");

  const std::string latin = put("latin.txt", "caf\xE9\n");
  auto bad = read_text(scope, latin);
  ASSERT_FALSE(bad);
  // The bytes "caf" fill offsets 0 to 2, so the first invalid byte sits at offset 3, which is what
  // the message reports.
  EXPECT_EQ(bad.error(), latin + " is not valid UTF-8 text (invalid byte sequence at byte 3)");
  // The error must not contain the bytes \xEF\xBF\xBD: the bad input is refused and reported, not
  // repaired into the text.
  EXPECT_EQ(bad.error().find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(FsOpsTest, read_failures_name_the_path_and_the_system_error) {
  const std::string missing = (root / "missing.txt").string();
  auto result = read_text(scope, missing);
  ASSERT_FALSE(result);
  // The system error appears both as its message and as its errno, here 2.
  EXPECT_EQ(result.error(),
            "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");
  auto folder = read_text(scope, root.string());
  ASSERT_FALSE(folder);
  // Only the system part is checked, so the prefix for a folder may differ from the missing-file
  // case.
  EXPECT_NE(folder.error().find("Is a directory (os error 21)"), std::string::npos);
  // A named pipe with no writer would block forever if it were opened for reading.
  const std::string pipe = (root / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto fifo = read_text(scope, pipe);
  ASSERT_FALSE(fifo);
  // The pipe is refused by its file type, not by a system call, so the message ends in plain text
  // with no os error number.
  EXPECT_EQ(fifo.error(), "failed to read file at path: " + pipe + " with error: not a regular file");
  // LineReader::open applies the same type check, so it fails at once instead of blocking on the
  // pipe.
  EXPECT_FALSE(LineReader::open(scope, pipe));
}

TEST_F(FsOpsTest, write_replaces_the_whole_file) {
  const std::string p = put("out.txt", "a much longer old content that must not survive\n");
  ASSERT_TRUE(write_text(scope, p, "new \xE2\x80\x94 text"));
  EXPECT_EQ(slurp(p), "new \xE2\x80\x94 text");
  const std::string fresh = (root / "fresh.txt").string();
  ASSERT_TRUE(write_text(scope, fresh, ""));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(slurp(fresh), "");
}

// A save that cannot finish must not cost the user the file they had.
TEST_F(FsOpsTest, write_failing_part_way_leaves_the_target_whole) {
  const std::string original = "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n";
  const std::string p = put("merged.txt", original);
  // A child whose files may not grow past 4 KiB: the write of 64 KiB stops part-way with EFBIG.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Only the child lowers its file size limit, so the test process itself can still write files
  // normally.
  if (child == 0) {
    // Without ignoring SIGXFSZ, going past the limit would kill the child instead of making the
    // write fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto result = write_text(scope, p, std::string(64 * 1024, 'n'));
    // The verdict reaches the parent only through the exit status: 0 means the write failed with
    // exactly this text.
    _exit(!result && result.error() == "failed to write file at path: " + p +
                                           " with error: File too large (os error 27)"
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with the system's error text";
  // The parent checks that the original content survived and that no partial temporary file was
  // left next to it.
  EXPECT_EQ(slurp(p), original);
  EXPECT_EQ(names(), std::set<std::string>{"merged.txt"});
}

// Opening a named pipe for writing waits for a reader; every later file call would wait behind it.
TEST_F(FsOpsTest, write_refuses_existing_targets_that_are_not_regular_files_at_once) {
  const std::string pipe = (root / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(root / "folder");
  // A second scope that admits only /dev/null as a single file, since the fixture's scope covers
  // nothing outside root.
  FsScope with_device;
  with_device.allow("/dev/null", Widening::file);
  struct {
    const FsScope& scope;
    std::string path;
    std::string error;
    const char* why;
  } cases[] = {
      {scope, pipe, "failed to write file at path: " + pipe + " with error: not a regular file",
       "a named pipe without a reader must not block"},
      {scope, (root / "folder").string(),
       "failed to open file at path: " + (root / "folder").string() + " with error: Is a directory (os error 21)",
       "a folder is not replaced by a file"},
      {with_device, "/dev/null", "failed to write file at path: /dev/null with error: not a regular file",
       "a device is not replaced by a file"},
  };
  alarm(20);  // a write that blocks ends the run instead of hanging it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = write_text(c.scope, c.path, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Cancels the alarm so it cannot fire during a later test.
  alarm(0);
  struct stat st;
  // lstat looks at the pipe itself. Both the pipe and the device must keep their types after the
  // refused writes.
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // No refused write left a temporary file in the root.
  EXPECT_EQ(names(), (std::set<std::string>{"folder", "pipe"}));
}

TEST_F(FsOpsTest, write_through_links_keeps_the_links_and_the_mode) {
  fs::create_directory(root / "real");
  const std::string target = put("real/notes.txt", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The first link is relative and resolves against root. The second points at the first by
  // absolute path.
  fs::create_symlink("real/notes.txt", root / "first");
  fs::create_symlink(root / "first", root / "second");  // a chain of two links
  // The write must follow both links and replace the contents of notes.txt, while leaving the
  // links themselves in place.
  ASSERT_TRUE(write_text(scope, (root / "second").string(), "new\n"));
  EXPECT_EQ(slurp(target), "new\n");
  EXPECT_TRUE(fs::is_symlink(root / "second"));
  EXPECT_TRUE(fs::is_symlink(root / "first"));
  EXPECT_EQ(fs::read_symlink(root / "first"), "real/notes.txt");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The replaced file keeps the 0640 it had before the write.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::set<std::string>{"first", "real", "second"}));
  EXPECT_EQ(fs::directory_iterator(root / "real")->path().filename(), "notes.txt");

  // A new file gets the usual bits, whatever the temporary file started with.
  const mode_t saved = umask(027);
  auto fresh = write_text(scope, (root / "fresh.txt").string(), "x");
  umask(saved);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(stat((root / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FsOpsTest, write_keeps_a_read_only_file_protected) {
  // Root passes permission checks, so the refusal under test cannot happen for it.
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string p = put("locked.txt", "keep\n");
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  auto denied = write_text(scope, p, "x");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "failed to open file at path: " + p + " with error: Permission denied (os error 13)");
  // After the refusal, both the content and the folder listing are unchanged.
  EXPECT_EQ(slurp(p), "keep\n");
  EXPECT_EQ(names(), std::set<std::string>{"locked.txt"});
}

TEST_F(FsOpsTest, write_into_missing_folder_fails) {
  const std::string p = (root / "nope/out.txt").string();
  auto missing = write_text(scope, p, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to open file at path: " + p + " with error: No such file or directory (os error 2)");
}

TEST_F(FsOpsTest, write_into_read_only_folder_fails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(root / "ro");
  // Read and execute without write: names inside can be looked up, but none can be created.
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto denied = write_text(scope, (root / "ro/out.txt").string(), "x");
  // Restored before the assertions, because a failing ASSERT returns early and TearDown restores
  // only the root's own bits.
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
  // Gives each case its own file name.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reader = LineReader::open(scope, put("lines" + std::to_string(n++), c.bytes));
    ASSERT_TRUE(reader);
    std::vector<std::string> all;
    bool done = false;
    // The guard caps the loop at 100 batches, so a reader that never reports the end cannot hang
    // the test.
    for (int guard = 0; !done && guard < 100; ++guard) {
      // Asks for at most 2 lines. The second argument, 1 << 20, is 1048576 and far above any case
      // here. The pair holds the lines and whether the end was reached.
      auto batch = (*reader)->next(2, 1 << 20);
      ASSERT_TRUE(batch) << batch.error();
      all.insert(all.end(), batch->first.begin(), batch->first.end());
      done = batch->second;
      if (!done) {
        // Any batch that is not the last must be full.
        EXPECT_EQ(batch->first.size(), 2u);
      }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(all, c.lines);
  }
}

TEST_F(FsOpsTest, line_reader_refuses_invalid_line) {
  const std::string p = put("bad-lines.txt", "fine\nstill fine\ncaf\xE9\n");
  auto reader = LineReader::open(scope, p);
  ASSERT_TRUE(reader);
  // The first batch, of one line, succeeds before the reader reaches the bad line.
  auto first = (*reader)->next(1, 1 << 20);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, std::vector<std::string>{"fine"});
  auto rest = (*reader)->next(10, 1 << 20);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error(), p + " is not valid UTF-8 text (invalid byte sequence in line 3)");
}

TEST_F(FsOpsTest, directories) {
  const std::string deep = (root / "a/b/c").string();
  // Without the recursive flag, the missing parents a and a/b make creation fail.
  auto flat = make_directory(scope, deep, false);
  ASSERT_FALSE(flat);
  EXPECT_NE(flat.error().find("failed to create directory at path: " + deep), std::string::npos);
  ASSERT_TRUE(make_directory(scope, deep, true));
  // Creating an existing folder again with recursion on is not an error.
  ASSERT_TRUE(make_directory(scope, deep, true));  // already there
  put("a/file.txt", "x");
  // A regular file in the middle of the path blocks even recursive creation.
  EXPECT_FALSE(make_directory(scope, (root / "a/file.txt/sub").string(), true));
  fs::create_symlink(root / "a/file.txt", root / "a/link");

  auto entries = read_directory(scope, (root / "a").string());
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, DirEntry> by_name;
  for (auto& e : *entries) by_name[e.name] = e;
  // Exactly b, file.txt and link are listed, with no entries for . or ..
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_TRUE(by_name["b"].is_directory);
  EXPECT_TRUE(by_name["file.txt"].is_file);
  // The link is reported as a link and is not followed to the file it points at.
  EXPECT_TRUE(by_name["link"].is_symlink);
  EXPECT_FALSE(by_name["link"].is_file);

  EXPECT_EQ(path_exists(scope, deep), true);
  EXPECT_EQ(path_exists(scope, (root / "none").string()), false);
  // Listing a missing folder is an error, whereas path_exists reports false for it.
  EXPECT_FALSE(read_directory(scope, (root / "none").string()));
}

}  // namespace

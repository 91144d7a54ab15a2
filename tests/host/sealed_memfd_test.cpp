/*
 * Checks that make_sealed_memfd turns a byte string into a close-on-exec memory file that can no
 * longer be written, resized, resealed or mapped writable. It also checks that map_sealed_memfd
 * gives back exactly those bytes in a mapping that outlives the descriptor and leaves a moved-from
 * mapping empty. The second test hands map_sealed_memfd descriptors that are each wrong in one way
 * and expects a refusal with a reason every time. The folder tests check where the web extension
 * folder is found from a program path, and that PATH and the working directory have no say in it.
 */
#include "shell/core/sealed_memfd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/core/extension_folder.hpp"
#include "shell/core/io_error.hpp"

namespace pellivar {
namespace {

// Descriptors open in this process, to see that nothing is left behind.
int open_descriptors() {
  int count = 0;
  // Counts the numbers 0 to 1023 that F_GETFD accepts, so descriptors numbered 1024 or higher go
  // uncounted.
  for (int fd = 0; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
  return count;
}

TEST(SealedMemfd, carries_the_bytes_whole_and_sealed_against_every_change) {
  struct Case {
    const char* reason;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a line", "diff --git a/x b/x\n"},
      {"zero bytes and non-ASCII inside", std::string("a\0b\xc3\xa9", 5)},
      {"several megabytes, not a whole number of pages", std::string((3 << 20) + 17, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Counted for each case, so a leak shows up under the case that caused it.
    const int before = open_descriptors();
    {
      auto fd = make_sealed_memfd("test", c.bytes);
      ASSERT_TRUE(fd) << io_error_text(fd.error());
      EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC) << "must not reach child processes";
      // Neither this process nor a receiver can change it any more.
      EXPECT_EQ(::write(fd->get(), "z", 1), -1);
      // Truncating an empty file to zero does not shrink it, so the shrink seal would have nothing
      // to refuse.
      if (!c.bytes.empty()) {
        EXPECT_EQ(::ftruncate(fd->get(), 0), -1) << "shrunk";
      }
      EXPECT_EQ(::ftruncate(fd->get(), static_cast<off_t>(c.bytes.size()) + 4096), -1);
      // Adding no seals at all still fails, which holds only once the set of seals is itself
      // sealed.
      EXPECT_EQ(::fcntl(fd->get(), F_ADD_SEALS, 0), -1) << "no seal can be lifted or added";
      // Refusing a shared writable mapping keeps a later mapping from changing the bytes behind a
      // reader's back.
      EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0), MAP_FAILED);

      // The size passed must be the file's exact size; the second test shows that any other size
      // is refused.
      auto mapped = map_sealed_memfd(fd->get(), c.bytes.size());
      ASSERT_TRUE(mapped) << mapped.error();
      fd->reset();  // the mapping outlives the descriptor
      EXPECT_EQ(mapped->bytes(), c.bytes);
      // Moving takes the bytes along, and the source then reads as empty.
      SealedMapping moved = std::move(*mapped);
      EXPECT_TRUE(mapped->bytes().empty());
      EXPECT_EQ(moved.bytes(), c.bytes);
    }
    // By now the block has closed both the descriptor and the mapping, so the count must be back
    // where it started.
    EXPECT_EQ(open_descriptors(), before) << "a descriptor was left open";
  }
}

TEST(SealedMemfd, maps_nothing_but_a_sealed_memory_file_of_the_size_it_was_told) {
  const std::string body = "the answer";
  auto sealed = make_sealed_memfd("test", body);
  ASSERT_TRUE(sealed);

  // Sealing is allowed, but no seal is ever added.
  Fd unsealed(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(unsealed);
  ASSERT_EQ(::write(unsealed.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
  Fd partly(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_EQ(::write(partly.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
  // Only shrinking and growing are sealed, so the contents can still be written.
  ASSERT_EQ(::fcntl(partly.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0) << "still writable";
  char name[] = "/tmp/pellivar-memfd-test.XXXXXX";
  Fd file(::mkstemp(name));
  ASSERT_TRUE(file);
  ::unlink(name);
  ASSERT_EQ(::write(file.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  Fd pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);

  // Each case is wrong in one way only: the other descriptors come with the body's true size, and
  // the sealed one comes with a wrong size.
  struct Case {
    const char* reason;
    int fd;
    std::uint64_t size;
  } cases[] = {
      {"a memory file that can still change", unsealed.get(), body.size()},
      {"a memory file that can still be written", partly.get(), body.size()},
      {"an ordinary file", file.get(), body.size()},
      {"a pipe", pipe_read.get(), 0},
      {"a closed descriptor", 1000, body.size()},
      {"a size smaller than the file's", sealed->get(), body.size() - 1},
      {"a size larger than the file's", sealed->get(), body.size() + 1},
      {"a size past anything that can be mapped", sealed->get(), ~std::uint64_t{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto mapped = map_sealed_memfd(c.fd, c.size);
    EXPECT_FALSE(mapped);
    // error() is read only on a refusal, so a wrongful success does not go on to read an error
    // that is not there.
    if (!mapped) {
      EXPECT_FALSE(mapped.error().empty()) << "a refusal says why";
    }
  }
  // The refusals neither closed nor altered the sealed descriptor.
  EXPECT_TRUE(map_sealed_memfd(sealed->get(), body.size())) << "the right one, after all that";
}

TEST(ExtensionFolder, is_beside_a_built_program_and_under_the_prefix_of_an_installed_one) {
  struct Case {
    const char* program;
    const char* folder;
  } cases[] = {
      {"/work/pellivar/out/pellivar", "/work/pellivar/out/web-extensions"},
      {"/home/ana/.local/bin/pellivar", "/home/ana/.local/lib/pellivar/web-extensions"},
      {"/opt/pellivar/bin/pellivar", "/opt/pellivar/lib/pellivar/web-extensions"},
      {"/usr/bin/pellivar", "/usr/lib/pellivar/web-extensions"},
      {"/srv/binaries/pellivar", "/srv/binaries/web-extensions"},
  };
  // A program in a folder named bin gets lib/pellivar/web-extensions under that folder's parent;
  // any other program, /srv/binaries included, gets web-extensions beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(web_extension_folder_for(c.program), c.folder);
  }
}

TEST(ExtensionFolder, follows_the_running_program_and_not_the_environment) {
  const auto before = web_extension_folder();
  ASSERT_TRUE(before);
  // The old PATH and working directory are saved so they can be put back; an unset PATH comes back
  // as an empty one.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string cwd = std::filesystem::current_path();
  setenv("PATH", "/nowhere", 1);
  std::filesystem::current_path("/");
  EXPECT_EQ(web_extension_folder(), before);
  setenv("PATH", path.c_str(), 1);
  std::filesystem::current_path(cwd);
  // The test program sits in the build folder, beside the extension's folder.
  EXPECT_TRUE(before->ends_with("/web-extensions")) << *before;
}

}  // namespace
}  // namespace pellivar

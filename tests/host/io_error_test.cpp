/*
 * Checks that io_error_text renders an errno value as its system message followed by "(os error
 * N)" with the number.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "shell/core/io_error.hpp"

using namespace pellivar;

namespace {

TEST(IoErrorText, gives_the_system_description_then_the_number) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace

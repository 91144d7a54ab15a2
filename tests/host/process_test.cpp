#include <gtest/gtest.h>

#include <cerrno>

#include "bridge_fixture.hpp"
#include "lib/process.hpp"

using namespace pellivar;
using namespace pellivar::test;

namespace {

class SlowRunProcess : public BridgeTest {};

TEST_F(SlowRunProcess, captures_both_outputs_whole_and_apart) {
  // More than a pipe holds on both outputs at once: a helper that read them one after the other
  // would hang here.
  const std::vector<std::string> args = {
      "-c", "i=0; while [ $i -lt 4000 ]; do echo \"out line $i\"; echo \"err line $i\" >&2; i=$((i+1)); done"};
  const auto output = run_process("sh", args);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 0);
  EXPECT_EQ(output->stdout_bytes.size(), 11u * 10 + 12 * 90 + 13 * 900 + 14 * 3000);
  EXPECT_TRUE(output->stdout_bytes.starts_with("out line 0\nout line 1\n"));
  EXPECT_TRUE(output->stdout_bytes.ends_with("out line 3999\n"));
  EXPECT_TRUE(output->stderr_bytes.ends_with("err line 3999\n"));
  EXPECT_EQ(output->stderr_bytes.find("out"), std::string::npos);
}

TEST_F(SlowRunProcess, an_output_of_megabytes_arrives_whole_and_in_order) {
  // Far more than a pipe holds and than the first reads take: the output grows over many reads,
  // from no room kept, too little, about enough and far too much.
  std::string expected;
  for (int k = 1; k <= 500000; ++k) expected += std::to_string(k) + "\n";
  // The size hints are none, far too small, exactly the final size, and 64 MiB; every hint must
  // yield the same bytes.
  for (const std::size_t hint : {std::size_t{0}, std::size_t{100}, expected.size(), std::size_t{64} << 20}) {
    SCOPED_TRACE(hint);
    const auto output = run_process("seq", std::vector<std::string>{"1", "500000"}, hint);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes.size(), expected.size());
    // The comparison uses == inside EXPECT_TRUE so that a mismatch does not print megabytes of
    // both strings.
    EXPECT_TRUE(output->stdout_bytes == expected);
  }
}

TEST_F(SlowRunProcess, passes_arguments_unchanged_and_reports_the_exit_code) {
  // The `sh` after the script becomes $0, so "$@" holds the last four arguments. The empty one
  // must still print as [], and -- and -x must reach the script as plain words.
  const std::vector<std::string> args = {"-c", "printf '[%s]' \"$@\"; exit 7", "sh", "two words", "", "--", "-x"};
  const auto output = run_process("sh", args);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "[two words][][--][-x]");
  EXPECT_EQ(output->status, 7);
}

TEST_F(SlowRunProcess, an_argument_holding_a_nul_is_refused_rather_than_cut_short) {
  add_standin("pellivar-probe", "#!/bin/sh\ntouch \"$0.ran\"\n");
  use_only_standins();
  for (const std::vector<std::string>& args : {std::vector<std::string>{std::string("a\0b", 3)},
                                               std::vector<std::string>{"ok", std::string("\0", 1)}}) {
    const auto output = run_process("pellivar-probe", args);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), EINVAL);
  }
  EXPECT_FALSE(run_process(std::string("pellivar-probe\0x", 16), {}));
  EXPECT_FALSE(fs::exists(standins / "pellivar-probe.ran"));
}

TEST_F(SlowRunProcess, a_signal_counts_as_status_two) {
  const std::vector<std::string> args = {"-c", "kill -KILL $$"};
  const auto output = run_process("sh", args);
  ASSERT_TRUE(output);
  // The shell kills itself; death by a signal is reported as status 2, with nothing written to
  // stderr.
  EXPECT_EQ(output->status, 2);
  EXPECT_EQ(output->stderr_bytes, "");
}

TEST_F(SlowRunProcess, gives_the_child_null_input_and_the_parents_environment_and_folder) {
  env.set("PELLIVAR_TEST_MARK", "marked value");
  ScopedCwd cwd(root);
  const std::vector<std::string> args = {
      "-c", "readlink /proc/self/fd/0; wc -c; printf '%s\\n' \"$PELLIVAR_TEST_MARK\"; pwd -P"};
  const auto output = run_process("sh", args);
  ASSERT_TRUE(output);
  // Descriptor 0 resolves to /dev/null and wc -c reads 0 bytes from it. The variable and the
  // physical working folder show that the child inherited both.
  EXPECT_EQ(output->stdout_bytes, "/dev/null\n0\nmarked value\n" + root.string() + "\n");
}

TEST_F(SlowRunProcess, finds_programs_through_path_only) {
  add_standin("pellivar-probe", "#!/bin/sh\necho found\n");
  use_only_standins();
  const auto found = run_process("pellivar-probe", {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->stdout_bytes, "found\n");

  const auto missing = run_process("sh", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace

// The setup hook's desktop probe with a stand-in gsettings, and the start-up failures that end the
// process with status 101. The ShellOnDisplay tests start a real shell on an Xvfb display of their
// own; CTest labels them "display" and gives them a timeout of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/run.hpp"
#include "lib/setup.hpp"
#include "shell/gtk/shell.hpp"

using namespace pellivar;
namespace fs = std::filesystem;

namespace {

// Puts a folder with a stand-in `gsettings` (or none) first on PATH for the life of the object.
class FakeGsettings {
 public:
  explicit FakeGsettings(const std::string* script) {
    dir_ = fs::temp_directory_path() / ("pellivar-gsettings-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter_++));
    fs::create_directories(dir_);
    if (script) {
      std::ofstream(dir_ / "gsettings") << "#!/bin/sh\n" << *script;
      fs::permissions(dir_ / "gsettings", fs::perms::owner_all);
    }
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Without a script, PATH holds only the empty folder, so no gsettings can be found.
    setenv("PATH", script ? (dir_.string() + ":" + old_path_).c_str() : dir_.c_str(), 1);
  }
  ~FakeGsettings() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  std::string old_path_;
};

struct ChildResult {
  int status = -1;
  std::string err;
};

// Runs fn in a child process with standard error captured; answers its exit status.
template <typename Fn>
ChildResult in_child(Fn fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    _exit(fn());
  }
  close(pipefd[1]);
  ChildResult result;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.err.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// An Xvfb display of the test's own, for the tests that need a running shell.
class Display {
 public:
  Display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // Xvfb writes its number again after each reset and exits when it cannot; -noreset keeps the
      // server as it is when the last client leaves.
      execlp("Xvfb", "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    // The read end stays open while the server runs, so a later write of its number never fails.
    number_fd_ = fds[0];
    char buf[32] = {};
    const ssize_t n = read(number_fd_, buf, sizeof buf - 1);
    // Xvfb reports its number only once it listens.
    if (n > 0) name_ = ":" + std::string(buf, static_cast<std::size_t>(n)).substr(0, std::string(buf).find('\n'));
  }
  ~Display() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (number_fd_ >= 0) close(number_fd_);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  int number_fd_ = -1;
  std::string name_;
};

int run_shell_with_setup(const std::string& display, SetupHook hook) {
  setenv("DISPLAY", display.c_str(), 1);
  const std::string home = fs::temp_directory_path() / ("pellivar-setup-home-" + std::to_string(::getpid()));
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  auto context = build_context(generate_app_context);
  if (!context) return 99;
  Builder builder;
  builder.setup(std::move(hook));
  const int status = Shell::run(std::move(builder), std::move(*context), {"pellivar"});
  fs::remove_all(home);
  return status;
}

ChildResult shell_in_child(const std::string& display, SetupHook hook) {
  return in_child([&] { return run_shell_with_setup(display, hook); });
}

}  // namespace

TEST(DetectDarkTheme, reads_only_standard_output) {
  struct Case {
    const char* name;
    std::string script;
    bool dark;
  } cases[] = {
      {"prefer-dark with a failing status", "echo \"'prefer-dark'\"; exit 1\n", true},
      {"default scheme", "echo \"'default'\"\n", false},
      {"light scheme", "echo \"'prefer-light'\"\n", false},
      {"capitals", "echo \"'PREFER-DARK'\"\n", false},
      {"only on standard error", "echo \"'prefer-dark'\" >&2\n", false},
      {"invalid UTF-8 around it", "printf '\\377\\376prefer-dark\\377'\n", true},
      {"the arguments it was given", "[ \"$1 $2 $3\" = 'get org.gnome.desktop.interface color-scheme' ] && echo prefer-dark\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGsettings fake(&c.script);
    EXPECT_EQ(detect_dark_theme(), c.dark);
  }
}

TEST(DetectDarkTheme, missing_gsettings_gives_light_silently) {
  FakeGsettings none(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(detect_dark_theme());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StartupFailure, context_creation_failure_exits_101_with_its_report) {
  auto result = in_child([] {
    auto context = build_context([](AssetTable) -> std::expected<AppContext, std::string> {
      return std::unexpected("bad version text");
    });
    return context ? 0 : context.error();
  });
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "bad version text\npvshell: the generated application context failed during creation\n");
}

TEST(ShellOnDisplay, failing_setup_hook_exits_101_with_the_message) {
  Display display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto result = shell_in_child(display.name(), [](Shell&) -> std::expected<void, std::string> {
    return std::unexpected("the desktop said no");
  });
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("Failed to setup app: error encountered during setup hook: the desktop said no\n"),
            std::string::npos)
      << result.err;
}

TEST(ShellOnDisplay, a_failing_menu_operation_fails_the_setup_hook) {
  Display display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto result = shell_in_child(display.name(), [](Shell& shell) -> std::expected<void, std::string> {
    std::vector<Submenu> menu{{"File", {MenuItem{MenuItem::Kind::Normal, "x", "X", "Hyper+x"}}}};
    return shell.set_menu(std::move(menu));
  });
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("Failed to setup app: error encountered during setup hook: invalid accelerator `Hyper+x`"),
            std::string::npos)
      << result.err;
}

TEST(ShellOnDisplay, setup_hook_success_runs_until_quit_with_status_0) {
  Display display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto result = shell_in_child(display.name(), [](Shell& shell) -> std::expected<void, std::string> {
    if (auto built = build_app_menu(shell); !built) return built;
    Shell::post_to_main([&shell] { shell.quit(); });
    return {};
  });
  EXPECT_EQ(result.status, 0) << result.err;
}

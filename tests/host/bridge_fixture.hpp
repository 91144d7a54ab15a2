// A hermetic world for the git bridge tests: a temporary HOME and configuration folder, no system git
// configuration, and a folder of stand-in programs that can be put on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/process.hpp"

namespace pellivar::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void write_script(const fs::path& path, std::string_view text) {
  write_file(path, text);
  fs::permissions(path, fs::perms(0755));
}

inline fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "pellivar-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(pattern);
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    home = root / "home";
    standins = root / "standins";
    fs::create_directories(home);
    fs::create_directories(standins);
    const char* path = std::getenv("PATH");
    system_path = path ? path : "/usr/bin:/bin";
    std::stringstream dirs(system_path);
    for (std::string dir; std::getline(dirs, dir, ':') && real_git.empty();) {
      if (!dir.empty() && ::access((fs::path(dir) / "git").c_str(), X_OK) == 0) real_git = fs::path(dir) / "git";
    }
    ASSERT_FALSE(real_git.empty()) << "git is not on PATH";
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS",
                             "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_EXTERNAL_DIFF"}) {
      env.unset(name);
    }
  }

  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }

  // Puts a stand-in program in the stand-in folder.
  void add_standin(const std::string& name, std::string_view script) { write_script(standins / name, script); }
  // Stand-ins first, then the system's programs (real git among them).
  void use_standins_before_system() { env.set("PATH", standins.string() + ":" + system_path); }
  // Only the stand-ins: a program without one is not found.
  void use_only_standins() { env.set("PATH", standins.string()); }

  // Real git, for preparing and inspecting what the commands did.
  ProcessOutput git(std::vector<std::string> args) {
    auto output = run_process(real_git.string(), args);
    if (!output) throw std::runtime_error("git could not be started");
    return *output;
  }
  std::optional<std::string> global_value(const std::string& key) {
    const ProcessOutput output = git({"config", "--global", "--get", key});
    if (output.status != 0) return std::nullopt;
    std::string value = output.stdout_bytes;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  fs::path launcher() const { return home / ".local/bin/pellivar-git"; }

  fs::path root, home, standins, real_git;
  std::string system_path;
  ScopedEnv env;
};

// Changes the working folder for one test.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& path) : old_(fs::current_path()) { fs::current_path(path); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

}  // namespace pellivar::test

/*
 * Tests the window state store, which maps a window name to its size, position and maximized flag.
 * It covers parsing JSON text into that map and serializing it with flags that choose which fields
 * to write. It also covers saving to and loading from a file, and locating that file under the
 * configuration folder. Parsing never fails: bad input gives an empty map and bad parts are
 * skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/core/window_state.hpp"

using namespace pellivar;
namespace fs = std::filesystem;

// Each text is either not JSON or JSON whose top level is not an object, and every one gives an
// empty map.
TEST(WindowState, malformed_files_give_no_saved_state) {
  for (const char* text : {"", "{", "[]", "null", "\"main\"", "{ not json"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

// "other" is a number, not an object, so it gets no entry. "bad" is an object whose width is a
// string, so width keeps its default. The negative y shows that a position may be below zero.
TEST(WindowState, reads_entries_and_skips_bad_ones) {
  auto states = parse_window_states(
      R"({"main":{"width":1000,"height":640,"x":10,"y":-20,"maximized":true},"other":3,"bad":{"width":"wide"}})");
  ASSERT_EQ(states.count("main"), 1u);
  const auto& g = states["main"];
  EXPECT_EQ(g.width, 1000);
  EXPECT_EQ(g.height, 640);
  EXPECT_EQ(g.x, 10);
  EXPECT_EQ(g.y, -20);
  EXPECT_TRUE(g.maximized);
  EXPECT_EQ(states.count("other"), 0u);
  EXPECT_EQ(states["bad"].width, 0);  // a field of the wrong kind is ignored
}

TEST(WindowState, keeps_only_the_flagged_parts) {
  // The fields go in the order width, height, x, y, maximized, as the expected JSON below shows.
  WindowStates states{{"main", {1200, 800, 5, 6, false}}};
  const auto all = nlohmann::json::parse(serialize_window_states(states, STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED));
  EXPECT_EQ(all["main"], (nlohmann::json{{"width", 1200}, {"height", 800}, {"x", 5}, {"y", 6}, {"maximized", false}}));
  // With only STATE_SIZE set, the entry keeps just width and height.
  const auto size = nlohmann::json::parse(serialize_window_states(states, STATE_SIZE));
  EXPECT_EQ(size["main"], (nlohmann::json{{"width", 1200}, {"height", 800}}));
}

TEST(WindowState, saving_creates_the_folder_and_round_trips) {
  // The process ID keeps parallel runs apart. Removing the folder first means the save must create
  // both nested folders itself.
  const fs::path dir = fs::temp_directory_path() / ("pellivar-ws-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "org.pellivar.app" / ".window-state.json";
  save_window_states(file, {{"main", {900, 600, 1, 2, true}}}, 7);
  auto back = load_window_states(file);
  EXPECT_EQ(back["main"].width, 900);
  EXPECT_TRUE(back["main"].maximized);
  EXPECT_TRUE(load_window_states(dir / "missing.json").empty());
  fs::remove_all(dir);
}

// XDG_CONFIG_HOME is restored afterwards so later tests see the original environment. An absolute
// value is used as the base folder. A relative one is ignored, yet the result is still absolute
// and ends in the state file name.
TEST(WindowState, file_lives_in_the_configuration_folder_named_by_the_identifier) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(state_file_path("org.pellivar.app"), fs::path("/tmp/cfg/org.pellivar.app/.window-state.json"));
  setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
  EXPECT_EQ(state_file_path("org.pellivar.app").filename(), ".window-state.json");
  EXPECT_TRUE(state_file_path("org.pellivar.app").is_absolute());
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

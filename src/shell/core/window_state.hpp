// The saved geometry of each window, kept in ".window-state.json" in the per-user configuration
// folder. The model is plain C++; the shell applies and captures it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellivar {

enum StateFlag : unsigned {
  STATE_SIZE = 1,
  STATE_POSITION = 2,
  STATE_MAXIMIZED = 4,
  STATE_VISIBLE = 8,
  STATE_DECORATIONS = 16,
  STATE_FULLSCREEN = 32,
};

inline constexpr std::string_view STATE_FILE_NAME = ".window-state.json";

struct WindowGeometry {
  int width = 0, height = 0;  // logical pixels; the size before maximising
  int x = 0, y = 0;
  bool maximized = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// $XDG_CONFIG_HOME (or ~/.config) / identifier / .window-state.json
std::filesystem::path state_file_path(std::string_view identifier);

// A missing, unreadable or malformed file gives no saved state; a malformed entry is skipped.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states, unsigned flags);

WindowStates load_window_states(const std::filesystem::path& file);
// Creates the folder when missing; failures are ignored.
void save_window_states(const std::filesystem::path& file, const WindowStates& states, unsigned flags);

}  // namespace pellivar

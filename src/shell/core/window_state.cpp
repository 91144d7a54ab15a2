/*
 * Keeps the per-window geometry file. state_file_path picks its location. load_window_states reads
 * whatever text is there and parse_window_states turns it into a map, skipping anything malformed
 * instead of failing. save_window_states writes only the fields selected by the flags and replaces
 * the file as a whole. A field left out on saving comes back at its default (0 or false) on the
 * next load.
 */
#include "shell/core/window_state.hpp"

#include <glib.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/core/file_io.hpp"
#include "shell/core/replace_file.hpp"

namespace pellivar {

std::filesystem::path state_file_path(std::string_view identifier) {
  // g_get_user_config_dir caches its answer for the process; read the variable directly so the
  // folder follows the environment the program was started with.
  std::filesystem::path base;
  // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config.
  if (const char* xdg = g_getenv("XDG_CONFIG_HOME"); xdg && *xdg && g_path_is_absolute(xdg)) {
    base = xdg;
  } else {
    base = std::filesystem::path(g_get_home_dir()) / ".config";
  }
  // With identifier "app" and no XDG_CONFIG_HOME, this gives ~/.config/app/.window-state.json.
  return base / std::string(identifier) / std::string(STATE_FILE_NAME);
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  // The `false` turns parse errors into a discarded value instead of an exception.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return states;
  for (const auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    WindowGeometry g;
    auto number = [&](const char* key, int& out) {
      // Only integer values count: 1.5 or "800" leaves the field at its default 0.
      if (auto it = entry.find(key); it != entry.end() && it->is_number_integer()) out = it->get<int>();
    };
    number("width", g.width);
    number("height", g.height);
    number("x", g.x);
    number("y", g.y);
    if (auto it = entry.find("maximized"); it != entry.end() && it->is_boolean()) g.maximized = it->get<bool>();
    // An object holding none of the known keys still gives an entry, with default geometry.
    states[label] = g;
  }
  return states;
}

// Each flag adds its fields; flags without a field here add nothing. Flags 5 (size and maximized),
// for example, write width, height and maximized.
std::string serialize_window_states(const WindowStates& states, unsigned flags) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, g] : states) {
    nlohmann::json entry = nlohmann::json::object();
    if (flags & STATE_SIZE) {
      entry["width"] = g.width;
      entry["height"] = g.height;
    }
    if (flags & STATE_POSITION) {
      entry["x"] = g.x;
      entry["y"] = g.y;
    }
    if (flags & STATE_MAXIMIZED) entry["maximized"] = g.maximized;
    doc[label] = std::move(entry);
  }
  // Two-space indent plus a final line feed, so the file reads well by hand.
  return doc.dump(2) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file gives an empty map, the same as no saved state.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str());
}

void save_window_states(const std::filesystem::path& file, const WindowStates& states, unsigned flags) {
  std::error_code ec;
  // The error is dropped: if the folder cannot be made, the open below fails and nothing is
  // written.
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside the old file and renamed over it, so a crash mid-write never leaves half a file.
  Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The write's result is ignored; the folder descriptor closes when `folder` goes.
  if (folder) (void)replace_file_at(folder.get(), file.filename().string(), serialize_window_states(states, flags));
}

}  // namespace pellivar

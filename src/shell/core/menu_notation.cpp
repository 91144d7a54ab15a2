/*
 * Translates menu notation into GTK's. `gtk_accelerator` peels "+"-separated modifier names off
 * the front, mapping each through a fixed table, then maps what remains through a key table or
 * accepts a single letter or digit or an F-number. `mnemonic_label` rewrites "&" marks as "_" in
 * one pass. Names are compared after ASCII-only lowering, so no locale is involved.
 */
#include "shell/core/menu_notation.hpp"

#include <algorithm>
#include <utility>

namespace pellivar {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  static const std::pair<std::string_view, std::string_view> kModifiers[] = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"shift", "<Shift>"},              {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},              {"cmd", "<Super>"},
      {"command", "<Super>"},     {"meta", "<Meta>"},
  };
  static const std::pair<std::string_view, std::string_view> kKeys[] = {
      {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"}, {"=", "equal"},
      {"-", "minus"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"}, {"'", "apostrophe"},
      {"`", "grave"}, {"+", "plus"}, {"plus", "plus"}, {"space", "space"}, {"enter", "Return"},
      {"tab", "Tab"}, {"esc", "Escape"}, {"escape", "Escape"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"delete", "Delete"}, {"backspace", "BackSpace"},
  };
  std::string out;
  std::string_view rest = accelerator;
  for (;;) {
    // The key itself may be "+", so only split at a "+" that has something after it.
    const auto plus = rest.size() > 1 ? rest.find('+', 0) : std::string_view::npos;
    // Stops at no "+", a trailing "+" or a leading one. For "Ctrl++": part "ctrl" gives
    // "<Control>", rest becomes "+", the loop ends, and the key maps to "plus", giving
    // "<Control>plus".
    if (plus == std::string_view::npos || plus == rest.size() - 1 || plus == 0) break;
    const std::string part = ascii_lower(rest.substr(0, plus));
    bool known = false;
    for (const auto& [name, gtk] : kModifiers) {
      if (part == name) {
        out += gtk;
        known = true;
        break;
      }
    }
    // One unknown modifier rejects the whole accelerator instead of being dropped.
    if (!known) return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  // Only an empty accelerator gets here empty, since the loop never splits at a trailing "+".
  if (rest.empty()) return std::nullopt;
  const std::string key = ascii_lower(rest);
  for (const auto& [name, gtk] : kKeys) {
    if (key == name) return out + std::string(gtk);
  }
  // A lone letter stays lowercase: "CmdOrCtrl+S" ends as "<Control>s".
  if (key.size() == 1 && is_ascii_alnum(key[0])) return out + key;
  // "F12" lowers to "f12" and returns as "F12"; "Fx" falls through to nothing.
  if (key.size() >= 2 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), is_ascii_digit)) {
    return out + "F" + key.substr(1);
  }
  return std::nullopt;
}

std::string mnemonic_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      out += "__";
    } else if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (label[i] == '&') {
      out += '_';
    } else {
      out += label[i];
    }
  }
  return out;
}

}  // namespace pellivar

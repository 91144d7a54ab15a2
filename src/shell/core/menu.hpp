// A window's menu bar as plain data; menu_bar.cpp turns it into GTK widgets.
#pragma once

#include <string>
#include <vector>

namespace pellivar {

// One entry of a window's menu bar.
struct MenuItem {
  enum class Kind { Normal, Separator, Quit };
  Kind kind = Kind::Normal;
  std::string id;           // reported by menu events; empty for separators and Quit
  std::string label;        // "&" marks the mnemonic letter
  std::string accelerator;  // e.g. "CmdOrCtrl+,"; empty for none
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

}  // namespace pellivar

// The menu notation of labels and accelerators, turned into GTK's. Plain C++: no display needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellivar {

// "CmdOrCtrl+Shift+S" → "<Control><Shift>s"; nothing for text it cannot read.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// "&Quit" → "_Quit": the menu notation marks mnemonics with "&" ("&&" is a literal "&"), GTK with
// "_", so a literal "_" is doubled.
std::string mnemonic_label(std::string_view label);

}  // namespace pellivar

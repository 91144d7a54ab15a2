// The menu notation of accelerators and mnemonics, turned into GTK's without a display.
#include <gtest/gtest.h>

#include "shell/core/menu_notation.hpp"

using namespace pellivar;

namespace {

// One row per notation string; gtk holds GTK's accelerator text, or nullopt when gtk_accelerator
// must reject the input.
struct AcceleratorCase {
  const char* why;
  const char* text;
  std::optional<std::string> gtk;
};

// Modifier names match in any case and keep their order, letters come out lower case, named and
// punctuation keys take GTK key names, and Cmd becomes Super. A plus right after another plus is
// the key itself, as in Ctrl++ giving <Control>plus, but a modifier with a leading or trailing
// plus is rejected.
const AcceleratorCase ACCELERATOR_CASES[] = {
    {"the settings item's own", "CmdOrCtrl+,", "<Control>comma"},
    {"modifiers keep their order", "CmdOrCtrl+Shift+S", "<Control><Shift>s"},
    {"names are read in any case", "cTRL+sHiFt+x", "<Control><Shift>x"},
    {"function keys", "Alt+F4", "<Alt>F4"},
    {"two-digit function keys", "F12", "F12"},
    {"the key may itself be a plus", "Ctrl++", "<Control>plus"},
    {"a lone plus", "+", "plus"},
    {"named keys", "Shift+Enter", "<Shift>Return"},
    {"punctuation keys by name", "Ctrl+[", "<Control>bracketleft"},
    {"a bare letter", "q", "q"},
    {"a bare digit", "Ctrl+1", "<Control>1"},
    {"the platform key is Super here", "Cmd+K", "<Super>k"},
    {"an unknown modifier", "Hyper+x", std::nullopt},
    {"an unknown key name", "Ctrl+Home", std::nullopt},
    {"a modifier without a key", "Ctrl+", std::nullopt},
    {"a leading plus", "+Ctrl", std::nullopt},
    {"an F without a number", "Ctrl+F", "<Control>f"},
    {"a letter after an F is no function key", "Fx", std::nullopt},
    {"a non-ASCII key", "Ctrl+\u00e9", std::nullopt},
    {"nothing at all", "", std::nullopt},
};

// The trace quotes the input so that an empty input still shows as "".
TEST(MenuNotation, accelerator_table) {
  for (const auto& c : ACCELERATOR_CASES) {
    SCOPED_TRACE(std::string(c.why) + ": \"" + c.text + "\"");
    EXPECT_EQ(gtk_accelerator(c.text), c.gtk);
  }
}

// One row per label: the notation's label and the text GTK should receive for it.
struct MnemonicCase {
  const char* why;
  const char* label;
  const char* gtk;
};

// A marking & becomes _, && becomes a single &, and any _ already present is doubled so that GTK
// shows it as text; a trailing & still becomes _.
const MnemonicCase MNEMONIC_CASES[] = {
    {"an ampersand marks the mnemonic", "&Quit", "_Quit"},
    {"the mark may sit inside the word", "Se&ttings\u2026", "Se_ttings\u2026"},
    {"a doubled ampersand is a literal one", "Save && Close", "Save & Close"},
    {"an underscore is no mnemonic in the notation", "my_file", "my__file"},
    {"a trailing ampersand marks nothing to follow", "Tools&", "Tools_"},
    {"no mark", "Help", "Help"},
};

TEST(MenuNotation, mnemonic_table) {
  for (const auto& c : MNEMONIC_CASES) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(mnemonic_label(c.label), c.gtk);
  }
}

}  // namespace

#include "lib/setup.hpp"

#include <array>

#include "lib/process.hpp"
#include "shell/core/utf8.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/theme.hpp"

namespace pellivar {

bool detect_dark_theme() {
  static const std::array<std::string, 3> args = {"get", "org.gnome.desktop.interface", "color-scheme"};
  const auto output = run_process("gsettings", args);
  // Only standard output decides; the exit status and the error output are never looked at.
  if (!output) return false;
  return decode_utf8_lossy(output->stdout_bytes).find("prefer-dark") != std::string::npos;
}

std::expected<void, std::string> build_app_menu(Shell& shell) {
  const MenuItem about{MenuItem::Kind::Normal, "about", "About Pellivar", ""};
  const MenuItem settings{MenuItem::Kind::Normal, "settings", "Settings\u2026", "CmdOrCtrl+,"};
  std::vector<Submenu> menu{
      {"File", {settings, MenuItem{MenuItem::Kind::Separator, "", "", ""}, MenuItem{MenuItem::Kind::Quit, "", "", ""}}},
      {"Help", {about}},
  };
  return shell.set_menu(std::move(menu));
}

void handle_menu_event(Shell& shell, std::string id) {
  // Emit failures are dropped: the next activation simply emits again.
  if (id == "settings") {
    (void)shell.emit("show-settings", nullptr);
  } else if (id == "about") {
    (void)shell.emit("show-about", nullptr);
  }
}

std::expected<void, std::string> setup_app(Shell& shell) {
  apply_color_scheme(detect_dark_theme() ? ColorScheme::dark : ColorScheme::light);
  if (auto built = build_app_menu(shell); !built) return built;
  // Registered before control returns to the loop, so no activation can be missed.
  shell.on_menu_event([](Shell& shell, std::string_view id) { handle_menu_event(shell, std::string(id)); });
  return {};
}

}  // namespace pellivar

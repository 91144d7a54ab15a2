// The setup hook: the desktop colour scheme, the application menu and its events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellivar {

class Shell;

// Runs once when the loop is ready and the window exists.
std::expected<void, std::string> setup_app(Shell& shell);

// True exactly when `gsettings get org.gnome.desktop.interface color-scheme` prints "prefer-dark".
bool detect_dark_theme();
std::expected<void, std::string> build_app_menu(Shell& shell);
void handle_menu_event(Shell& shell, std::string id);

}  // namespace pellivar

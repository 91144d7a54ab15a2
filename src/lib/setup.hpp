// The setup hook: desktop colour scheme, menu-bar styling, the application menu and its events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellivar {

class Shell;

// Menu labels use the theme's foreground colours, so they stay readable on light and dark themes.
inline constexpr std::string_view MENUBAR_CSS =
    "menubar > menuitem > label,\n"
    "menubar > menuitem > box > label,\n"
    "menubar.backdrop > menuitem > label,\n"
    "menubar.backdrop > menuitem > box > label {\n"
    "  color: @theme_fg_color;\n"
    "}\n"
    "menu > menuitem > label,\n"
    "menu > menuitem > box > label {\n"
    "  color: @theme_fg_color;\n"
    "}\n"
    "menu > menuitem:hover > label,\n"
    "menu > menuitem:selected > label {\n"
    "  color: @theme_selected_fg_color;\n"
    "}\n";

// Runs once when the loop is ready and the window exists.
std::expected<void, std::string> setup_app(Shell& shell);

// True exactly when `gsettings get org.gnome.desktop.interface color-scheme` prints "prefer-dark".
bool detect_dark_theme();
void install_menubar_css();
std::expected<void, std::string> build_app_menu(Shell& shell);
void handle_menu_event(Shell& shell, std::string id);

}  // namespace pellivar

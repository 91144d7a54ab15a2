// The configuration the program carries from its build, and the application context assembled from it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "shell/assets.hpp"

namespace pellivar {

// The build reads the name, identifier and description for the desktop entry too
// (CMakeLists.txt), so they stay plain literals without escapes.
inline constexpr std::string_view PRODUCT_NAME = "Pellivar";
inline constexpr std::string_view APP_VERSION = "1.0.0";
// Names the per-user folder that keeps the window-state file; must never change.
inline constexpr std::string_view APP_IDENTIFIER = "org.pellivar.app";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Pellivar — a friendly diff and merge tool";
inline constexpr std::string_view PACKAGE_NAME = "pellivar";
inline constexpr std::string_view DEV_URL = "http://localhost:1420/";
inline constexpr std::string_view FRONTEND_DIST = "../build";
inline constexpr std::string_view PACKAGING_ICONS[] = {"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"};

// Raw RGBA rows of icons/32x32.png, generated at build time.
extern const unsigned char DEFAULT_WINDOW_ICON_RGBA[32 * 32 * 4];

struct Rgba {
  unsigned char r, g, b, a;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;  // 0: no minimum
  bool centered = false;
  Rgba background{255, 255, 255, 255};
  bool has_background = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false;
  bool drag_drop = true;  // the shell's own file-drop handling
};

struct SecurityConfig {
  std::string csp;      // empty: no content-security policy is sent
  std::string dev_csp;  // empty
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool isolation = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view description;
  std::string_view package_name;
};

struct Url {
  std::string scheme, host;
  int port = 0;
  std::string path;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_script_object = false;
  bool gtk_application_id = false;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
};

struct WindowIcon {
  std::span<const unsigned char> rgba;  // refers to constant data, never copied
  int width = 32, height = 32;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // No separate application icon besides the window icon.
  WindowIcon default_window_icon;
  PermissionSet permissions;
  AssetProvider assets;
};

std::expected<Url, std::string> parse_url(std::string_view text);
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Called once, on the configuration thread.
std::expected<AppContext, std::string> generate_app_context(AssetTable assets);

}  // namespace pellivar

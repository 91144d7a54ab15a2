// What a program hands the shell when it starts: its windows, names and version, the window icon,
// the page's assets and the permission set. The shell reads these and nothing of the program itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/admission.hpp"
#include "shell/core/assets.hpp"

namespace pellivar {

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
  // Read by the services for their global scopes; page calls are admitted by the hook the program
  // gives the builder.
  PermissionSet permissions;
  AssetProvider assets;
};

}  // namespace pellivar

// The configuration the program carries from its build, and the application context the shell is
// started with, assembled from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/app_context.hpp"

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

std::expected<Url, std::string> parse_url(std::string_view text);
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Called once, on the configuration thread.
std::expected<AppContext, std::string> generate_app_context(AssetTable assets);

}  // namespace pellivar

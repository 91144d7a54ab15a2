/*
 * Builds the application context the shell starts with from the build's constants. The context
 * holds the main window, the parsed development address, the packaging icons, default security,
 * package info with a parsed version, the 32×32 window icon, the permission set and an asset
 * provider over the given table. parse_url and parse_semver turn constant strings into structured
 * values and report failure as error text. generate_app_context prefixes that text and returns it
 * in place of a context. parse_number is the shared digit check behind the three version numbers.
 */
#include "config/app_config.hpp"

#include <charconv>

#include "config/permissions.hpp"

namespace pellivar {

namespace {

// The single window, 1200×800 with an 800×500 minimum, on an opaque dark grey background (RGBA
// 22,22,22,255); has_background marks that colour as set.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.title = std::string(PRODUCT_NAME);
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 500;
  w.background = {22, 22, 22, 255};
  w.has_background = true;
  return w;
}

// Accepts only a whole run of decimal digits that fits in unsigned and has no leading zero. "7"
// and "0" pass, while "", "07", "7a", "-1" and values past the unsigned range all fail with the
// same message naming `what`.
std::expected<unsigned, std::string> parse_number(std::string_view text, std::string_view what) {
  unsigned value = 0;
  if (text.empty() || (text.size() > 1 && text.front() == '0')) {
    return std::unexpected("invalid " + std::string(what) + " in version");
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("invalid " + std::string(what) + " in version");
  }
  return value;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  Url url;
  url.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last colon separates the port. Without any colon, url.port keeps whatever the Url default
  // is.
  const auto port_sep = authority.rfind(':');
  if (port_sep != std::string_view::npos) {
    std::string_view port = authority.substr(port_sep + 1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    // An empty port fails from_chars, trailing characters such as "1420x" fail the end check, and
    // 70000 fails the range check.
    if (ec != std::errc{} || end != port.data() + port.size() || url.port < 0 || url.port > 65535) {
      return std::unexpected("invalid port number");
    }
    authority = authority.substr(0, port_sep);
  }
  if (authority.empty()) return std::unexpected("empty host");
  url.host = std::string(authority);
  return url;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  // With no first dot, d2 stays npos, so the single check below covers both missing dots.
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::unexpected("unexpected end of input while parsing version");
  auto major = parse_number(text.substr(0, d1), "major number");
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1), "minor number");
  auto patch = parse_number(text.substr(d2 + 1), "patch number");
  // All three parts are parsed first; the error reported is the first failure in major, minor,
  // patch order.
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns early on either parse failure, so no partly built context is ever returned. APP_VERSION
// is stored as text in the config and parsed again for the package info.
std::expected<AppContext, std::string> generate_app_context(AssetTable assets) {
  AppConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(APP_VERSION);
  config.identifier = std::string(APP_IDENTIFIER);
  config.windows.push_back(main_window());
  auto dev_url = parse_url(DEV_URL);
  if (!dev_url) return std::unexpected("failed to parse the development address: " + dev_url.error());
  config.dev_url = std::move(*dev_url);
  config.frontend_dist = std::string(FRONTEND_DIST);
  for (auto icon : PACKAGING_ICONS) config.icons.emplace_back(icon);
  config.security = SecurityConfig{};
  config.global_script_object = false;
  config.gtk_application_id = false;

  auto version = parse_semver(APP_VERSION);
  if (!version) return std::unexpected("failed to parse the package version: " + version.error());
  PackageInfo package{std::string(PRODUCT_NAME), std::move(*version), PACKAGE_DESCRIPTION, PACKAGE_NAME};

  // The icon table holds 32*32*4 bytes, matching the 32×32 size given here.
  return AppContext{std::move(config), std::move(package), WindowIcon{DEFAULT_WINDOW_ICON_RGBA, 32, 32},
                    build_permission_set(), AssetProvider(assets)};
}

}  // namespace pellivar

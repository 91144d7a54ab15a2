/*
 * Builds the permission set that page calls are admitted against. Each "service:operation" key
 * maps to one entry per window label allowed to call it. Operations shared by main, about and
 * settings are granted first, then opener for main and about, then dialog, fs, window-state and
 * the extra webview and window operations for main alone. The fs and opener services also get
 * global allow scopes, and app_manifest is set to false.
 */
#include "config/permissions.hpp"

#include <initializer_list>

namespace pellivar {

namespace {

// Granted to every label.
constexpr std::string_view APP_OPS[] = {"name", "version", "identifier", "package_type", "shell_version",
                                        "listen", "unlisten"};
constexpr std::string_view EVENT_OPS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view IMAGE_OPS[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view MENU_OPS[] = {
    "new",         "create_default", "get",           "items",      "append",           "prepend",
    "insert",      "remove",         "remove_at",     "text",       "set_text",         "is_enabled",
    "set_enabled", "is_checked",     "set_checked",   "set_icon",   "set_accelerator",  "popup",
    "set_as_app_menu", "set_as_window_menu", "set_as_macos_help_menu", "set_as_macos_window_menu"};
constexpr std::string_view PATH_OPS[] = {"basename", "dirname", "extname",  "is_absolute",
                                         "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view RESOURCE_OPS[] = {"close"};
constexpr std::string_view TRAY_OPS[] = {"new",       "get_by_id", "remove_by_id",          "set_icon",
                                         "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
                                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view WEBVIEW_OPS[] = {"list", "position", "size", "toggle_devtools"};
constexpr std::string_view WINDOW_OPS[] = {
    "list",          "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
    "cursor_position", "inner_position",   "outer_position",  "inner_size",      "outer_size",
    "scale_factor",  "title",              "theme",           "is_always_on_top", "is_closable",
    "is_decorated",  "is_enabled",         "is_focused",      "is_fullscreen",   "is_maximizable",
    "is_maximized",  "is_minimizable",     "is_minimized",    "is_resizable",    "is_visible",
    "toggle_maximize"};

// Granted to main and about.
constexpr std::string_view OPENER_OPS[] = {"open_url", "reveal_item_in_dir"};

// Granted to main only.
constexpr std::string_view DIALOG_OPS[] = {"message", "open", "save"};
constexpr std::string_view FS_OPS[] = {"exists",         "mkdir", "read_dir", "read_file", "read_text_file",
                                       "read_text_file_lines", "read_text_file_lines_next", "write_text_file"};
constexpr std::string_view WINDOW_STATE_OPS[] = {"filename", "restore_state", "save_window_state"};
constexpr std::string_view MAIN_WEBVIEW_OPS[] = {"create_window"};
// These sit under the same "window" service as WINDOW_OPS but use different names, so window:close
// carries only main while window:list carries all three labels.
constexpr std::string_view MAIN_WINDOW_OPS[] = {"create", "show", "set_focus", "close"};

// map[...] creates a key on first use and appends to an existing one, so a key granted twice
// gathers entries from both calls. For example, opener with {"main","about"} gives opener:open_url
// and opener:reveal_item_in_dir two entries each, every entry naming one label with a local
// origin.
template <std::size_t N>
void grant(EntryMap& map, std::string_view service, const std::string_view (&ops)[N],
           std::initializer_list<std::string_view> labels) {
  for (auto op : ops) {
    auto& entries = map[std::string(service) + ":" + std::string(op)];
    for (auto label : labels) entries.push_back(PermissionEntry{{std::string(label)}, {}, OriginKind::local, {}, {}});
  }
}

// Each value becomes its own JSON object in scope.allow; allow_list("url", {"mailto:*"}) gives
// [{"url":"mailto:*"}].
Scope allow_list(std::string_view key, std::initializer_list<std::string_view> values) {
  Scope scope;
  for (auto v : values) scope.allow.push_back(nlohmann::json{{std::string(key), std::string(v)}});
  return scope;
}

}  // namespace

PermissionSet build_permission_set() {
  PermissionSet set;
  // `const auto` with braces deduces an initializer_list of the three labels, passed to each of
  // the nine shared grants.
  const auto all = {std::string_view("main"), std::string_view("about"), std::string_view("settings")};
  grant(set.allowed, "app", APP_OPS, all);
  grant(set.allowed, "event", EVENT_OPS, all);
  grant(set.allowed, "image", IMAGE_OPS, all);
  grant(set.allowed, "menu", MENU_OPS, all);
  grant(set.allowed, "path", PATH_OPS, all);
  grant(set.allowed, "resources", RESOURCE_OPS, all);
  grant(set.allowed, "tray", TRAY_OPS, all);
  grant(set.allowed, "webview", WEBVIEW_OPS, all);
  grant(set.allowed, "window", WINDOW_OPS, all);

  grant(set.allowed, "opener", OPENER_OPS, {"main", "about"});

  grant(set.allowed, "dialog", DIALOG_OPS, {"main"});
  grant(set.allowed, "fs", FS_OPS, {"main"});
  grant(set.allowed, "window-state", WINDOW_STATE_OPS, {"main"});
  grant(set.allowed, "webview", MAIN_WEBVIEW_OPS, {"main"});
  grant(set.allowed, "window", MAIN_WINDOW_OPS, {"main"});

  set.global_scopes["fs"] =
      allow_list("path", {"$HOME", "$HOME/*", "$DOCUMENT", "$DOCUMENT/*", "$TEMP", "$TEMP/*"});
  // Opened URLs are limited to these four schemes.
  set.global_scopes["opener"] = allow_list("url", {"mailto:*", "tel:*", "http://*", "https://*"});
  set.app_manifest = false;
  return set;
}

}  // namespace pellivar

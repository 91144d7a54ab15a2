// The program's grant tables, read through the shell's admission.
#include <gtest/gtest.h>

#include "config/permissions.hpp"

using namespace pellivar;

namespace {

// Builds a context whose window and webview labels are both the given label, with the third field
// true for every call here.
CallContext in_window(std::string label) { return CallContext{label, label, true}; }

// Each row asks whether a window label may call one plugin:command identifier.
struct AdmissionCase {
  const char* label;
  const char* identifier;
  bool admitted;
};

// Grants match exact labels only: main2, other and * are all refused, so labels are matched
// neither as prefixes nor as patterns.
constexpr AdmissionCase ADMISSION_CASES[] = {
    // Everyone reads the version and uses events.
    {"main", "app:version", true},
    {"about", "app:version", true},
    {"settings", "app:version", true},
    {"settings", "event:emit", true},
    {"about", "event:listen", true},
    {"settings", "window:is_maximized", true},
    {"about", "path:join", true},
    // The opener belongs to main and about.
    {"main", "opener:open_url", true},
    {"about", "opener:open_url", true},
    {"about", "opener:reveal_item_in_dir", true},
    {"settings", "opener:open_url", false},
    {"settings", "opener:reveal_item_in_dir", false},
    // Dialogs, files and window state belong to main alone.
    {"main", "dialog:open", true},
    {"main", "dialog:save", true},
    {"main", "dialog:message", true},
    {"about", "dialog:open", false},
    {"settings", "dialog:save", false},
    {"settings", "dialog:message", false},
    {"main", "fs:read_text_file", true},
    {"main", "fs:write_text_file", true},
    {"main", "fs:read_text_file_lines_next", true},
    {"about", "fs:read_text_file", false},
    {"about", "fs:exists", false},
    {"about", "fs:write_text_file", false},
    {"settings", "fs:read_dir", false},
    {"settings", "fs:mkdir", false},
    {"main", "window-state:restore_state", true},
    {"about", "window-state:restore_state", false},
    {"settings", "window-state:save_window_state", false},
    {"settings", "window-state:filename", false},
    {"main", "window:create", true},
    {"about", "window:close", false},
    // Granted to no one.
    {"main", "window:set_size", false},
    {"main", "window:set_title", false},
    {"main", "fs:remove", false},
    {"main", "fs:rename", false},
    {"main", "fs:write_file", false},
    {"main", "fs:watch", false},
    // A label that is not in the set, and a pattern-looking label.
    {"other", "app:version", false},
    {"*", "app:version", false},
    {"main2", "fs:read_text_file", false},
};

TEST(Admission, label_by_operation_table) {
  const auto set = build_permission_set();
  for (const auto& c : ADMISSION_CASES) {
    SCOPED_TRACE(std::string(c.label) + " " + c.identifier);
    auto result = admit(set, c.identifier, in_window(c.label));
    EXPECT_EQ(result.has_value(), c.admitted);
    // The error text is checked only for refusals and names the identifier. For example, fs:remove
    // for main gives "Command fs:remove not allowed by ACL".
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.identifier) + " not allowed by ACL");
    }
  }
}

// These commands have no plugin prefix and no entry in set.allowed, yet admit lets them through
// for any label, including one with no grants at all.
TEST(Admission, program_commands_pass_for_any_label) {
  const auto set = build_permission_set();
  for (auto cmd : {"get_launch_args", "run_git_diff", "check_git_status", "run_git_setup", "remove_git_integration"}) {
    for (auto label : {"main", "about", "settings", "nobody"}) {
      SCOPED_TRACE(std::string(cmd) + " " + label);
      EXPECT_TRUE(admit(set, cmd, in_window(label)).has_value());
    }
  }
  EXPECT_TRUE(set.allowed.find("run_git_diff") == set.allowed.end());
}

// Every key in the built set holds a colon, and every entry has exactly one window pattern, no
// webview pattern, local origin and no scope. The denial and operation scope tables stay empty.
TEST(Admission, set_declares_no_manifest_and_no_denials) {
  const auto set = build_permission_set();
  EXPECT_FALSE(set.app_manifest);
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.operation_scopes.empty());
  for (const auto& [id, entries] : set.allowed) {
    SCOPED_TRACE(id);
    EXPECT_NE(id.find(':'), std::string::npos);
    for (const auto& e : entries) {
      EXPECT_EQ(e.window_patterns.size(), 1u);
      EXPECT_TRUE(e.webview_patterns.empty());
      EXPECT_EQ(e.origin, OriginKind::local);
      EXPECT_FALSE(e.scope_id);
    }
  }
}

// global_scope_strings collects a plugin's allow and deny values for the named field in
// declaration order. A plugin with no global scope, such as dialog here, gives an empty allow
// list.
TEST(GlobalScopes, file_system_and_opener_lists_in_order) {
  const auto set = build_permission_set();
  auto fs = global_scope_strings(set, "fs", "path");
  EXPECT_EQ(fs.allow, (std::vector<std::string>{"$HOME", "$HOME/*", "$DOCUMENT", "$DOCUMENT/*", "$TEMP", "$TEMP/*"}));
  EXPECT_TRUE(fs.deny.empty());
  auto opener = global_scope_strings(set, "opener", "url");
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  EXPECT_TRUE(global_scope_strings(set, "dialog", "path").allow.empty());
}

}  // namespace

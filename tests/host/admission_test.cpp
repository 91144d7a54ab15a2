// Admission of page calls against a permission set, on small sets built here.
#include <gtest/gtest.h>

#include "shell/core/admission.hpp"

using namespace pellivar;

namespace {

CallContext in_window(std::string label) { return CallContext{label, label, true}; }

PermissionEntry for_windows(std::vector<std::string> patterns) {
  return PermissionEntry{std::move(patterns), {}, OriginKind::local, {}, {}};
}

// "fs:read" for main, "fs:list" for every "doc-*" window, "app:name" for any web view labelled
// "viewer", and one remote entry.
PermissionSet small_set() {
  PermissionSet set;
  set.allowed["fs:read"].push_back(for_windows({"main"}));
  set.allowed["fs:list"].push_back(for_windows({"doc-*"}));
  set.allowed["app:name"].push_back(PermissionEntry{{}, {"viewer"}, OriginKind::local, {}, {}});
  set.allowed["net:fetch"].push_back(PermissionEntry{{"main"}, {}, OriginKind::remote, {"https://*"}, {}});
  return set;
}

struct AdmitCase {
  const char* why;
  CallContext caller;
  const char* identifier;
  bool admitted;
};

TEST(Admission, entry_matching_table) {
  const auto set = small_set();
  const AdmitCase cases[] = {
      {"granted label", in_window("main"), "fs:read", true},
      {"other label", in_window("about"), "fs:read", false},
      {"glob pattern", in_window("doc-7"), "fs:list", true},
      {"glob needs its prefix", in_window("docs"), "fs:list", false},
      {"labels are matched, not read as patterns", in_window("*"), "fs:read", false},
      {"web view pattern alone", CallContext{"main", "viewer", true}, "app:name", true},
      {"web view pattern on another view", in_window("main"), "app:name", false},
      {"a page from elsewhere never matches a local entry", CallContext{"main", "main", false}, "fs:read", false},
      {"remote entries never match: the shell serves only its own pages", in_window("main"), "net:fetch", false},
      {"ungranted operation of a granted service", in_window("main"), "fs:write", false},
      {"program commands pass without a manifest", in_window("nobody"), "run_git_diff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = admit(set, c.identifier, c.caller);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.identifier) + " not allowed by ACL");
    }
  }
}

TEST(Admission, denied_entry_wins_over_allowed) {
  auto set = small_set();
  set.denied["fs:read"].push_back(for_windows({"main"}));
  EXPECT_FALSE(admit(set, "fs:read", in_window("main")));
  EXPECT_TRUE(admit(set, "fs:list", in_window("doc-1")));
}

TEST(Admission, a_manifest_puts_program_commands_under_the_set) {
  auto set = small_set();
  set.app_manifest = true;
  EXPECT_FALSE(admit(set, "run_git_diff", in_window("main")));
  set.allowed["run_git_diff"].push_back(for_windows({"main"}));
  EXPECT_TRUE(admit(set, "run_git_diff", in_window("main")));
}

TEST(Admission, admitted_entries_are_the_matching_grants) {
  auto set = small_set();
  set.allowed["fs:read"].push_back(for_windows({"m*"}));
  set.allowed["fs:read"].push_back(for_windows({"about"}));
  auto entries = admitted_entries(set, "fs:read", in_window("main"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0]->window_patterns, std::vector<std::string>{"main"});
  EXPECT_EQ((*entries)[1]->window_patterns, std::vector<std::string>{"m*"});
}

TEST(GlobalScopes, strings_under_the_key_in_order) {
  PermissionSet set;
  set.global_scopes["fs"].allow = {nlohmann::json{{"path", "$HOME"}}, nlohmann::json{{"url", "https://*"}},
                                   nlohmann::json("$TEMP"), nlohmann::json{{"path", 3}},
                                   nlohmann::json{{"path", "$HOME/*"}}};
  set.global_scopes["fs"].deny = {nlohmann::json{{"path", "$HOME/.ssh"}}};
  const auto strings = global_scope_strings(set, "fs", "path");
  // Values that are no object, or hold no string under the key, are not patterns of that key.
  EXPECT_EQ(strings.allow, (std::vector<std::string>{"$HOME", "$HOME/*"}));
  EXPECT_EQ(strings.deny, std::vector<std::string>{"$HOME/.ssh"});
  EXPECT_TRUE(global_scope_strings(set, "opener", "url").allow.empty());
}

}  // namespace

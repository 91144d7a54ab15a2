/*
 * Admits or refuses one page call against a permission set. Deny entries are tried first, and any
 * match refuses. Allow entries that match are then collected, and an empty result refuses too. An
 * entry matches by origin and by a glob on the window or web view label. global_scope_strings
 * extracts one key's string values from a service's scope.
 */
#include "shell/core/admission.hpp"

#include <fnmatch.h>

namespace pellivar {

namespace {

bool glob_matches(const std::vector<std::string>& patterns, std::string_view text) {
  const std::string subject(text);
  for (const auto& p : patterns) {
    // With flags 0, '*' also matches '/'; an empty pattern list matches nothing.
    if (fnmatch(p.c_str(), subject.c_str(), 0) == 0) return true;
  }
  return false;
}

bool entry_matches(const PermissionEntry& entry, const CallContext& caller) {
  // A local entry applies only to callers marked as from a local origin.
  if (entry.origin == OriginKind::local && !caller.local_origin) return false;
  // The shell serves only its own pages and tells no page address, so no remote entry can match.
  if (entry.origin == OriginKind::remote) return false;
  // Either label suffices: window "main" matches pattern "ma*" whatever the web view is called.
  return glob_matches(entry.window_patterns, caller.window_label) ||
         glob_matches(entry.webview_patterns, caller.webview_label);
}

std::string refusal(std::string_view identifier) {
  return "Command " + std::string(identifier) + " not allowed by ACL";
}

}  // namespace

bool is_service_call(std::string_view identifier) { return identifier.find(':') != std::string_view::npos; }

std::expected<std::vector<const PermissionEntry*>, std::string> admitted_entries(const PermissionSet& set,
                                                                                  std::string_view identifier,
                                                                                  const CallContext& caller) {
  // A matching deny refuses even when an allow entry would also match.
  if (auto denied = set.denied.find(identifier); denied != set.denied.end()) {
    for (const auto& entry : denied->second) {
      if (entry_matches(entry, caller)) return std::unexpected(refusal(identifier));
    }
  }
  std::vector<const PermissionEntry*> kept;
  if (auto allowed = set.allowed.find(identifier); allowed != set.allowed.end()) {
    for (const auto& entry : allowed->second) {
      if (entry_matches(entry, caller)) kept.push_back(&entry);
    }
  }
  // An identifier absent from allowed, or with no matching entry, is refused.
  if (kept.empty()) return std::unexpected(refusal(identifier));
  return kept;
}

std::expected<void, std::string> admit(const PermissionSet& set, std::string_view identifier,
                                       const CallContext& caller) {
  // "greet" passes unchecked unless app_manifest is set; "fs:read" is always checked.
  if (!is_service_call(identifier) && !set.app_manifest) return {};
  auto entries = admitted_entries(set, identifier, caller);
  if (!entries) return std::unexpected(entries.error());
  return {};
}

ScopeStrings global_scope_strings(const PermissionSet& set, std::string_view service, std::string_view key) {
  ScopeStrings out;
  auto scope = set.global_scopes.find(service);
  if (scope == set.global_scopes.end()) return out;
  auto collect = [&](const std::vector<nlohmann::json>& values, std::vector<std::string>& into) {
    for (const auto& v : values) {
      // Values that are not objects, and keys whose value is not a string, are skipped.
      if (!v.is_object()) continue;
      auto it = v.find(std::string(key));
      if (it != v.end() && it->is_string()) into.push_back(it->get<std::string>());
    }
  };
  collect(scope->second.allow, out.allow);
  collect(scope->second.deny, out.deny);
  return out;
}

}  // namespace pellivar

// The permission set a program hands the shell (which service operations a page may call, and each
// service's global scope), and the admission of one page call against it. Read-only once built.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/service.hpp"

namespace pellivar {

enum class OriginKind {
  local,   // a page served from the embedded assets
  remote,  // a page whose address matches one of the entry's URL patterns
};

// One grant of one operation.
struct PermissionEntry {
  std::vector<std::string> window_patterns;   // globs matched against the calling window's label
  std::vector<std::string> webview_patterns;  // globs matched against the calling web view's label
  OriginKind origin = OriginKind::local;
  std::vector<std::string> remote_urls;  // for remote entries only
  std::optional<std::string> scope_id;
};

// Allow and deny lists of values; each service reads the keys it knows (e.g. "path", "url").
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using EntryMap = std::map<std::string, std::vector<PermissionEntry>, std::less<>>;

struct PermissionSet {
  EntryMap allowed;  // "service:operation" -> the entries that grant it
  EntryMap denied;
  std::map<std::string, Scope, std::less<>> operation_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by service name: "fs", "opener"
  // False: commands that address no service (the program's own) are not checked against the set.
  bool app_manifest = false;
};

// A "service:operation" identifier addresses a platform service; a bare name is a program command.
bool is_service_call(std::string_view identifier);

// The entries of the set that let `caller` call `identifier`, or the refusal text.
std::expected<std::vector<const PermissionEntry*>, std::string> admitted_entries(const PermissionSet& set,
                                                                                  std::string_view identifier,
                                                                                  const CallContext& caller);

// Admission of one page call. Program commands pass unless the set declares a manifest of its own.
std::expected<void, std::string> admit(const PermissionSet& set, std::string_view identifier,
                                       const CallContext& caller);

struct ScopeStrings {
  std::vector<std::string> allow, deny;
};

// The string values under `key` of a service's global scope, in order ("path" for "fs").
ScopeStrings global_scope_strings(const PermissionSet& set, std::string_view service, std::string_view key);

}  // namespace pellivar

// The per-window permission set: which service operations a page may call, and the global scopes.
#pragma once

namespace pellivar {

struct PermissionSet {};

PermissionSet build_permission_set();

}  // namespace pellivar

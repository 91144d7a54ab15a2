// The program's grant tables: which of its windows may call which service operations, and the global
// scopes of the file-system and opener services. Fixed at build time.
#pragma once

#include "shell/core/admission.hpp"

namespace pellivar {

PermissionSet build_permission_set();

}  // namespace pellivar

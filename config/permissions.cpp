#include "config/permissions.hpp"

namespace pellivar {

PermissionSet build_permission_set() { return {}; }

}  // namespace pellivar

#pragma once

#include <string_view>

#include "shell/core/service.hpp"

namespace pellivar {

// Keeps each window's size, position and maximised state (the flagged parts) across runs.
ServicePtr make_window_state_service(unsigned flags);

}  // namespace pellivar

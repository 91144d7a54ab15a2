// The services every shell carries: "app" (name, version, identifier), "event" (listen, emit) and
// "window" (close, geometry, focus). Internal to the shell.
#pragma once

#include <vector>

#include "shell/core/app_context.hpp"
#include "shell/core/service.hpp"

namespace pellivar {

// `context` must outlive the services.
std::vector<ServicePtr> make_builtin_services(const AppContext& context);

}  // namespace pellivar

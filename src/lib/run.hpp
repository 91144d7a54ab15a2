#pragma once

#include <expected>
#include <functional>
#include <string>

#include "config/app_config.hpp"

namespace pellivar {

using ContextFactory = std::function<std::expected<AppContext, std::string>(AssetTable)>;

// Builds the application context on a thread with an 8 MiB stack and waits for it; a failure is
// reported on standard error and answers the exit status 101.
std::expected<AppContext, int> build_context(ContextFactory factory);

// Starts the program: builds the application context on its own thread, then runs the window shell
// until the window closes. Reads the launch arguments from the process itself.
int run();

}  // namespace pellivar

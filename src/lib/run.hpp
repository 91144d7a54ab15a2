#pragma once

namespace pellivar {

// Starts the program: builds the application context on its own thread, then runs the window shell
// until the window closes. Reads the launch arguments from the process itself.
int run();

}  // namespace pellivar

#pragma once

#include <expected>
#include <string>

namespace pellivar {

class Shell;

// Runs once when the loop is ready and the window exists.
std::expected<void, std::string> setup_app(Shell& shell);

}  // namespace pellivar

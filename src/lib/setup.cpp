#include "lib/setup.hpp"

#include "shell/shell.hpp"

namespace pellivar {

std::expected<void, std::string> setup_app(Shell& shell) {
  (void)shell;
  return {};
}

}  // namespace pellivar

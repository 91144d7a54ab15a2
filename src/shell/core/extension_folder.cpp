/*
 * Finds the web extension folder from the program's own path alone: a program inside a folder
 * named "bin" uses the installed folder under its prefix, any other the build's folder beside it.
 */
#include "shell/core/extension_folder.hpp"

#include <filesystem>
#include <system_error>

#include "shell/core/answer_handoff.hpp"

namespace pellivar {

std::string web_extension_folder_for(std::string_view program) {
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  if (folder.filename() == "bin") return (folder.parent_path() / kInstalledExtensionFolder).string();
  return (folder / kBuildExtensionFolder).string();
}

std::optional<std::string> web_extension_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // A failed read or a relative result gives nullopt rather than a path taken against the working
  // folder.
  if (error || !program.is_absolute()) return std::nullopt;
  return web_extension_folder_for(program.string());
}

}  // namespace pellivar

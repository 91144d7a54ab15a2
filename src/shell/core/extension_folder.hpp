// Where the web process extension is, found from the program's own path only: nothing in the
// environment can make a web process load another library. Plain C++, no GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellivar {

// The extension's folder for the program at the absolute path `program`: a program in a folder
// named "bin" is installed, with the extension under its prefix; any other is a build's, with the
// extension in a folder beside it.
std::string web_extension_folder_for(std::string_view program);

// The same for the running program, as the kernel names it; nullopt when that cannot be read.
std::optional<std::string> web_extension_folder();

}  // namespace pellivar

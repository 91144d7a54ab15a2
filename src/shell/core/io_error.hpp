// The text of an error number as the page shows it.
#pragma once

#include <string>

namespace pellivar {

// "No such file or directory (os error 2)": the system's description, then the number.
std::string io_error_text(int error_number);

}  // namespace pellivar

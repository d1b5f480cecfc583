// The texts of the Win32 error codes that winhost's commands report, as the system words them (the
// commands print them as reg.exe and sc.exe do: "ERROR: The parameter is incorrect.").
#pragma once

#include <string>

#include "platform/base/types.h"

namespace winhost::tool {

// The standard text of `code`, or "Unknown error (N)." for one the table does not hold.
std::string Win32ErrorText(DWORD code);

}  // namespace winhost::tool

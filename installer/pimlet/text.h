// Texts of the custom actions: conversions and the expansion of environment variables into strings that
// grow as needed (no fixed buffers).
#pragma once

#include <string>
#include <string_view>

namespace pimlet {

// A narrow (ASCII) name as wide text, byte by byte.
std::u16string NarrowToWide(std::string_view text);
// Wide text as UTF-8.
std::string WideToUtf8Text(std::u16string_view text);

// ExpandEnvironmentStringsW into `out`; false when the expansion fails.
bool ExpandEnvironment(std::u16string_view text, std::u16string* out);

// Runs a command line through the command interpreter; its exit code is the caller's to ignore.
int RunCommand(const std::u16string& command_line);

}  // namespace pimlet

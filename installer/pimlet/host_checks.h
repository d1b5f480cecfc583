// What the custom actions look for on the host: the channel driver's device and running programs.
#pragma once

#include <string_view>

namespace pimlet {

// Whether "\\.\Global\" + `device` opens (no access rights, sharing read and write, an existing device);
// the handle is closed at once.
bool IsDevicePresent(std::u16string_view device);

// Whether a process of that executable file name (compared without case) runs: the entries of a process
// snapshot after its first (the idle process).
bool IsProcessRunning(std::u16string_view executable);

}  // namespace pimlet

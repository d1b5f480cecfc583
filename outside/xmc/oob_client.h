// The client commands that play the processor's administrator: `event` sends one event text,
// `shutdown`, `reboot` and `cancel` one out-of-band request. Each becomes one control line for the
// running simulator (`send-event ...` or `send-shutdown ...`).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xmcsim {

// True for "event", "shutdown", "reboot" and "cancel".
bool IsOobClientCommand(const std::string& command);

// The control line for the command and its options (words after the command); nothing, with a
// message in `error`, when the options are wrong:
//   event --class N --code N --severity WORD --description TEXT [--action TEXT]
//   shutdown|reboot|cancel [--timeout SECONDS] [--reason TEXT]
// Class and code are hexadecimal (an optional 0x); the class is below 0x100.
std::optional<std::string> OobControlLine(const std::string& command, const std::vector<std::string>& options,
                                          std::string* error);

// The lines of the help text that describe these commands.
const char* OobUsageText();

}  // namespace xmcsim

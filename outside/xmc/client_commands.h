// The client commands of xmcsim as its command line checks them before anything is sent: each with
// the number of arguments it takes and its usage line, so that a known command with missing or extra
// arguments is answered with its own usage (exit 2) whether a simulator runs or not.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xmcsim {

// Whether `command` is a client command of the simulator (the administrator's commands of
// oob_client.h included).
bool IsClientCommand(const std::string& command);

// The usage line of the command that `words` (the command and its arguments) start, e.g.
// "usage: xmcsim get OID"; for `fault`, of its kind when the kind is known.
std::string ClientUsage(const std::vector<std::string>& words);

// Nothing when `words` has as many arguments as its command takes; else what is wrong, with the usage
// line ("get takes 1 argument, got 0\nusage: xmcsim get OID").
std::optional<std::string> CheckClientArguments(const std::vector<std::string>& words);

// Whether a reply of the simulator refuses the command's form or its values rather than the command
// ("error: usage: ...", "error: bad arguments ...", "error: get takes one numeric OID ...", "error:
// send-packet: too long: ..."): the command line then ends with 2 (bad usage), not 1.
bool IsUsageReply(const std::string& reply);

}  // namespace xmcsim

// The primary commands of qvsrv_host. Each lives in a file of its own (cmd_<name>.cpp) as a static
// command object that registers itself with one line at namespace scope:
//
//   QVSRV_HOST_COMMAND(hash_command);
//
// Commands are PrimaryCommand objects of the library's command-line parser: their Execute reads the
// parser's positional parameters and their own option switches, writes to the console and returns the
// exit code.
#pragma once

#include <string>
#include <vector>

#include "libqvsrv/console/command_line.h"

namespace qvsrv_host {

// Adds a command; used through QVSRV_HOST_COMMAND at static-initialisation time.
bool RegisterCommand(qvsrv::CommandLine::PrimaryCommand* command);

// Every registered command, sorted by name.
std::vector<qvsrv::CommandLine::PrimaryCommand*> Commands();

// Prints "ERROR: <text>" on standard error and returns 1: a command's failure.
int Fail(const std::u16string& text);

}  // namespace qvsrv_host

#define QVSRV_HOST_COMMAND(object) \
  [[maybe_unused]] static const bool qvsrv_host_registered_##object = ::qvsrv_host::RegisterCommand(&object)

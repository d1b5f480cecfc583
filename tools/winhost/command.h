// The sub-command table of the `winhost` tool.
//
// Each sub-command lives in a file of its own (cmd_<name>.cpp) and registers itself with one line at
// namespace scope:
//
//   WINHOST_COMMAND(reg, "Reads and changes the registry (reg.exe syntax)", RunReg);
//
// The handler gets the sub-command's arguments as a program's main gets its own: argv[0] is the
// sub-command's name ("reg"), argv[1..argc-1] its arguments. It returns the process exit code.
#pragma once

#include <string_view>
#include <vector>

namespace winhost::tool {

using CommandHandler = int (*)(int argc, char** argv);

struct Command {
  std::string_view name;
  std::string_view summary;
  CommandHandler handler;
};

// Adds a command to the table; used through WINHOST_COMMAND at static-initialisation time.
class CommandRegistration {
 public:
  CommandRegistration(std::string_view name, std::string_view summary, CommandHandler handler);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

// The command of that name (compared without case, as Windows tools are), or null.
const Command* FindCommand(std::string_view name);

// The help convention of every sub-command: `winhost CMD [WORDS...] /?` (winhost's frame writes a last
// help, --help, -h or -? as "/?") prints the command's usage on stdout and ends with 0.
bool AsksForUsage(int argc, char** argv);

// The exit code of a sub-command's usage error (arguments missing, extra or unknown). reg and sc keep
// the codes of reg.exe and sc.exe instead (1).
constexpr int kUsageError = 2;

}  // namespace winhost::tool

#define WINHOST_COMMAND(name, summary, handler) \
  static const ::winhost::tool::CommandRegistration winhost_command_##name(#name, summary, handler)

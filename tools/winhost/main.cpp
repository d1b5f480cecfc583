// winhost: the administrator's tools over the simulated host, one sub-command each.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/base/program_start.h"
#include "tools/winhost/command.h"

namespace {

// "help" is no entry of the table, as main handles it itself, so it gets a line of its own and the
// width starts at its 4 letters. The longest name then sets the column for all rows.
void PrintUsage(std::FILE* out) {
  std::fprintf(out, "Usage: winhost COMMAND [ARGUMENTS...]\n\nCommands:\n");
  std::size_t width = 4;
  for (const winhost::tool::Command& command : winhost::tool::Commands())
    width = std::max(width, command.name.size());
  std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), "help", "Lists the commands");
  for (const winhost::tool::Command& command : winhost::tool::Commands()) {
    // A string_view need not end in a zero, so the name is copied to a string and the summary
    // printed with an explicit length.
    std::fprintf(out, "  %-*s  %.*s\n", static_cast<int>(width), std::string(command.name).c_str(),
                 static_cast<int>(command.summary.size()), command.summary.data());
  }
  std::fprintf(out,
               "\nThe host is the directory named by WINHOST_ROOT (default ~/.local/state/winhost); the\n"
               "machine description is the one named by WINHOST_MACHINE (default: the bundled sample).\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stdout);
    return 0;
  }
  std::string_view name = argv[1];
  // Handled before the table is searched. "winhost help reg" prints the summary of reg without
  // running its handler.
  if (name == "help" || winhost::IsHelpArgument(name)) {
    if (argc < 3) {
      PrintUsage(stdout);
      return 0;
    }
    name = argv[2];
    const winhost::tool::Command* command = winhost::tool::FindCommand(name);
    if (command == nullptr) {
      std::fprintf(stderr, "winhost: unknown command '%s'; 'winhost help' lists the commands\n", argv[2]);
      return winhost::kUsageExitCode;
    }
    std::printf("winhost %s: %.*s\nRun 'winhost %s /?' for its arguments.\n",
                std::string(command->name).c_str(), static_cast<int>(command->summary.size()),
                command->summary.data(), std::string(command->name).c_str());
    return 0;
  }
  const winhost::tool::Command* command = winhost::tool::FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "winhost: unknown command '%s'; 'winhost help' lists the commands\n", argv[1]);
    return winhost::kUsageExitCode;
  }
  // One help convention for every command: a last help, --help, -h or -? reaches it as "/?".
  char usage_word[] = "/?";
  // Only a word after the command's name is rewritten: "winhost reg query --help" reaches the
  // handler as "query /?". The array is writable and lives until main returns, as an argv entry
  // must.
  if (argc >= 3 && winhost::IsHelpArgument(argv[argc - 1])) argv[argc - 1] = usage_word;
  const bool wants_usage = winhost::tool::AsksForUsage(argc - 1, argv + 1);
  // The usage text needs no host, so it can be shown even where the host directory isn't writable.
  if (!wants_usage) winhost::RequireWritableHostRoot("winhost");
  try {
    // Shifted by one so that argv[0] is the command's name. The name keeps the user's spelling, as
    // the lookup ignores case.
    return command->handler(argc - 1, argv + 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "winhost %s: %s\n", argv[1], error.what());
    return 1;
  }
}

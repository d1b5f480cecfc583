// winhost: the administrator's tools over the simulated host, one sub-command each.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "tools/winhost/command.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "Usage: winhost COMMAND [ARGUMENTS...]\n\nCommands:\n");
  std::size_t width = 4;
  for (const winhost::tool::Command& command : winhost::tool::Commands())
    width = std::max(width, command.name.size());
  std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), "help", "Lists the commands");
  for (const winhost::tool::Command& command : winhost::tool::Commands()) {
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
  if (name == "help" || name == "--help" || name == "-h" || name == "/?") {
    if (argc < 3) {
      PrintUsage(stdout);
      return 0;
    }
    name = argv[2];
    const winhost::tool::Command* command = winhost::tool::FindCommand(name);
    if (command == nullptr) {
      std::fprintf(stderr, "winhost: unknown command '%s'; 'winhost help' lists the commands\n", argv[2]);
      return 1;
    }
    std::printf("winhost %s: %.*s\nRun 'winhost %s /?' for its arguments.\n",
                std::string(command->name).c_str(), static_cast<int>(command->summary.size()),
                command->summary.data(), std::string(command->name).c_str());
    return 0;
  }
  const winhost::tool::Command* command = winhost::tool::FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "winhost: unknown command '%s'; 'winhost help' lists the commands\n", argv[1]);
    return 1;
  }
  try {
    return command->handler(argc - 1, argv + 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "winhost %s: %s\n", argv[1], error.what());
    return 1;
  }
}

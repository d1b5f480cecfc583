/*
 * Keeps the table of sub-commands, which static initialisers fill before main looks a name up in
 * it. Registration uses the same case-blind search as lookup, so "reg" and "REG" can't both enter:
 * the second one aborts the program at start. Listings sort a copy and leave the table in
 * registration order.
 */
#include "tools/winhost/command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace winhost::tool {
namespace {

// Function-local so that registrations from any translation unit's static initialisers find it built.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

CommandRegistration::CommandRegistration(std::string_view name, std::string_view summary,
                                         CommandHandler handler) {
  if (FindCommand(name) != nullptr) {
    std::fprintf(stderr, "winhost: command '%.*s' is registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  Table().push_back(Command{name, summary, handler});
}

std::vector<Command> Commands() {
  std::vector<Command> sorted = Table();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return sorted;
}

// The pointer leads into the table's vector, so a later registration can invalidate it; lookups
// that keep the result belong after static initialisation.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : Table()) {
    if (EqualsIgnoreAsciiCase(command.name, name)) return &command;
  }
  return nullptr;
}

bool AsksForUsage(int argc, char** argv) {
  return argc >= 2 && std::string_view(argv[argc - 1]) == "/?";
}

}  // namespace winhost::tool

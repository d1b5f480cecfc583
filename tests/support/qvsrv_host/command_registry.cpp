/*
 * Keeps the host's commands in one table, filled by static initialisers before main runs, and
 * hands out sorted copies of it. It also prints command failures.
 */
#include "tests/support/qvsrv_host/command_registry.h"

#include <algorithm>

#include "libqvsrv/console/console.h"

namespace qvsrv_host {
namespace {

// Built on first use, so it is ready whichever file's static initialisers run first.
std::vector<qvsrv::CommandLine::PrimaryCommand*>& Table() {
  static std::vector<qvsrv::CommandLine::PrimaryCommand*> table;
  return table;
}

}  // namespace

bool RegisterCommand(qvsrv::CommandLine::PrimaryCommand* command) {
  Table().push_back(command);
  return true;
}

std::vector<qvsrv::CommandLine::PrimaryCommand*> Commands() {
  std::vector<qvsrv::CommandLine::PrimaryCommand*> sorted = Table();
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->DisplayName() < b->DisplayName(); });
  return sorted;
}

int Fail(const std::u16string& text) {
  qvsrv::Console::StdErr.Print(u"ERROR: %s\n", text.c_str());
  qvsrv::Console::StdErr.Flush();
  return 1;
}

}  // namespace qvsrv_host

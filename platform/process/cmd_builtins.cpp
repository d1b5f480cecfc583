// The interpreter's table of built-in commands (cmd_builtins.h).
#include "platform/process/cmd_builtins.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/base/no_destructor.h"

namespace winhost::process {
namespace {

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return folded;
}

struct Table {
  std::mutex mutex;
  std::map<std::string, BuiltinHandler> handlers;
};

// The static is built on the first call, so a registration that runs during static initialisation
// finds a ready table whichever source file is initialised first.
Table& Builtins() {
  static NoDestructor<Table> table;
  return *table;
}

}  // namespace

BuiltinRegistration::BuiltinRegistration(std::string_view name, BuiltinHandler handler) {
  Table& table = Builtins();
  std::lock_guard lock(table.mutex);
  // Assignment lets a later registration under the same folded name replace the earlier one.
  table.handlers[Fold(name)] = handler;
}

BuiltinHandler FindBuiltin(std::string_view command) {
  const std::size_t cut = command.find_last_of("\\/");
  std::string name = Fold(cut == std::string_view::npos ? command : command.substr(cut + 1));
  // "C:\Windows\SC.EXE" has become "sc.exe" by here and is cut to "sc". The length test keeps a
  // bare ".exe" from turning into an empty name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  Table& table = Builtins();
  std::lock_guard lock(table.mutex);
  const auto found = table.handlers.find(name);
  return found == table.handlers.end() ? nullptr : found->second;
}

}  // namespace winhost::process

#include "platform/process/cmd_builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace winhost::process {
namespace {

struct Builtin {
  std::string_view name;
  BuiltinHandler handler;
};

// Function-local so that registrations from any translation unit's static initialisers find it built.
std::vector<Builtin>& Table() {
  static std::vector<Builtin> table;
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

BuiltinRegistration::BuiltinRegistration(std::string_view name, BuiltinHandler handler) {
  if (FindBuiltin(name) != nullptr) {
    std::fprintf(stderr, "cmd: built-in '%.*s' is registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  Table().push_back(Builtin{name, handler});
}

BuiltinHandler FindBuiltin(std::string_view name) {
  if (name.size() > 4 && EqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  for (const Builtin& builtin : Table())
    if (EqualsIgnoreAsciiCase(builtin.name, name)) return builtin.handler;
  return nullptr;
}

}  // namespace winhost::process

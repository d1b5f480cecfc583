// dunmore_host: "dunmore.dll" in a process of its own, driven a command at a time, as the host agent
// drives it: the second process of tests (it shares the library's data section and TornelHostMutex with
// the test's process) and a person's tool.
//
//   dunmore_host [COMMAND ...]   each argument is one command; without arguments, one per line of stdin
//
// Commands:
//   start KEY        SubServiceControl(1) with HKLM\KEY opened (the host agent's service key, e.g.
//                    System\CurrentControlSet\Services\KzMgHost)
//   collect | pause | ping | stop    SubServiceControl(2 | 3 | 5 | 4)
//   set ITEM TEXT    SubServiceSetData(ITEM, 0, TEXT as an octet string)
//   trap TEXT        sendKpzUserTrap(TEXT)
//   unload           FreeLibrary (the library's detach stops a running worker); quit: unload and end
// Each command answers one line on stdout: "COMMAND: RESULT" (decimal; hexadecimal for event codes).
// An unknown command or a missing argument answers "error: ..." on stderr and goes on; exit 2 when the
// library or an export is missing, else 0.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/snmpapi/snmpapi.h"

namespace {

using ControlFn = DWORD (*)(WORD, void*);
using SetDataFn = DWORD (*)(DWORD, ULONGLONG, AsnAny*);
using TrapFn = DWORD (*)(const char*);

HMODULE g_library = nullptr;
ControlFn g_control = nullptr;
SetDataFn g_set_data = nullptr;
TrapFn g_trap = nullptr;

bool Load() {
  g_library = LoadLibraryW(u"dunmore.dll");
  if (g_library == nullptr) {
    std::fprintf(stderr, "dunmore_host: dunmore.dll could not be loaded (error %u)\n", GetLastError());
    return false;
  }
  g_control = winhost::ProcAs<ControlFn>(GetProcAddress(g_library, "SubServiceControl"));
  g_set_data = winhost::ProcAs<SetDataFn>(GetProcAddress(g_library, "SubServiceSetData"));
  g_trap = winhost::ProcAs<TrapFn>(GetProcAddress(g_library, "sendKpzUserTrap"));
  if (g_control == nullptr || g_set_data == nullptr || g_trap == nullptr) {
    std::fprintf(stderr, "dunmore_host: dunmore.dll lacks an export\n");
    return false;
  }
  return true;
}

void Answer(const std::string& command, DWORD result) {
  if (result >= 0x04000000u)
    std::printf("%s: 0x%08X\n", command.c_str(), static_cast<unsigned>(result));
  else
    std::printf("%s: %u\n", command.c_str(), static_cast<unsigned>(result));
  std::fflush(stdout);
}

// False for "quit".
bool Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (command.empty()) return true;
  if (command == "quit" || command == "unload") {
    if (g_library != nullptr) FreeLibrary(g_library);
    g_library = nullptr;
    g_control = nullptr;
    Answer(command, 0);
    return command != "quit";
  }
  if (g_library == nullptr) {
    std::fprintf(stderr, "error: %s: the library is unloaded\n", command.c_str());
    return true;
  }
  static const std::pair<const char*, WORD> kCommands[] = {
      {"collect", 2}, {"pause", 3}, {"stop", 4}, {"ping", 5}};
  for (const auto& [name, number] : kCommands)
    if (command == name) {
      Answer(command, g_control(number, nullptr));
      return true;
    }
  if (command == "start") {
    if (rest.empty()) {
      std::fprintf(stderr, "error: start needs a key\n");
      return true;
    }
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, rest.c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
      Answer(command, static_cast<DWORD>(opened));
      return true;
    }
    Answer(command, g_control(1, &key));
    RegCloseKey(key);
    return true;
  }
  if (command == "set") {
    std::istringstream args(rest);
    unsigned long item = 0;
    if (!(args >> item)) {
      std::fprintf(stderr, "error: set needs ITEM TEXT\n");
      return true;
    }
    std::string text;
    std::getline(args, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    AsnAny value{};
    value.asnType = ASN_OCTETSTRING;
    value.asnValue.string.stream = reinterpret_cast<BYTE*>(text.data());
    value.asnValue.string.length = static_cast<UINT>(text.size());
    Answer(command, g_set_data(static_cast<DWORD>(item), 0, &value));
    return true;
  }
  if (command == "trap") {
    Answer(command, g_trap(rest.c_str()));
    return true;
  }
  std::fprintf(stderr, "error: unknown command '%s'\n", command.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Load()) return 2;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i)
      if (!Run(argv[i])) break;
  } else {
    std::printf("dunmore_host: ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);)
      if (!Run(line)) break;
  }
  if (g_library != nullptr) FreeLibrary(g_library);
  return 0;
}

// wexford: the setup helper program. A Windows program of the GUI subsystem without a window of its
// own: the entry hands over to WinMain, which uses no arguments and always ends with 0. As every
// program of the host, it prints its usage for a help word.
#include <cstdio>
#include <string>

#include "installer/wexford/setup_helper.h"
#include "platform/base/program_start.h"
#include "platform/loader/loader.h"

namespace {

constexpr char kUsage[] =
    "usage: wexford\n"
    "\n"
    "The setup helper the installation runs after its custom actions (winhost msiexec runs it). When the\n"
    "installation is interactive (InteractiveMode under HKLM\\System\\CurrentControlSet\\Services\\qvetlr)\n"
    "it asks whether the SNMP bridge service ksb is wanted (winhost ui answer yes|no|enter answers): Yes\n"
    "enables the SNMP feature when needed and starts ksb and SNMP, No leaves ksb stopped and disabled.\n"
    "It deletes the value and writes one line to C:\\KpzSystem\\log\\KSBLog.log. Other arguments are\n"
    "ignored; it always ends with 0.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && winhost::IsHelpArgument(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  winhost::RequireWritableHostRoot("wexford");
  // A program of the GUI subsystem has no console: what the commands it runs print is seen by no one
  // (and never mixes into the output of the installer that started it).
  if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
    return 0;
  std::string command_line;
  for (int i = 1; i < argc; ++i)
    command_line += (i > 1 ? " " : "") + std::string(argv[i]);
  return WinMain(GetModuleHandleW(nullptr), nullptr, command_line.data(), 0);
}

// service: the service manager through the library's service classes: `service query NAME` (the
// configuration and status), `service start NAME [MS]`, `service stop NAME [MS]` (waiting up to MS
// platform milliseconds, 30000 by default), `service list [MASK]` (every service of the type mask).
#include <cstdlib>
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/winapi/win_service.h"
#include "platform/base/text.h"
#include "platform/service/service_db.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Runs one service manager operation per call through the library's service classes, with this
// constant as the wait when start or stop is given none. Execute handles list first because it
// needs no service name, then opens the named service and checks that it exists before query,
// start or stop. PrintInfo writes the lines that query shares with a successful start or stop,
// while OrEmpty and ErrorText prepare texts for output.
constexpr DWORD kDefaultWaitMs = 30000;

// Lets a text that may be null go straight to a %s format; the substitute is a literal, so the
// pointer stays valid.
const WCHAR* OrEmpty(const WCHAR* text) {
  return text != nullptr ? text : u"";
}

// Reads the thread's last error at the moment of the call, so it has to follow the failed
// operation before another system call can replace the value. With error 1060, "OpenService"
// becomes "OpenService failed (1060)".
std::u16string ErrorText(const char* what) {
  return winhost::Utf8ToWide(std::string(what) + " failed (" + std::to_string(GetLastError()) + ")");
}

void PrintInfo(const qvsrv::WinServiceInfo& info) {
  auto& out = qvsrv::Console::StdOut;
  out.Print(u"SERVICE_NAME: %s\n", OrEmpty(info.GetServiceName()));
  out.Print(u"DISPLAY_NAME: %s\n", OrEmpty(info.GetDisplayName()));
  out.Print("TYPE: 0x%lx\n", static_cast<unsigned long>(info.GetServiceType()));
  out.Print("STATE: %lu %s\n", static_cast<unsigned long>(info.GetStatus().dwCurrentState),
            winhost::service::StateName(info.GetStatus().dwCurrentState));
}

class ServiceCommand : public PrimaryCommand {
 public:
  ServiceCommand()
      : PrimaryCommand(
            u"service", u"Service control: a service's configuration and state, start, stop, list.",
            u"Usage: qvsrv_host service query NAME | start NAME [MS] | stop NAME [MS] | list [MASK]\n") {}
  int Execute(Parser& parser) override {
    const auto& words = parser.Parameters();
    if (words.empty()) return qvsrv_host::Fail(u"service needs an operation");
    const std::u16string& op = words[0];
    auto& out = qvsrv::Console::StdOut;
    if (op == u"list" && words.size() <= 2) {
      // Base 0 accepts decimal, hex and octal, so 48, 0x30 and 060 give the same mask. Without a
      // parameter the list is built with 0.
      const DWORD mask =
          words.size() == 2
              ? static_cast<DWORD>(std::strtoul(winhost::WideToUtf8(words[1]).c_str(), nullptr, 0))
              : 0;
      const qvsrv::WinServiceList list(mask);
      // The state name is a narrow string inside a wide format, hence %hs; the other two columns
      // are UTF-16.
      for (const qvsrv::WinServiceInfo& info : list)
        out.Print(u"%-24s %-14hs %s\n", OrEmpty(info.GetServiceName()),
                  winhost::service::StateName(info.GetStatus().dwCurrentState),
                  OrEmpty(info.GetDisplayName()));
      out.Print("%zu services\n", list.size());
      return 0;
    }
    if (words.size() < 2) return qvsrv_host::Fail(u"service " + op + u" needs a service name");
    qvsrv::WinService service(words[1].c_str());
    // Comes before the operation name is checked, so an unknown operation on a missing service
    // reports the open error.
    if (!service.Exists()) return qvsrv_host::Fail(ErrorText("OpenService"));
    if (op == u"query" && words.size() == 2) {
      // A reference taken from the service object, to be used only while that object lives.
      const qvsrv::WinServiceInfo& info = service.Info();
      PrintInfo(info);
      out.Print("START_TYPE: %lu\n", static_cast<unsigned long>(info.GetStartType()));
      out.Print("ERROR_CONTROL: %lu\n", static_cast<unsigned long>(info.GetErrorControl()));
      out.Print(u"BINARY_PATH_NAME: %s\n", OrEmpty(info.GetImagePath()));
      out.Print(u"ABSOLUTE_PATH: %s\n", info.GetAbsoluteImagePath().c_str());
      out.Print(u"DESCRIPTION: %s\n", OrEmpty(info.GetDescription()));
      out.Print(u"SERVICE_START_NAME: %s\n", OrEmpty(info.GetAccount()));
      out.Print("WIN32_EXIT_CODE: %lu\n", static_cast<unsigned long>(info.GetStatus().dwWin32ExitCode));
      out.Print("SERVICE_EXIT_CODE: %lu\n",
                static_cast<unsigned long>(info.GetStatus().dwServiceSpecificExitCode));
      out.Print("MARKED_FOR_DELETE: %s\n", service.IsMarkedForDeletion() ? "yes" : "no");
      return 0;
    }
    if ((op == u"start" || op == u"stop") && words.size() <= 3) {
      // An explicit 0, or text that is not a number, gives a wait of 0 and not the default.
      const DWORD wait =
          words.size() == 3
              ? static_cast<DWORD>(std::strtoul(winhost::WideToUtf8(words[2]).c_str(), nullptr, 0))
              : kDefaultWaitMs;
      const bool ok = op == u"start" ? service.Start(wait) : service.Stop(wait);
      // The error text is built right after the failed call, with no output in between that could
      // change the last error.
      if (!ok) return qvsrv_host::Fail(ErrorText(op == u"start" ? "Start" : "Stop"));
      PrintInfo(service.Info());
      return 0;
    }
    return qvsrv_host::Fail(u"unknown service operation: " + op);
  }
};

ServiceCommand service_command;

}  // namespace

QVSRV_HOST_COMMAND(service_command);

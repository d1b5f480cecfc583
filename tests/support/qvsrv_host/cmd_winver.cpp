// winver: the running Windows as the library describes it (version, edition, installation, release),
// and the library's version text.
#include "libqvsrv/console/console.h"
#include "libqvsrv/winapi/win_utils.h"
#include "libqvsrv/winapi/windows_version.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Prints the library's description of the running Windows, followed by the library's own version
// text. Execute refuses parameters, takes one information record by reference and formats its
// fields in a fixed order, returning 0.
class WinverCommand : public PrimaryCommand {
 public:
  WinverCommand()
      : PrimaryCommand(u"winver", u"Shows the running Windows and the library's version text.",
                       u"Usage: qvsrv_host winver\n") {}
  int Execute(Parser& parser) override {
    if (!parser.Parameters().empty()) return qvsrv_host::Fail(u"winver takes no parameters");
    const qvsrv::WINVERSIONINFO& info = qvsrv::GetWindowsVersionInfo();
    auto& out = qvsrv::Console::StdOut;
    // The casts make the arguments fit %lu whatever integer type DWORD is on the platform.
    out.Print("Version: %lu.%lu.%lu\n", static_cast<unsigned long>(info.version.dwMajorVersion),
              static_cast<unsigned long>(info.version.dwMinorVersion),
              static_cast<unsigned long>(info.version.dwBuildNumber));
    // Lines with UTF-16 names use the wide format; purely numeric lines use the narrow one.
    out.Print(u"Release: %s\n", info.releaseName);
    out.Print(u"Edition: %lu %s (product %lu)\n", static_cast<unsigned long>(info.edition), info.editionName,
              static_cast<unsigned long>(info.productType));
    out.Print(u"Short edition: %lu %s\n", static_cast<unsigned long>(info.shortEdition),
              info.shortEditionCode);
    out.Print("Flags: 0x%02lx\n", static_cast<unsigned long>(info.flags));
    // Passed as an argument, so a percent sign in the text is not read as a format.
    out.Print("%s", __VersionInfo__libqvsrv());
    return 0;
  }
};

WinverCommand winver_command;

}  // namespace

QVSRV_HOST_COMMAND(winver_command);

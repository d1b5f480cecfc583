// channel: the channel to the management processor: `channel ping [--credentials FILE]` (a ping on a
// prepared channel, encrypted and logged in when the processor supports security and credentials are
// given), `channel version` (the channel driver's version and the processor's PCI function),
// `channel security` (the processor's security support).
#include <chrono>
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/mpc/kpzci.h"
#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// An empty parameter is refused, so a value taken here has at least one character. Ping depends on
// that, as it reads an empty text as no credentials given.
class FileSwitch : public qvsrv::CommandLine::Switch {
 public:
  using Switch::Switch;
  bool ParseValue(const WCHAR* parameter, Parser& parser) override {
    if (parameter == nullptr || *parameter == 0) {
      parser.RecordError(u"A file is required after switch: %s");
      return false;
    }
    value = parameter;
    return true;
  }
  std::u16string value;
};

// The order is fixed: module up, credentials handed over, and only then the channel created, so
// that the credentials are in force when it is opened.
int Ping(const std::u16string& credentials) {
  // Being a local, the module is shut down on each return below, and on the normal path only after
  // MpcClose has released the channel.
  qvsrv_host::ChannelModule module;
  if (!credentials.empty()) {
    const char16_t* what = nullptr;
    if (const DWORD error = qvsrv_host::UseCredentialsFile(credentials, &what); error != 0)
      return qvsrv_host::Fail(qvsrv_host::Failure(what, error));
  }
  HCHANNEL channel = nullptr;
  if (const DWORD error = MpcCreate(&channel); error != 0)
    return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcCreate", error));
  // The clock is read right around MpcPing, so the time to create the channel is not counted. The
  // duration is cut to whole milliseconds; a ping of 0.9 ms shows as 0.
  const auto start = std::chrono::steady_clock::now();
  const DWORD result = MpcPing(channel);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The channel is closed before the result is tested, so a failed ping releases it as well.
  MpcClose(channel);
  if (result != 0) return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcPing", result));
  auto& out = qvsrv::Console::StdOut;
  out.Print("Ping: OK (%lld ms)\n", static_cast<long long>(elapsed.count()));
  // Compared with 1 instead of tested for non-zero, because Security below treats a negative
  // result as no answer, and that would count as true.
  if (MpcIsSecuritySupported() == 1) {
    DWORD privileges = 0;
    // Privileges are asked for only when a login was requested; if the query fails, the line falls
    // back to "encrypted" and the ping still counts as a success.
    if (!credentials.empty() && MpcGetUserPrivileges(&privileges) == 0)
      out.Print("Channel: encrypted, logged in, privileges 0x%08lX\n", privileges);
    else
      out.Print("Channel: encrypted\n");
  } else {
    out.Print("Channel: plain\n");
  }
  return 0;
}

// Works on the driver interface directly, without ChannelModule, so it does its own initialize and
// terminate around the create and close.
int Version() {
  KpzCiInitialize(nullptr);
  HKPZCI driver = nullptr;
  DWORD status = KpzCiCreate(nullptr, &driver, 2, 4096, 2, 4096, 0);
  DWORD numbers[4] = {};
  char text[KPZCI_VERSION_TEXT_ROOM] = {};
  // From here status carries the first failure, from the create or from the version query. The
  // handle is closed only when the create succeeded.
  if (status == KPZCI_SUCCESS) {
    status = KpzCiGetDriverVersion(driver, &numbers[0], &numbers[1], &numbers[2], &numbers[3], text);
    KpzCiClose(driver);
  }
  KpzCiTerminate();
  auto& out = qvsrv::Console::StdOut;
  out.Print("Management device: %s\n", XMC::IsManagementDevicePresent() ? "present" : "not found");
  out.Print("Driver: %s\n", XMC::IsManagementDriverInstalled() ? "installed" : "not installed");
  // The failure is reported only after the two lines above, so a failed run still shows whether
  // the device or the driver is absent.
  if (status != KPZCI_SUCCESS) {
    return qvsrv_host::Fail(u"KpzCiGetDriverVersion: " + winhost::Utf8ToWide(KpzCiStatusMessage(status)) +
                            u" (" + winhost::Utf8ToWide(std::to_string(status)) + u")");
  }
  out.Print("Driver version: %lu.%lu.%lu.%lu (%s)\n", numbers[0], numbers[1], numbers[2], numbers[3], text);
  return 0;
}

int Security() {
  qvsrv_host::ChannelModule module;
  const int supported = MpcIsSecuritySupported();
  // Tested before anything is printed, so without an answer there is no half-filled report.
  if (supported < 0) return qvsrv_host::Fail(u"MpcIsSecuritySupported: the processor does not answer");
  const int required = MpcIsSecurityRequired();
  const int support = MpcGetSecuritySupport();
  int generation = 0, state = 0;
  qvsrv::MpcSecurityProbeState(&generation, &state);
  static const char* const kSupport[] = {"?", "not supported", "optional", "required"};
  auto& out = qvsrv::Console::StdOut;
  out.Print("Generation: %d\nSecurity state: %d\n", generation, state);
  // Only 1 to 3 index the table; other values take entry 0, and the raw number is printed beside
  // the text. So 2 gives "optional (2)" and -1 gives "? (-1)".
  out.Print("Security: %s (%d)\n", kSupport[support >= 1 && support <= 3 ? support : 0], support);
  out.Print("Supported: %d\nRequired: %d\n", supported, required);
  return 0;
}

class ChannelCommand : public PrimaryCommand {
 public:
  ChannelCommand()
      : PrimaryCommand(u"channel",
                       u"The channel to the management processor: ping, driver version, security.",
                       u"Usage: qvsrv_host channel ping [--credentials FILE]\n"
                       u"       qvsrv_host channel version\n"
                       u"       qvsrv_host channel security\n") {
    // The list holds the address of the member switch, so a copied command would still point at
    // the switch of the original.
    options = {&credentials_};
  }
  // Ping is matched first, so the test for the switch covers the remaining forms: `channel version
  // --credentials FILE` gets the message about the switch instead of running without it.
  int Execute(Parser& parser) override {
    const auto& p = parser.Parameters();
    if (p.size() == 1 && p[0] == u"ping") return Ping(credentials_.value);
    if (credentials_.seen) return qvsrv_host::Fail(u"--credentials goes with ping only");
    if (p.size() == 1 && p[0] == u"version") return Version();
    if (p.size() == 1 && p[0] == u"security") return Security();
    return qvsrv_host::Fail(u"expected: channel ping|version|security");
  }

 private:
  FileSwitch credentials_{u"c~redentials", u"Logs the channel in with the credentials file's user.", 0};
};

ChannelCommand channel_command;

}  // namespace

QVSRV_HOST_COMMAND(channel_command);

// xmc: the management processor's commands over one channel: `xmc version` (its firmware, the platform
// definition table, the power microcontroller and Millhaven versions), `xmc ping`, `xmc inventory` (the
// securely flashable firmware), `xmc devices` (NVMe backplanes), `xmc repo-get NAME PATH` (a repository
// file to a drive path), `xmc reboot` (and wait), `xmc flash PACKAGE` (with status and progress lines),
// `xmc eval EXPR` (an integer expression with the register functions GPI, MemID, CPLD and XPLD).
#include <chrono>
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/util/expr.h"
#include "libqvsrv/util/text.h"
#include "libqvsrv/xmc/device_flash.h"
#include "libqvsrv/xmc/secure_flash_image.h"
#include "libqvsrv/xmc/xmc_control.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Runs one management-processor command over a channel opened for that call. XmcCommand::Execute
// opens the channel, selects the operation by name and word count, closes the channel and returns
// the operation's exit code. The helper functions borrow the channel pointer, print through Out()
// and leave closing to Execute; reboot and repo-get are handled in Execute itself. Flash runs
// through ProgressFlasher, which turns the flasher's callbacks into console lines.
auto& Out() {
  return qvsrv::Console::StdOut;
}

// Only the firmware text is required. The platform definition, PowerPIC and Millhaven lines are
// left out when their query fails, and the command still returns 0.
int Version(MPC::Channel* channel) {
  const std::u16string text = XMC::GetFirmwareVersionString(channel);
  if (text.empty()) return qvsrv_host::Fail(u"XMC::GetFirmwareVersionString failed");
  Out().Print(u"Firmware: %s\n", text.c_str());
  Out().Print("Packed: 0x%08lX\n", XMC::GetPackedFirmwareVersion(channel));
  Out().Print("Security state: %lu\n", XMC::GetSecurityState(channel));
  // Reused by the three queries below; it is printed only after the query that fills it has
  // succeeded, so an earlier value is not shown under another name.
  qvsrv::FwVersion version;
  if (XMC::GetPlatDefVersion(channel, &version))
    Out().Print(u"Platform definition: %s\n", version.ToString().c_str());
  bool flag = false;
  if (XMC::DeviceInfo::PowerPIC::GetVersion(channel, &version, &flag))
    Out().Print(u"PowerPIC: %s%s\n", version.ToString().c_str(), flag ? u" (flag)" : u"");
  if (XMC::DeviceInfo::Millhaven::GetVersion(channel, &version)) {
    // These zeros are printed as 0.0 if the boot loader query stores nothing.
    int major = 0, minor = 0;
    XMC::DeviceInfo::Millhaven::GetBootLoaderVersion(channel, &major, &minor);
    Out().Print(u"Millhaven: %s (boot loader %d.%d)\n", version.ToString().c_str(), major, minor);
  }
  return 0;
}

int Ping(MPC::Channel* channel) {
  // A steady clock is not moved by changes to the system time. The conversion below drops
  // fractions, so 1.9 ms prints as 1.
  const auto start = std::chrono::steady_clock::now();
  if (!XMC::Ping(channel, 1024, true)) return qvsrv_host::Fail(u"XMC::Ping failed");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Out().Print("Ping: OK, 1024 bytes (%lld ms)\n", static_cast<long long>(ms));
  return 0;
}

int Inventory(MPC::Channel* channel) {
  int first = 0;
  // A probe made first, so that a silent processor is reported as a failure and not as an
  // inventory with 0 entries.
  if (XMC::GetGeneration(channel) == 0) return qvsrv_host::Fail(u"the processor does not answer");
  for (const XMC::SecureFlashFwInfo& info : XMC::GetSecureFlashInventory(channel)) {
    Out().Print("%lu %s %s\n", info.listFlag, qvsrv::GUIDtoCStrA(info.guid, true).c_str(), info.name);
    ++first;
  }
  Out().Print("Entries: %d\n", first);
  return 0;
}

int Devices(MPC::Channel* channel) {
  const int count = XMC::DeviceInfo::NVMeBackplane::GetCount(channel);
  Out().Print("NVMe backplanes: %d\n", count);
  for (int i = 0; i < count; ++i) {
    // Declared inside the loop so that each backplane starts from zeroed values and not from those
    // of the one before.
    unsigned char type = 0, id[16] = {};
    int p1 = 0, p2 = 0;
    bool absent = false;
    // A backplane that cannot be read is skipped without a line. The others keep their index, so
    // the lines may be fewer than the count printed above.
    if (!XMC::DeviceInfo::NVMeBackplane::GetInformation(channel, i, &type, id, &p1, &p2, &absent)) continue;
    std::string hex;
    // Writes the high half of each byte before the low one: 0x3f becomes "3f", and the 16 bytes
    // give 32 digits.
    for (unsigned char b : id) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    if (absent)
      Out().Print("  %d: absent\n", i);
    else
      Out().Print("  %d: type %d, positions %d and %d, id %s\n", i, type, p1, p2, hex.c_str());
  }
  return 0;
}

// Takes over the base class's constructors and replaces its two reporting callbacks, so that a
// long flash shows its status and percentage as it runs.
class ProgressFlasher : public XMC::SecureFlash::Flasher {
 public:
  using Flasher::Flasher;
  void ReportStatus(const WCHAR* status) override { Out().Print(u"Status: %s\n", status); }
  void ReportProgress(int percent) override { Out().Print("Progress: %d%%\n", percent); }
};

// The package is loaded and checked before a flasher exists, so a file that is not a package sends
// nothing to the processor.
int Flash(MPC::Channel* channel, const std::u16string& path) {
  XMC::SecureFlash::ImageFile file;
  if (!file.Load(path.c_str())) return qvsrv_host::Fail(u"not a secure flash package: " + path);
  // Refers to the image held by `file`, which therefore has to live until FlashImage returns.
  const auto& image = file.GetImage();
  Out().Print("Package: %s %s, %d bytes\n", image.GetName().c_str(), image.GetVersionString().c_str(),
              image.GetImageSize());
  ProgressFlasher flasher(channel);
  if (!flasher.FlashImage(image)) {
    // The flasher may have no message, and building a string from null is not allowed, hence the
    // fixed text as a substitute.
    const WCHAR* message = flasher.GetErrorMessage();
    return qvsrv_host::Fail(message != nullptr ? std::u16string(message)
                                               : std::u16string(u"the flash failed"));
  }
  return 0;
}

int Eval(MPC::Channel* channel, const std::u16string& text) {
  // Every function gets the channel as its context, so register reads in an expression use the
  // channel of this command. The row of nulls ends the table and must stay last.
  const qvsrv::Expr::FunctionDef functions[] = {
      {u"GPI", qvsrv::Expr::Function_GPI, channel},
      {u"MemID", qvsrv::Expr::Function_MemID, channel},
      {u"CPLD", qvsrv::Expr::Function_CPLD, channel},
      {u"XPLD", qvsrv::Expr::Function_XPLD, channel},
      {nullptr, nullptr, nullptr},
  };
  std::int32_t value = 0;
  // Code 0 means that value holds the result; for another code the number is reported and value is
  // not used.
  const int code = qvsrv::EvaluateIntegerExpression(text.c_str(), &value, nullptr, functions, nullptr);
  if (code != 0)
    return qvsrv_host::Fail(u"the expression gives result code " + winhost::Utf8ToWide(std::to_string(code)));
  Out().Print("%ld\n", static_cast<long>(value));
  return 0;
}

class XmcCommand : public PrimaryCommand {
 public:
  XmcCommand()
      : PrimaryCommand(u"xmc", u"The management processor's commands: versions, devices, files, flashing.",
                       u"Usage: qvsrv_host xmc version|ping|inventory|devices|reboot\n"
                       u"       qvsrv_host xmc repo-get NAME PATH\n"
                       u"       qvsrv_host xmc flash PACKAGE\n"
                       u"       qvsrv_host xmc eval EXPR\n") {}
  int Execute(Parser& parser) override {
    const auto& p = parser.Parameters();
    if (p.empty())
      return qvsrv_host::Fail(u"expected: xmc version|ping|inventory|devices|repo-get|reboot|flash|eval");
    qvsrv_host::ChannelModule module;
    MPC::Channel channel;
    // The status is stored in the channel object itself as well as tested here.
    channel.lastStatus = MpcCreateSpecial(&channel.handle, 0);
    if (channel.lastStatus != 0) {
      // Clears whatever the failed call may have left, so that the channel object does not appear
      // to hold an open handle.
      channel.handle = nullptr;
      return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcCreateSpecial", channel.lastStatus));
    }
    const std::u16string& what = p[0];
    // Stays -1 when no operation matches. A helper that returned a negative number would be taken
    // for that case too, and the usage text would follow its own message.
    int result = -1;
    // The tests are separate, but the names differ, so at most one of them runs. A known name with
    // a wrong word count matches none.
    if (p.size() == 1 && what == u"version") result = Version(&channel);
    if (p.size() == 1 && what == u"ping") result = Ping(&channel);
    if (p.size() == 1 && what == u"inventory") result = Inventory(&channel);
    if (p.size() == 1 && what == u"devices") result = Devices(&channel);
    if (p.size() == 1 && what == u"reboot") {
      result = XMC::Reboot(&channel, true) ? 0 : qvsrv_host::Fail(u"XMC::Reboot failed");
      if (result == 0) Out().Print("Rebooted: the processor answers again\n");
    }
    if (p.size() == 3 && what == u"repo-get") {
      // The repository name is passed as UTF-8, while the drive path stays UTF-16.
      const std::string name = winhost::WideToUtf8(p[1]);
      result = XMC::GetFileFromRepo(&channel, name.c_str(), p[2].c_str())
                   ? 0
                   : qvsrv_host::Fail(u"XMC::GetFileFromRepo failed: " + p[1]);
      if (result == 0) Out().Print(u"Fetched: %s -> %s\n", p[1].c_str(), p[2].c_str());
    }
    if (p.size() == 2 && what == u"flash") result = Flash(&channel, p[1]);
    if (p.size() == 2 && what == u"eval") result = Eval(&channel, p[1]);
    // A single close for every outcome after a successful open, which is why the branches above
    // store their result and do not return.
    channel.Close();
    if (result < 0)
      return qvsrv_host::Fail(u"expected: xmc version|ping|inventory|devices|repo-get|reboot|flash|eval");
    return result;
  }
};

XmcCommand xmc_command;

}  // namespace

QVSRV_HOST_COMMAND(xmc_command);

// smbios: the SMBIOS summary the library's reader gives: firmware, system, board and chassis texts, the
// maker's OEM values (ROM, boot block, power controller, CPLDs, platform services, platform id), the
// TPM and the reserved memory areas.
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/sysinfo/smbios.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Loads the firmware's SMBIOS table through the library's shared reader and prints a summary line
// by line. Execute refuses parameters, stops if Load fails, and then asks the same reader for
// every value, so loading has to come before the getters. CPLD slots without a name and an empty
// list of reserved areas produce no lines.
class SmbiosCommand : public PrimaryCommand {
 public:
  SmbiosCommand()
      : PrimaryCommand(u"smbios", u"Shows the SMBIOS summary of the firmware's table.",
                       u"Usage: qvsrv_host smbios\n") {}
  int Execute(Parser& parser) override {
    if (!parser.Parameters().empty()) return qvsrv_host::Fail(u"smbios takes no parameters");
    // Refers to the library's global object, not to a copy, so what Load does to it remains after
    // the command.
    qvsrv::SMBIOS& smbios = qvsrv::SMBios;
    if (!smbios.Load()) return qvsrv_host::Fail(u"no SMBIOS table");
    auto& out = qvsrv::Console::StdOut;
    out.Print("Structures: %d (%lu bytes)\n", smbios.RecordCount(),
              static_cast<unsigned long>(smbios.TableLength()));
    // The version getter returns a temporary string; its c_str() stays valid until the end of this
    // Print statement, which is long enough.
    out.Print("ROM: %s %s (%s), version %s\n", smbios.GetRomVendor(), smbios.GetRomFamily(),
              smbios.GetRomDate(), smbios.GetRomVersionString().c_str());
    out.Print("ROM name: %s (%s), boot block %s\n", smbios.GetOemRomName(), smbios.GetOemRomDate(),
              smbios.GetBBDate().c_str());
    out.Print("System: %s %s %s, serial %s, SKU %s, family %s\n", smbios.GetSystemManufacturer(),
              smbios.GetSystemProductName(), smbios.GetSystemVersionString(), smbios.GetSystemSerialNumber(),
              smbios.GetSystemSKU(), smbios.GetSystemFamily());
    const GUID* uuid = smbios.GetSystemUUID();
    // The first three UUID fields are integers and print by value, so on a little-endian machine
    // the stored bytes 33 22 11 00 appear as 00112233. The last eight bytes print in stored order,
    // split two and six.
    out.Print("UUID: %08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n",
              static_cast<unsigned long>(uuid->Data1), uuid->Data2, uuid->Data3, uuid->Data4[0],
              uuid->Data4[1], uuid->Data4[2], uuid->Data4[3], uuid->Data4[4], uuid->Data4[5], uuid->Data4[6],
              uuid->Data4[7]);
    out.Print("Board: %s %s %s, serial %s\n", smbios.GetBaseBoardManufacturer(), smbios.GetBaseBoardProduct(),
              smbios.GetBaseBoardVersionString(), smbios.GetBaseBoardSerialNumber());
    out.Print("Chassis: %s, serial %s, asset tag %s\n", smbios.GetChassisManufacturer(),
              smbios.GetChassisSerialNumber(), smbios.GetChassisAssetTag());
    out.Print("System id: %s, platform %s\n", smbios.GetSystemId(), smbios.GetPlatformIdString().c_str());
    out.Print("Power controller: %s\n", smbios.GetPowerPICVersionString().c_str());
    // Tries six slots and prints the slot number, not a running count: names in slots 0 and 3
    // alone give "CPLD 0" and "CPLD 3".
    for (int n = 0; n < 6; ++n) {
      const std::string name = smbios.GetCPLDName(n);
      if (!name.empty()) out.Print("CPLD %d: %s 0x%04x\n", n, name.c_str(), smbios.GetCPLDVersion(n));
    }
    out.Print("Platform services: %s\n", smbios.GetSPSVersionString().c_str());
    // The two suffixes are independent, so a TPM that is both prints ", enabled, hidden".
    out.Print("TPM: status 0x%02x, type %d%s%s\n", smbios.GetTPMStatus(), smbios.GetTPMType(),
              smbios.IsTPMEnabled() ? ", enabled" : "", smbios.IsTPMHidden() ? ", hidden" : "");
    for (const qvsrv::SMBIOS_OEM_RESERVED_MEMORY_AREA* area : smbios.GetReservedMemoryAreaList()) {
      // Views the structure as raw bytes to show its first four as characters; they are printed
      // one by one because no terminator follows them by rule.
      const auto* bytes = reinterpret_cast<const unsigned char*>(area);
      out.Print("Reserved area: %c%c%c%c\n", bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    return 0;
  }
};

SmbiosCommand smbios_command;

}  // namespace

QVSRV_HOST_COMMAND(smbios_command);

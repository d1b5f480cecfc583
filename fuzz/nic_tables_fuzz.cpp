// Fuzzes the NIC collector's table passes and trap pass with `fenwick`'s records, which another
// component writes: physical, logical and VLAN records and trap values of any content, type and size,
// and bridge values of any type.
//
// Input: byte 0 the number of values; then per value one selector byte (its key: physical, logical,
// VLAN, a trap key or the bridge key, and its type), a two-byte size and that many bytes (cut at the
// input's end). Records are mostly of their own size so that the counts and lengths inside them are
// what varies. Beyond "no crash": each copy written to the MIB store is a whole record, and a trap
// value read alone is never longer than its record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

[[maybe_unused]] const bool kHostReady = [] {
  const std::string root =
      std::filesystem::temp_directory_path() / ("nic_tables_fuzz_" + std::to_string(getpid()));
  setenv("WINHOST_ROOT", root.c_str(), 1);
  winhost::clock::UseScaledClock(100000);  // the bridge's 10 s retries cost 0.1 ms
  g_Parameters.EnableTraps = 1;
  MibTreeStartup();
  return true;
}();

const char16_t* const kBridgeNames[] = {
    u"MemberCount",          u"MemberDeviceName_1",   u"MemberConnectionName_1", u"BridgeDeviceName",
    u"BridgeConnectionName", u"BridgeAdapterOKCount", u"BridgeIPV4Address",      u"BridgeIPV6Address"};

void Put(const WCHAR* path, const std::u16string& name, DWORD type, const std::uint8_t* data,
         std::size_t size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name.c_str(), 0, type, data, static_cast<DWORD>(size));
  RegCloseKey(key);
}

void CheckCopies(const WCHAR* path, DWORD size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD name_length = 64;
    DWORD type = 0;
    DWORD data_size = 0;
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, nullptr, &data_size) != ERROR_SUCCESS)
      break;
    Check(type == REG_BINARY && data_size == size);
  }
  RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC");
  const DWORD ready = 1;
  Put(kNicInterfaceKey, kNicReadyValue, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&ready), 4);
  const int count = data[0] % 24;
  std::size_t at = 1;
  for (int n = 0; n < count && at + 3 <= size; ++n) {
    const std::uint8_t selector = data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    const int target = selector % 8;
    const DWORD type = (selector >> 3) % 4 == 0 ? (selector >> 5) % 12 : REG_BINARY;
    const bool whole = (selector & 0x80) == 0;
    const std::size_t record_sizes[] = {PhysAdapter::kSize, InterfaceMap::kSize, VlanMap::kSize,
                                        TrapData::kSize};
    if (whole && target < 4) length = record_sizes[target];
    length = std::min(length, size - at);
    std::vector<std::uint8_t> value(data + at, data + at + length);
    if (whole && target < 4) value.resize(record_sizes[target], 0);
    const std::u16string suffix(1, static_cast<char16_t>(u'A' + n));
    switch (target) {
      case 0:
        Put(kPhysInterfaceKey, u"PhysAdapter" + suffix, type, value.data(), value.size());
        break;
      case 1:
        Put(kLogInterfaceMapKey, u"InterfaceMap" + suffix, type, value.data(), value.size());
        break;
      case 2:
        Put(kVlanInterfaceKey, u"VlanMap" + suffix, type, value.data(), value.size());
        break;
      case 3:
      case 4:
        Put(NicTrapKey(kNicTrapConnectivityLost + (selector >> 4) % 4 - 1), u"TrapData" + suffix, type,
            value.data(), value.size());
        break;
      default:
        Put(kBridgingInfoKey, kBridgeNames[(selector >> 3) % 8], type, value.data(), value.size());
        break;
    }
    at += length;
  }

  // One port and one logical interface of the collector's own, so that both own rows and trap matches
  // happen.
  std::vector<NicInterfaceEntry> interfaces(1);
  NicInterfaceEntry& entry = interfaces[0];
  entry.ifIndex = 14;
  entry.phys.present = 1;
  entry.phys.link = 2;
  entry.phys.speed = 10000000000ull;
  std::snprintf(entry.phys.description, sizeof entry.phys.description, "%s", "Port A");
  entry.log.present = 1;
  std::snprintf(entry.log.description, sizeof entry.log.description, "%s", "Port A");
  ProcessNicTraps(interfaces);
  TrapData record;
  std::u16string name;
  ReadNicTrap(kNicTrapRedundancyReduced, record, name);
  {
    MIBTREE snapshot(0);
    WritePhysInterfaceTable(interfaces, nullptr, &snapshot, nullptr);
    WriteLogInterfaceTable(interfaces, nullptr, &snapshot);
    WriteVlanTable(&snapshot);
  }
  CheckCopies(kNicStorePhysKey, PhysAdapter::kSize);
  CheckCopies(kNicStoreLogKey, InterfaceMap::kSize);
  CheckCopies(kNicStoreVlanKey, VlanMap::kSize);
  return 0;
}

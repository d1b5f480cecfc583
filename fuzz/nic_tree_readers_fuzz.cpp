// Fuzzes the NIC collector's readers of the network adapter tree, which another component writes:
// the ready flag, a record key and the bridge values of arbitrary types, sizes and counts.
//
// Input: byte 0 the ready flag's type, byte 1 its size (0-8 bytes from the input), byte 2 the number of
// values; then per value one type byte, a two-byte size and that many bytes (cut at the input's end).
// Each value goes, in turn, to the physical interface key, the logical interface key and the bridge
// key (names from MemberCount, the member names and the bridge names). Beyond "no crash": a record
// reader's rows are whole records of its size, every bridge name is at most 255 bytes, and a non-zero
// result leaves no rows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

[[maybe_unused]] const bool kHostReady = [] {
  const std::string root =
      std::filesystem::temp_directory_path() / ("nic_readers_fuzz_" + std::to_string(getpid()));
  setenv("WINHOST_ROOT", root.c_str(), 1);
  winhost::clock::UseScaledClock(10000);  // a flag that never reads ready costs 2 ms, not 20 s
  return true;
}();

const char16_t* const kBridgeNames[] = {
    u"MemberCount",      u"MemberDeviceName_1",   u"MemberConnectionName_1", u"MemberDeviceName_2",
    u"BridgeDeviceName", u"BridgeConnectionName", u"MemberConnectionName_2"};

void Put(const WCHAR* path, const std::u16string& name, DWORD type, const std::uint8_t* data,
         std::size_t size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name.c_str(), 0, type, data, static_cast<DWORD>(size));
  RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork");
  const DWORD ready_type = data[0] % 12;
  std::size_t at = 3;
  const std::size_t ready_size = std::min<std::size_t>(data[1] % 9, size - at);
  Put(kNicInterfaceKey, kNicReadyValue, ready_type, data + at, ready_size);
  at += ready_size;
  const int count = data[2] % 16;
  for (int n = 0; n < count && at + 3 <= size; ++n) {
    const DWORD type = data[at] % 12;
    std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    length = std::min(length, size - at);
    const std::u16string index = std::u16string(1, static_cast<char16_t>(u'A' + n));
    switch (n % 3) {
      case 0:
        Put(kPhysInterfaceKey, u"PhysAdapter" + index, type, data + at, length);
        break;
      case 1:
        Put(kLogInterfaceMapKey, u"InterfaceMap" + index, type, data + at, length);
        break;
      default:
        Put(kBridgingInfoKey, kBridgeNames[(n / 3) % 7], type, data + at, length);
        break;
    }
    at += length;
  }
  std::vector<PhysAdapter> physical;
  const DWORD physical_result = ReadPhysInterface(physical);
  Check(physical_result == 0 || physical.empty());
  std::vector<InterfaceMap> logical;
  const DWORD logical_result = ReadLogInterfaceMap(logical);
  Check(logical_result == 0 || logical.empty());
  std::vector<BridgeMemberEntry> bridge;
  ReadBridgingInfo(bridge);
  for (const BridgeMemberEntry& entry : bridge) {
    Check(entry.connectionName.size() <= kBridgeNameBytes - 1);
    Check(entry.deviceName.size() <= kBridgeNameBytes - 1);
  }
  return 0;
}

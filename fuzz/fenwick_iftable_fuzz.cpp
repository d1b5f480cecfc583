// Fuzzes the network adapter collector's readers of outside data: two interface table snapshots of
// arbitrary bytes through the listing filter and the comparison (both ways), and a registry value of
// arbitrary type and bytes through the DWORD, string and address readers and the bridge's
// connection-name check.
//
// Input: byte 0 picks the value type, bytes 1-2 the split between the two snapshots, the rest is
// split into the first snapshot's bytes, the second's, and the value's. Each piece lies in a buffer
// of exactly its size, so an over-read is an ASan report. Beyond "no crash": a row's description is
// never longer than 256 bytes, and a string read stays terminated within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/if_table.h"
#include "fenwick/registry_key.h"
#include "platform/registry/registry.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::unique_ptr<BYTE[]> Copy(const std::uint8_t* data, std::size_t size) {
  auto copy = std::make_unique<BYTE[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void CheckSnapshot(const CIFTable& table) {
  for (DWORD i = 0; i < table.RowCount(); ++i) {
    Check(CIFTable::Description(table.Row(i)).size() <= 256);
    Check(table.Row(i).dwPhysAddrLen <= 8);
    table.IsListed(i);
  }
}

[[maybe_unused]] const bool kHostReady = [] {
  // One simulated host for the whole run.
  const std::string root =
      std::filesystem::temp_directory_path() / ("fenwick_fuzz_" + std::to_string(getpid()));
  setenv("WINHOST_ROOT", root.c_str(), 1);
  return true;
}();

constexpr WCHAR kValueKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{F}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const DWORD type = data[0] % 12;
  std::size_t split = (static_cast<std::size_t>(data[1]) << 8 | data[2]);
  data += 3;
  size -= 3;
  split = size == 0 ? 0 : split % (size + 1);
  const std::size_t rest = size - split;
  const std::size_t second = rest / 2;

  auto first_bytes = Copy(data, split);
  auto second_bytes = Copy(data + split, second);
  auto value_bytes = Copy(data + split + second, rest - second);

  CIFTable old_table;
  CIFTable new_table;
  old_table.Load(first_bytes.get(), split, second_bytes.get(), second);
  new_table.Load(second_bytes.get(), second, first_bytes.get(), split);
  CheckSnapshot(old_table);
  CheckSnapshot(new_table);
  SnapshotsDiffer(new_table, old_table);
  SnapshotsDiffer(old_table, new_table);

  // The value readers, over one value of the input's type and bytes.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kValueKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  const DWORD value_size = static_cast<DWORD>(rest - second);
  for (const WCHAR* name : {u"IPAddress", u"EnableDHCP"})
    RegSetValueExW(key, name, 0, type, value_bytes.get(), value_size);
  RegCloseKey(key);
  CRegistryKey reader;
  if (RootKey().OpenSubKey(reader, kValueKey, KEY_READ, false) == ERROR_SUCCESS) {
    std::uint32_t dword = 0;
    reader.ReadDword(u"IPAddress", &dword, false);
    WCHAR text[9];
    text[8] = 0x5A5A;
    reader.ReadString(u"IPAddress", text, 8, false);
    Check(text[8] == 0x5A5A);
    bool terminated = false;
    for (WCHAR c : text)
      terminated = terminated || c == 0;
    Check(terminated);
  }
  InterfaceIpv4Address(u"{F}");
  InterfaceDhcpEnabled(u"{F}");
  return 0;
}

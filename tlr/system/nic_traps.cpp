// The NIC connectivity and redundancy traps: `fenwick` leaves one TrapData record per event under the
// four Trap_* keys of SYSTEM\QVTLRNetwork; each record whose port is in the interface list becomes the
// enterprise trap tornel.0.18011-18014 and is then deleted by its value name.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "common/records/record_bytes.h"
#include "common/smbios.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/process_objects.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

using records::GetText;
using records::GetU32;
using records::PutText;
using records::PutU32;
using T = TrapData;

// Turns stored port events into traps, one interface at a time. ProcessNicTraps walks the four
// keys for an interface, reads the values through ReadTrapValue and picks the records whose MAC
// address matches. A match gets the bridge's count and addresses from FillBridgeAddresses, goes
// out through SendNicTrap, which calls BuildNicTrap, and is deleted last. ReadNicTrap joins the
// read and the bridge step for a single value. The bridge step can block for many seconds, because
// it waits for the collector's ready flag and retries values that it can't read.
constexpr DWORD kNotFound = 1168;
constexpr DWORD kBridgeRetryMs = 10000;
constexpr int kBridgeTries = 2;
// Sets the sending order within one interface: its lost records go out before its regained ones,
// and reduced before increased. The order is by kind, not by time across the keys.
constexpr DWORD kTrapOrder[] = {kNicTrapConnectivityLost, kNicTrapConnectivityRegained,
                                kNicTrapRedundancyReduced, kNicTrapRedundancyIncreased};

// Waits between two reads of the bridge's values; false when the data collection stops meanwhile.
bool WaitBeforeRetry() {
  HANDLE stop = DataCollectionStopEvent();
  // Without a stop event there is nothing to wait on, so the full time is slept and the caller may
  // retry.
  if (stop == nullptr) {
    Sleep(kBridgeRetryMs);
    return true;
  }
  // WAIT_TIMEOUT means that 10 s passed without a stop. Any other result, a failed wait included,
  // ends the retries.
  return WaitForSingleObject(stop, kBridgeRetryMs) == WAIT_TIMEOUT;
}

// One value of the bridge key, read with up to two tries; `size` in: the buffer, out: the bytes read.
bool ReadBridgeValue(HKEY key, const WCHAR* name, BYTE* data, DWORD& size) {
  const DWORD capacity = size;
  for (int attempt = 0; attempt < kBridgeTries; ++attempt) {
    // RegQueryValueExW overwrites `size`, so each try starts again from the buffer's capacity. A
    // wait follows the last failed try too: a missing value takes 2 x 10 s before false comes
    // back.
    size = capacity;
    if (RegQueryValueExW(key, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS) return true;
    if (!WaitBeforeRetry()) break;
  }
  size = 0;
  return false;
}

// Looks for the record's adapter among the bridge's members, ignoring case, and lets the first
// match replace the record's member count and addresses. A value that can't be read leaves the
// record's own field in place, and an adapter outside the bridge leaves the whole record
// unchanged.
void FillBridgeAddresses(TrapData& record) {
  std::vector<BridgeMemberEntry> bridge;
  ReadBridgingInfo(bridge);
  const std::string adapter = GetText(record.bytes.data() + T::kFriendlyName, T::kFriendlyNameWidth);
  for (const BridgeMemberEntry& f : bridge) {
    if (f.isMember != 1 || strcasecmp(f.deviceName.c_str(), adapter.c_str()) != 0) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBridgingInfoKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      if (WaitInterfaceDataReady() == 1) {
        std::array<BYTE, 256> data{};
        DWORD size = static_cast<DWORD>(data.size());
        // The first byte counts as signed: 0x02 gives 2, while 0xFF gives -1, stored as
        // 0xFFFFFFFF, which doesn't pass for zero in the test below.
        if (ReadBridgeValue(key, u"BridgeAdapterOKCount", data.data(), size) && size >= 1)
          PutU32(record.bytes.data() + T::kActiveMemberCount,
                 static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int8_t>(data[0]))));
        data.fill(0);
        size = static_cast<DWORD>(data.size());
        if (ReadBridgeValue(key, u"BridgeIPV4Address", data.data(), size) && size >= 4)
          std::memcpy(record.bytes.data() + T::kIpAddress, data.data(), 4);
        data.fill(0);
        size = static_cast<DWORD>(data.size());
        if (ReadBridgeValue(key, u"BridgeIPV6Address", data.data(), size))
          PutText(record.bytes.data() + T::kIpv6Addresses, T::kIpv6AddressesWidth,
                  GetText(data.data(), size));
      }
      RegCloseKey(key);
    }
    // Runs even when the key couldn't be opened or the count couldn't be read; then the count
    // already in the record decides.
    if (GetU32(record.bytes.data() + T::kActiveMemberCount) == 0) {
      PutText(record.bytes.data() + T::kIpv6Addresses, T::kIpv6AddressesWidth, "N/A");
      PutU32(record.bytes.data() + T::kIpAddress, 0);
    }
    return;
  }
}

// Appends one binding named by the full-form OID `arcs`; `fill` writes the value.
template <class Fill>
void AddBinding(TRAP* trap, const std::vector<DWORD>& arcs, Fill fill) {
  std::array<BYTE, kAxOidMaxSize> oid{};
  // An OID that can't be encoded drops this one binding; the trap goes on without it.
  if (!AxPutOidFromFull(oid.data(), arcs, 0)) return;
  std::array<BYTE, 1024> binding{};
  fill(binding.data(), oid.data());
  trap->AddVarBind(binding.data());
}

std::vector<DWORD> Tornel(std::initializer_list<DWORD> arcs) {
  std::vector<DWORD> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), arcs.begin(), arcs.end());
  return oid;
}

}  // namespace

// Null for a number outside the four: ReadTrapValue checks for it, while ProcessNicTraps passes
// only numbers from kTrapOrder.
const WCHAR* NicTrapKey(DWORD trap_number) {
  switch (trap_number) {
    case kNicTrapConnectivityRegained:
      return u"SYSTEM\\QVTLRNetwork\\Trap_ConnectivityRegained";
    case kNicTrapConnectivityLost:
      return u"SYSTEM\\QVTLRNetwork\\Trap_ConnectivityLost";
    case kNicTrapRedundancyIncreased:
      return u"SYSTEM\\QVTLRNetwork\\Trap_RedundancyIncreased";
    case kNicTrapRedundancyReduced:
      return u"SYSTEM\\QVTLRNetwork\\Trap_RedundancyReduced";
    default:
      return nullptr;
  }
}

namespace {

// The value at `value_index` of the trap number's key, without the bridge's addresses.
DWORD ReadTrapValue(DWORD trap_number, TrapData& record, std::u16string& value_name,
                    std::size_t value_index) {
  record.bytes.fill(0);
  value_name.clear();
  const WCHAR* path = NicTrapKey(trap_number);
  if (path == nullptr) return kNotFound;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return kNotFound;
  // Each value is read on its own: one of another type or size never mixes with its neighbours.
  std::vector<BYTE> data(T::kSize);
  std::array<WCHAR, 257> name{};
  LSTATUS status = ERROR_MORE_DATA;
  // Both lengths are set anew in each pass because the call overwrites them. A value that doesn't
  // fit makes the buffer grow to the reported size or to double, whichever is larger. A name of
  // more than 256 characters also gives ERROR_MORE_DATA, which a larger `data` can't cure, so the
  // limit of four tries ends the loop.
  for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    status = RegEnumValueW(key, static_cast<DWORD>(value_index), name.data(), &name_length, nullptr, nullptr,
                           data.data(), &size);
    if (status == ERROR_SUCCESS) {
      value_name.assign(name.data(), name_length);
      // A shorter value leaves the rest of the record zero; of a longer one only the first
      // T::kSize bytes are kept.
      std::memcpy(record.bytes.data(), data.data(), std::min<std::size_t>(size, T::kSize));
    } else if (status == ERROR_MORE_DATA) {
      data.assign(std::max<std::size_t>(size, data.size() * 2), 0);
    }
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    record.bytes.fill(0);
    return static_cast<DWORD>(status);
  }
  return 0;
}

}  // namespace

DWORD ReadNicTrap(DWORD trap_number, TrapData& record, std::u16string& value_name, std::size_t value_index) {
  const DWORD status = ReadTrapValue(trap_number, record, value_name, value_index);
  if (status == 0) FillBridgeAddresses(record);
  return status;
}

std::string GetSystemIdText(const SMBIOS* smbios) {
  std::string text;
  if (smbios != nullptr && smbios->IsValid()) {
    if (const SMBIOS_RECORD* maker = smbios->GetRecordByType(195, 0))
      text = smbios->GetString(maker, maker->GetByte(4));
  }
  char prefix[8];
  // The mask keeps the prefix at five characters: an ID of 0x12AB gives "$12AB", and the text
  // "$12AB0042" then becomes "KPZ0042". A text shorter than the prefix compares unequal, so substr
  // never starts past the end.
  std::snprintf(prefix, sizeof prefix, "$%04X", static_cast<unsigned>(TORNEL_PREDECESSOR_VENDOR_ID & 0xFFFF));
  if (text.compare(0, 5, prefix) != 0) return "N/A";
  return "KPZ" + text.substr(5, 4);
}

TrapPtr BuildNicTrap(DWORD trap_number, const TrapData& record, const std::string& host_text,
                     const std::string& system_id) {
  const DWORD trap_oid[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_oid> trap_oid_bytes{};
  AxMakeOid(trap_oid_bytes.data(), 0, 0, trap_oid);
  AxOidSetIndex(trap_oid_bytes.data(), trap_number);
  TrapPtr trap = TrapCreate(trap_oid_bytes.data());
  if (!trap) return nullptr;

  const BYTE* b = record.bytes.data();
  const DWORD p = GetU32(b + T::kPhysicalIndex);
  const DWORD l = GetU32(b + T::kLogicalIndex);
  const DWORD a = GetU32(b + T::kPciBus);
  const DWORD pci_b = GetU32(b + T::kPciDevice);
  const DWORD k = GetU32(b + T::kActiveMemberCount);
  const BYTE condition = b[T::kPortStatus];
  // DHCP takes bit 1 and the low three status bits take bits 2 to 4: DHCP 1 with status 3 gives 2
  // + 12 = 14. The fields stay apart only while DHCP is 0 or 1.
  const DWORD flags = 2 * GetU32(b + T::kDhcp) + 4 * (condition & 7u);
  const std::string adapter = GetText(b + T::kFriendlyName, T::kFriendlyNameWidth);
  const std::string part = GetText(b + T::kPartNumber, T::kPartNumberWidth);
  const std::string ipv6 = GetText(b + T::kIpv6Addresses, T::kIpv6AddressesWidth);
  const BYTE* ip = b + T::kIpAddress;

  auto integer = [&](DWORD value) {
    return [value](BYTE* binding, const BYTE* name) { AxVarBindInteger(binding, name, value); };
  };
  auto text = [](const std::string& value) {
    // Holds a reference, so the string must outlive the lambda. That works here because AddBinding
    // calls it before returning; don't store it.
    return [&value](BYTE* binding, const BYTE* name) { AxVarBindString(binding, name, value.c_str()); };
  };
  AddBinding(trap.get(), {1, 3, 6, 1, 2, 1, 1, 5, 0}, text(host_text));
  AddBinding(trap.get(), Tornel({11, 2, 11, 1, 0}), integer(flags));
  AddBinding(trap.get(), Tornel({18, 2, 3, 1, 1, 5, p}), integer(GetU32(b + T::kSlot)));
  AddBinding(trap.get(), Tornel({18, 2, 3, 1, 1, 10, p}), integer(b[T::kPort]));
  AddBinding(trap.get(), Tornel({2, 2, 4, 17, 0}), text(system_id));
  AddBinding(trap.get(), Tornel({18, 2, 3, 1, 1, 14, p}), integer(condition));
  AddBinding(trap.get(), Tornel({1, 2, 13, 1, 1, 5, a, pci_b}), text(adapter));
  AddBinding(trap.get(), Tornel({18, 2, 3, 1, 1, 32, p}), text(part));
  // The four address bytes are both the row's index and its value, so an address that
  // FillBridgeAddresses set to zero also ends the OID in four zero arcs.
  AddBinding(trap.get(), {1, 3, 6, 1, 2, 1, 4, 20, 1, 1, ip[0], ip[1], ip[2], ip[3]},
             [ip](BYTE* binding, const BYTE* name) {
               AxVarBindInit(binding, kAxIpAddress, name);
               AxPutOctetStringBytes(AxVarBindValue(binding), ip, 4);
             });
  AddBinding(trap.get(), Tornel({18, 2, 2, 1, 1, 20, l}), text(ipv6));
  // The connectivity traps end after the ten bindings above; only the redundancy traps add the
  // active member count.
  if (trap_number == kNicTrapRedundancyIncreased || trap_number == kNicTrapRedundancyReduced)
    AddBinding(trap.get(), Tornel({18, 2, 2, 1, 1, 6, k}), integer(k));
  return trap;
}

void SendNicTrap(DWORD trap_number, const TrapData& record) {
  char host[261] = {};
  DWORD host_size = 260;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, host, &host_size)) std::strcpy(host, "Unknown");
  if (TrapPtr trap = BuildNicTrap(trap_number, record, host, GetSystemIdText(GetSmbios())))
    TrapSend(std::move(trap));
}

void ProcessNicTraps(std::vector<NicInterfaceEntry>& interfaces) {
  for (NicInterfaceEntry& e : interfaces) {
    for (DWORD number : kTrapOrder) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, NicTrapKey(number), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        continue;
      DWORD values = 0;
      if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
          values == 0) {
        RegCloseKey(key);
        continue;
      }
      // Every value is looked at: a record of another port never hides the ones behind it.
      std::size_t index = 0;
      // `values` bounds the loop even if new records keep arriving. After a successful delete the
      // next value moves into the freed index, so `index` stays: with A, B, C and a match on B, C
      // is read next at index 1. A failed delete moves on, or the same record would be sent again
      // in this loop.
      for (DWORD seen = 0; seen < values; ++seen) {
        TrapData record;
        std::u16string name;
        const DWORD status = ReadTrapValue(number, record, name, index);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != 0 || std::memcmp(record.bytes.data() + T::kMacAddress, e.phys.mac, 6) != 0) {
          ++index;
          continue;
        }
        // Done only after the MAC address matches, so records of other ports don't cost the
        // bridge's waits.
        FillBridgeAddresses(record);
        e.phys.slot = GetU32(record.bytes.data() + T::kSlot);
        e.phys.port = record.bytes[T::kPort];
        // Sent before the delete: if the process ends between the two, the record is still there
        // for a later call.
        SendNicTrap(number, record);
        // Deleted by its name: records that `fenwick` added meanwhile stay.
        if (RegDeleteValueW(key, name.c_str()) != ERROR_SUCCESS) ++index;
      }
      RegCloseKey(key);
    }
  }
}

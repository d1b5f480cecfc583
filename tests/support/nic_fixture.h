// The NIC group in the MIB store for tests: the group key's values, the KPZNIC records as the NIC
// collector copies them, and the NIC agent's registration as the bridge service writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/records/nic_records.h"
#include "platform/base/types.h"

namespace nic_fixture {

// The keys below the MIB store root.
inline constexpr WCHAR kNicKey[] = u"KPZNIC";
inline constexpr WCHAR kInterfaceKey[] = u"KPZNIC\\Interface";
inline constexpr WCHAR kLogInterfaceMapKey[] = u"KPZNIC\\Interface\\LogInterfaceMap";
inline constexpr WCHAR kPhysInterfaceKey[] = u"KPZNIC\\Interface\\PhysInterface";
inline constexpr WCHAR kVlanInterfaceKey[] = u"KPZNIC\\Interface\\VlanInterface";

// Any value under a key of the store (created when missing); false when the write fails.
bool PutValue(const std::u16string& sub_key, const std::u16string& name, DWORD type,
              const std::vector<BYTE>& bytes);
// "TimeOut" (REG_DWORD, milliseconds) in KPZNIC.
bool WriteTimeOut(DWORD milliseconds);
// The group values in KPZNIC\Interface; a missing optional is not written.
struct GroupValues {
  std::optional<DWORD> rev_major;
  std::optional<DWORD> rev_minor;
  std::optional<std::vector<BYTE>> mib_stats;             // 6 bytes: arc, condition, u32
  std::optional<std::vector<BYTE>> if_table_information;  // 1 byte
};
bool WriteGroup(const GroupValues& values);
// A 6-byte MibStats value.
std::vector<BYTE> MibStats(BYTE arc, BYTE condition, DWORD interval);

// Records with their index at 0 and the rest zero; fields are set with records::Put*.
InterfaceMap NewInterfaceMap(DWORD index);
PhysAdapter NewPhysAdapter(DWORD index);
VlanMap NewVlanMap(DWORD index);
// Sample records whose every served column holds a value of its own.
InterfaceMap SampleInterfaceMap(DWORD index);
PhysAdapter SamplePhysAdapter(DWORD index);
VlanMap SampleVlanMap(DWORD index);

// One row value ("InterfaceMap%03X", "PhysAdapter%03X", "VlanMap%03X" by the record's index).
bool WriteRow(const InterfaceMap& record);
bool WriteRow(const PhysAdapter& record);
bool WriteRow(const VlanMap& record);

// The NIC agent's registration: the list value KPZNISNMP and the agent key KpzNicMgmt with its
// PathName in the package's service folder.
bool RegisterAgent();

}  // namespace nic_fixture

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

// Any value under a key of the store (created when missing; empty: the root); false when the write
// fails.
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

// A stored NIC trap (18011 to 18016) in the order the NIC collector stores it: sysName.0,
// tornel.11.2.11.1.0, 18.2.3.1.1.5, [18.2.3.1.1.10], 2.2.4.17.0, [18.2.3.1.1.14], 1.2.13.1.1.5,
// 18.2.3.1.1.32, [ipAdEntAddr, 18.2.2.1.1.20] (18011 to 18014), [18.2.2.1.1.6] (18013, 18014).
struct NicTrap {
  DWORD trap_number = 18011;
  std::string sys_name = "nic-host";
  DWORD trap_host = 4;
  DWORD physical = 3;  // index of the 18.2.3.1.1 columns
  DWORD logical = 7;   // index of the 18.2.2.1.1 columns
  DWORD slot = 2, port = 1;
  DWORD port_status = 200;
  DWORD column10 = 2;
  std::string text17 = "N/A";
  DWORD column14 = 5;
  std::string slot_text = "Ethernet 10Gb 2-port Adapter";
  std::string column32 = "01:00.0";
  BYTE address[4] = {10, 1, 2, 3};
  std::string column20 = "Team 7";
  DWORD column6 = 3;
};
std::vector<BYTE> NicTrapRecord(const NicTrap& trap);

}  // namespace nic_fixture

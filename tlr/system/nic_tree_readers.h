// Readers of the network adapter collector's tree SYSTEM\QVTLRNetwork (written by `fenwick` in this
// process): the readiness wait, the three record readers and the bridge membership reader. All run on
// the "Data Collection" thread; the only hand-shake with the writer is InterfaceData_Ready.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records/nic_records.h"
#include "platform/base/types.h"

inline constexpr WCHAR kNicInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface";
inline constexpr WCHAR kNicReadyValue[] = u"InterfaceData_Ready";
// The bridged adapter, as the NIC collector stores it beside the ready flag: its name (REG_SZ, at most
// 256 bytes) and its status (REG_DWORD; kBridgedAdapterStatus marks the adapter that the bridge holds).
inline constexpr WCHAR kBridgeNameValue[] = u"BridgeName";
inline constexpr WCHAR kBridgeStatusValue[] = u"BridgeStatus";
inline constexpr DWORD kBridgedAdapterStatus = 5;
inline constexpr WCHAR kPhysInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface";
inline constexpr WCHAR kLogInterfaceMapKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap";
inline constexpr WCHAR kVlanInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\VlanInterface";

// The bridge's values under SYSTEM\QVTLRNetwork\Interface\BridgingInfo.
inline constexpr WCHAR kBridgingInfoKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\BridgingInfo";
inline constexpr WCHAR kMemberCountValue[] = u"MemberCount";
inline constexpr WCHAR kMemberDeviceNameFormat[] = u"MemberDeviceName_";          // + member number
inline constexpr WCHAR kMemberConnectionNameFormat[] = u"MemberConnectionName_";  // + member number
inline constexpr WCHAR kBridgeDeviceNameValue[] = u"BridgeDeviceName";
inline constexpr WCHAR kBridgeConnectionNameValue[] = u"BridgeConnectionName";
// Names are narrow texts of at most this many bytes with their terminator.
inline constexpr std::size_t kBridgeNameBytes = 256;

// Results of the record readers besides registry errors.
inline constexpr DWORD kNicDataNotReady = 3;

// 1 once InterfaceData_Ready reads a non-zero 4-byte REG_DWORD (20 reads 1000 ms apart), else 0. 0 at
// once when `fenwick` isn't running, or at the data collection's stop.
int WaitInterfaceDataReady();

// One read of InterfaceData_Ready: true when it is a non-zero REG_DWORD of four bytes.
bool InterfaceDataReadyOnce();

// The PhysAdapter records as they are now, without the readiness checks: 0 or the registry error (no
// records then). Values of another type or size are passed over one by one.
DWORD ReadPhysInterfaceValues(std::vector<PhysAdapter>& rows);

// The records of one key, in the key's enumeration order: 0, kNicDataNotReady when `fenwick`'s data
// isn't complete (or a pass ran meanwhile), or the registry error; an empty array unless 0. Only
// REG_BINARY values of the record's size are records.
DWORD ReadPhysInterface(std::vector<PhysAdapter>& rows);
DWORD ReadLogInterfaceMap(std::vector<InterfaceMap>& rows);
DWORD ReadVlanInterface(std::vector<VlanMap>& rows);

struct BridgeMemberEntry {
  std::string connectionName;  // narrow (ANSI code page)
  std::string deviceName;
  std::int32_t isMember;
  std::int32_t isBridge;
};

// The bridge's members (from MemberCount, taken as a signed 8-bit count) and the bridge itself (when
// BridgeDeviceName exists); empty when nothing could be read or the data changed meanwhile.
void ReadBridgingInfo(std::vector<BridgeMemberEntry>& list);

// Calls `between_checks` in every record reader between its read and its second check (null: none);
// for tests that change the tree there.
void SetNicReaderHookForTesting(void (*between_checks)());

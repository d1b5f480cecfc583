// CLogicalAdapter: one listed interface (a single adapter, a team, a VLAN interface or the software
// loopback) with its three records: InterfaceMap (every interface, "InterfaceMap%03X" under
// Interface\LogInterfaceMap), VlanMap (VLAN interfaces, "VlanMap%03X" under Interface\VlanInterface)
// and the Ethernet Statistics (type 6, "Statistics%03X" under Ethernet\Statistics of the network tree
// and of the MIB store). Its initialisation pairs the interface with its miniport (an interface without
// one is dropped); every publishing step's update classifies a team, takes its ports' link, speed,
// addresses and counters, raises the ports' condition traps and rewrites its records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records/nic_records.h"
#include "fenwick/miniport.h"
#include "fenwick/node_list.h"
#include "fenwick/physical_adapter.h"
#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

class CTrap;
class CMiniportList;
class CWin32NetAdapterList;

using PHYSADAPTERNODE = ListNode<CPhysicalAdapter>;

inline constexpr WCHAR kLogInterfaceMapKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap";
inline constexpr WCHAR kVlanInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\VlanInterface";
inline constexpr WCHAR kEthernetStatisticsKey[] = u"SYSTEM\\QVTLRNetwork\\Ethernet\\Statistics";

class CLogicalAdapter : public CAdapter {
 public:
  CLogicalAdapter();

  // 0: listed; 2: dropped (no miniport); anything else fails the build.
  std::uint32_t Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                     const MIB_IPADDRTABLE* addresses);
  // Once per publishing step: the team, the ports, the addresses, the traps, the bridging values and
  // the records.
  void Update(bool sharing);
  // Builds the adapter's physical adapters: its own port, or a team's members from the list. 0 or the
  // first failure.
  std::uint32_t BuildPhysicalAdapters(CMiniportList* miniports);
  // A null node after reporting when memory runs out.
  std::unique_ptr<PHYSADAPTERNODE> AllocatePhysAdapterNode();
  // The ports: this adapter's own, or those of the earlier VLAN interface it shares them with.
  const NodeList<CPhysicalAdapter>& PhysicalAdapters() const {
    return shares_ != nullptr ? shares_->physical_ : physical_;
  }
  void SharePhysicalAdapters(CLogicalAdapter* owner) { shares_ = owner; }

  // The MAC address field of the InterfaceMap record.
  virtual BYTE* MacAddressField() { return map_.bytes.data() + InterfaceMap::kMacAddress; }
  // Writes the records: the InterfaceMap unless sharing, the VlanMap of a VLAN interface, the
  // Statistics of an Ethernet interface.
  virtual void WriteMaps(bool sharing);

  // The address texts of the miniport with this instance GUID: its IPv6 addresses (blank-joined) and
  // its connection name. 1 when something was found.
  int GetAddressTexts(const WCHAR* guid, bool bridge);

  // Team classification (team.cpp): the team part of the update.
  void ClassifyTeam();

  // Records, as they stand.
  const InterfaceMap& interface_map() const { return map_; }
  const VlanMap& vlan_map() const { return vlan_map_; }
  const EthernetStatistics* statistics() const { return statistics_.get(); }
  const TrapData& trap_data() const { return trap_data_; }

  std::uint8_t TeamType() const { return map_.bytes[InterfaceMap::kTeamType]; }
  DWORD Type() const { return interface_type(); }
  DWORD InterfaceIndex() const { return row_.dwIndex; }
  const BYTE* MacAddress() const { return row_.bPhysAddr; }
  DWORD MacLength() const { return row_.dwPhysAddrLen; }
  std::uint8_t Condition() const { return map_.bytes[InterfaceMap::kCondition]; }
  std::uint8_t Status() const { return map_.bytes[InterfaceMap::kStatus]; }
  std::uint8_t ActiveMembers() const { return map_.bytes[InterfaceMap::kActiveMembers]; }

  // From the miniport: the VLAN id (0: not a VLAN interface), the team id (-1: not a team), the
  // miniport flags, and the VLAN connection name (ANSI).
  std::int32_t VlanId() const {
    return static_cast<std::int32_t>(records::GetU32(vlan_map_.bytes.data() + VlanMap::kVlanId));
  }
  std::int32_t TeamId() const { return team_id_; }
  std::uint32_t MiniportFlags() const { return miniport_flags_; }
  std::string VlanConnectionName() const {
    return records::GetText(vlan_map_.bytes.data() + VlanMap::kVlanConnectionName, VlanMap::kTextWidth);
  }

  // Set by the association step.
  std::uint32_t logical_index = 0;
  std::uint32_t vlan_index = 0;
  std::uint32_t vlan_parent_index = 0;
  std::uint32_t vlan_logical_index = 0;
  bool sharing = false;
  std::vector<DWORD> interface_indexes;
  std::vector<std::uint8_t> vlan_indexes;

 private:
  BYTE* at(std::size_t offset) { return map_.bytes.data() + offset; }
  // The association step's values into the records (each array cut at its field's room).
  void TakeAssociation();
  void SetLastChange(DWORD last_change);
  void UpdatePort(CPhysicalAdapter& port, bool sharing, bool bridge);
  void RaiseTrap(const CPhysicalAdapter& port);
  void WriteBridgingValues(bool bridge);
  std::string Description() const {
    return records::GetText(map_.bytes.data() + InterfaceMap::kDescription, InterfaceMap::kTextWidth);
  }

  MIB_IFROW row_{};
  std::int32_t team_id_ = -1;
  std::uint32_t miniport_flags_ = 0;
  std::int32_t member_count_ = 1;
  InterfaceMap map_;
  VlanMap vlan_map_;
  std::unique_ptr<EthernetStatistics> statistics_;
  TrapData trap_data_;
  CTrap* conditions_ = nullptr;
  NodeList<CPhysicalAdapter> physical_;
  CLogicalAdapter* shares_ = nullptr;
  bool room_reported_ = false;
};

// Whether an interface description names the bridge device (BridgeDeviceName of the bridging
// information, up to 256 bytes, compared without case); the bridge's connection name.
bool IsBridgeDevice(const std::string& description);
std::string BridgeConnectionName();
// Once per publishing step, before the adapters' updates: the bridge address values set to their
// defaults (BridgeIPV4Address 0, BridgeIPV6Address 256 zero bytes), which the bridge device's update
// then replaces.
void WriteBridgeAddressDefaults();
// A publishing step begins: the adapters' updates of this step share one read of the adapter
// addresses.
void BeginPublishingStep();
// "InterfaceMap", "VlanMap" or "Statistics" and "%03X" of the index.
std::u16string RecordValueName(const char* prefix, std::uint32_t index);

// CLogicalAdapter: one listed interface. Its initialisation pairs the interface with its miniport (an
// interface without one is dropped) and keeps the miniport's VLAN id, team id and flags for the
// association step, and owns the physical adapters of its ports, refreshed in every update. Until the
// adapter records are built, an adapter has condition 1 and writes no record of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fenwick/miniport.h"
#include "fenwick/node_list.h"
#include "fenwick/physical_adapter.h"
#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

class CTrap;
class CMiniportList;
class CWin32NetAdapterList;

using PHYSADAPTERNODE = ListNode<CPhysicalAdapter>;

class CLogicalAdapter : public CAdapter {
 public:
  CLogicalAdapter() = default;

  // 0: listed; 2: dropped (no miniport); anything else fails the build.
  std::uint32_t Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                     const MIB_IPADDRTABLE* addresses);
  // Rewrites the adapter's records and conditions: so far the refresh of each of its ports.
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
  // 2 not a team, 4 a team.
  std::uint8_t TeamType() const { return team_type_; }

  DWORD Type() const { return row_.dwType; }
  DWORD InterfaceIndex() const { return row_.dwIndex; }
  const BYTE* MacAddress() const { return row_.bPhysAddr; }
  DWORD MacLength() const { return row_.dwPhysAddrLen; }
  std::uint8_t Condition() const { return 1; }

  // From the miniport: the VLAN id (0: not a VLAN interface), the team id (-1: not a team), the
  // miniport flags, and the VLAN connection name (ANSI).
  std::int32_t VlanId() const { return vlan_id_; }
  std::int32_t TeamId() const { return team_id_; }
  std::uint32_t MiniportFlags() const { return miniport_flags_; }
  std::string VlanConnectionName() const { return vlan_connection_name_; }

  std::uint32_t logical_index = 0;
  std::uint32_t vlan_index = 0;
  std::uint32_t vlan_parent_index = 0;
  std::uint32_t vlan_logical_index = 0;
  bool sharing = false;
  std::vector<DWORD> interface_indexes;
  std::vector<std::uint8_t> vlan_indexes;

 private:
  MIB_IFROW row_{};
  std::int32_t vlan_id_ = 0;
  std::int32_t team_id_ = -1;
  std::uint32_t miniport_flags_ = 0;
  std::int32_t member_count_ = 1;
  std::uint8_t team_type_ = 1;
  std::string vlan_connection_name_;
  CTrap* conditions_ = nullptr;
  NodeList<CPhysicalAdapter> physical_;
  CLogicalAdapter* shares_ = nullptr;
};

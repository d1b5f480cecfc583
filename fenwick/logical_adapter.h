// CLogicalAdapter: one listed interface. Until the adapter records are built, an adapter keeps its
// interface row, has condition 1, initialises to 0 and writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

class CTrap;
class CMiniport;
class CMiniportList;

class CLogicalAdapter {
 public:
  CLogicalAdapter() = default;
  CLogicalAdapter(const CLogicalAdapter&) = delete;
  CLogicalAdapter& operator=(const CLogicalAdapter&) = delete;
  virtual ~CLogicalAdapter() = default;

  // 0: listed; 2: dropped; anything else fails the build.
  std::uint32_t Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                     const MIB_IPADDRTABLE* addresses);
  // Rewrites the adapter's records and conditions (nothing yet).
  void Update(bool sharing) {}
  // Builds the adapter's physical adapters (none yet).
  void BuildPhysicalAdapters() {}
  void SetMiniport(const CMiniport* miniport) {}

  DWORD Type() const { return row_.dwType; }
  DWORD InterfaceIndex() const { return row_.dwIndex; }
  const BYTE* MacAddress() const { return row_.bPhysAddr; }
  DWORD MacLength() const { return row_.dwPhysAddrLen; }
  std::uint8_t Condition() const { return 1; }

  // VLAN membership: the VlanMap VLAN id (0: not a VLAN interface), its team and connection name.
  std::uint32_t VlanId() const { return 0; }
  std::uint32_t TeamId() const { return 0; }
  std::string VlanConnectionName() const { return {}; }

  std::uint32_t logical_index = 0;
  std::uint32_t vlan_index = 0;
  std::uint32_t vlan_parent_index = 0;
  std::uint32_t vlan_logical_index = 0;
  bool sharing = false;
  std::vector<DWORD> interface_indexes;
  std::vector<std::uint8_t> vlan_indexes;

 private:
  MIB_IFROW row_{};
};

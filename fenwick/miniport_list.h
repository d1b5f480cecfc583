// CMiniportList: one initialised CMiniport per supported network-class device interface of the host,
// with the team members the teams name, for one build of the interface list. Each listed interface
// row is paired with the miniport it runs on (teams with a VLAN, teams without, plain adapters); the
// logical adapters keep copies of their miniports after the list is gone.
#pragma once

#include <cstdint>
#include <memory>

#include "fenwick/miniport.h"
#include "fenwick/node_list.h"
#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

using MINIPORTNODE = ListNode<CMiniport>;

class CMiniportList : public NodeList<CMiniport> {
 public:
  virtual ~CMiniportList() = default;

  // 0 when at least one interface was examined; 8 when none was (no network-class interface, or the
  // interface list could not be made).
  std::uint32_t Build();
  // The first miniport whose instance GUID is `guid` (without case), or null.
  CMiniport* FindByGuid(const WCHAR* guid) const;
  // A node with a new, not yet initialised miniport; null (after reporting) when memory runs out.
  std::unique_ptr<MINIPORTNODE> AllocateMiniportNode();
  // The miniport paired with interface `if_index` whose current address is `mac`; null for none.
  const CMiniport* FindByAddress(DWORD if_index, const BYTE* mac, DWORD mac_length) const;
  // Pairs an interface row with its miniport (claiming it), or null.
  CMiniport* AllocateMiniport(const MIB_IFROW& row, const MIB_IPADDRTABLE* addresses);
};

// The IPv4 addresses of interface `if_index` in the IP address table, in table order, into `out` (one
// element per table row): 0 when the first is not 0, else 2.
DWORD GetInterfaceAddresses(DWORD if_index, std::uint32_t* out, const MIB_IPADDRTABLE* addresses);

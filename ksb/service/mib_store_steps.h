// The MIB-store operations of the bridge service's start, passes and refresh: the extension-agent
// registration, the store's key tree, the trap store and the mirror table in refresh order.
#pragma once

#include "ksb/mirror/agentx_requests.h"
#include "ksb/store/extension_agents.h"
#include "ksb/store/mib_store_tree.h"
#include "ksb/store/trap_records.h"
#include "ksb/transport/axchannel.h"
#include "ksb/transport/axtransport_snmp.h"

// One mirror operation of the refresh: 0, or the status of its last request.
using MirrorOperation = DWORD (*)();
// The mirror operations in refresh order: the thirteen group headers, then the group mirrors.
struct MirrorTable {
  const MirrorOperation* operations;
  std::size_t count;
};
MirrorTable RefreshMirrors();

// The bridge the mirror operations ask, and the poll interval the headers report; set before each
// refresh (null: every operation fails with 257).
void SetMirrorContext(AgentxRequester* requester, DWORD poll_interval);

// The transport as a requester.
class TransportRequester : public AgentxRequester {
 public:
  explicit TransportRequester(AXTRANSPORT_SNMP* transport) : transport_(transport) {}
  DWORD Request(BYTE* pdu, BYTE* reply) override { return transport_->Request(pdu, reply); }

 private:
  AXTRANSPORT_SNMP* transport_;
};

// Runs the refresh table until an operation fails by the transport. True when every operation ran.
bool RunRefresh();

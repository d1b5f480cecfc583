// The remote-management-board mirrors: the processor's board group tornel.9.2 into the records of
// common/records/remote_board.h: "Controller" (written in place), the board's event log, NIC
// configuration and statistics, IPv6 address, DHCP, SLAAC and route tables (a failed walk leaves the
// key as it is), and "Ipv6Gateway" (deleted, then written; empty when unanswered). A transport failure
// writes nothing. Each returns the status of its last request.
#pragma once

#include "ksb/mirror/agentx_requests.h"

DWORD MirrorRsController(AgentxRequester& requester);
DWORD MirrorRsEventLogTable(AgentxRequester& requester);
DWORD MirrorRsNicConfigTable(AgentxRequester& requester);
DWORD MirrorRsNicStatsTable(AgentxRequester& requester);
DWORD MirrorRsIpv6Gateway(AgentxRequester& requester);
DWORD MirrorRsIpv6AddressTable(AgentxRequester& requester);
DWORD MirrorRsIpv6DhcpTable(AgentxRequester& requester);
DWORD MirrorRsIpv6SlaacTable(AgentxRequester& requester);
DWORD MirrorRsIpv6RouteTable(AgentxRequester& requester);

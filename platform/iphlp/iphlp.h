// IP Helper: the interface, address and route tables of the simulated host, its adapter list and the
// IP interface change notification.
//
// The host's interfaces come from the machine description's "network" section; their link state
// (administrative and operational) can be changed at run time with SetInterfaceLinkState, and an
// interface can be removed and added back with SetInterfacePresent; both keep their state in a small
// file under the host root so that every process of the host sees the same state. The interfaces'
// traffic counters and the host's IP statistics are the section's figures (statistics.h).
//
// Every table call can be made to fail for the whole host: `winhost net fail CALL CODE`
// (SetIpHelperFailure), until `winhost net fail heal`.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/ndis/ntddndis.h"
#include "platform/winsock/socket_address.h"

constexpr DWORD MAX_INTERFACE_NAME_LEN = 256;
constexpr DWORD MAXLEN_PHYSADDR = 8;
constexpr DWORD MAXLEN_IFDESCR = 256;
constexpr DWORD MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr DWORD ANY_SIZE = 1;

// Interface types (IANA ifType).
constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_TUNNEL = 131;

// dwAdminStatus.
constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
constexpr DWORD MIB_IF_ADMIN_STATUS_DOWN = 2;
constexpr DWORD MIB_IF_ADMIN_STATUS_TESTING = 3;

// dwOperStatus of MIB_IFROW.
constexpr DWORD IF_OPER_STATUS_NON_OPERATIONAL = 0;
constexpr DWORD IF_OPER_STATUS_UNREACHABLE = 1;
constexpr DWORD IF_OPER_STATUS_DISCONNECTED = 2;
constexpr DWORD IF_OPER_STATUS_CONNECTING = 3;
constexpr DWORD IF_OPER_STATUS_CONNECTED = 4;
constexpr DWORD IF_OPER_STATUS_OPERATIONAL = 5;

struct MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
};
using PMIB_IFROW = MIB_IFROW*;

struct MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[ANY_SIZE];
};
using PMIB_IFTABLE = MIB_IFTABLE*;

// IPv4 addresses are in network byte order, as on the wire.
struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  WORD unused1;
  WORD wType;
};
using PMIB_IPADDRROW = MIB_IPADDRROW*;

constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[ANY_SIZE];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

// dwForwardType and dwForwardProto.
constexpr DWORD MIB_IPROUTE_TYPE_OTHER = 1;
constexpr DWORD MIB_IPROUTE_TYPE_INVALID = 2;
constexpr DWORD MIB_IPROUTE_TYPE_DIRECT = 3;
constexpr DWORD MIB_IPROUTE_TYPE_INDIRECT = 4;
constexpr DWORD MIB_IPPROTO_LOCAL = 2;
constexpr DWORD MIB_IPPROTO_NETMGMT = 3;

struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};
using PMIB_IPFORWARDROW = MIB_IPFORWARDROW*;

struct MIB_IPFORWARDTABLE {
  DWORD dwNumEntries;
  MIB_IPFORWARDROW table[ANY_SIZE];
};
using PMIB_IPFORWARDTABLE = MIB_IPFORWARDTABLE*;

// dwForwarding of MIB_IPSTATS.
constexpr DWORD MIB_IP_FORWARDING = 1;
constexpr DWORD MIB_IP_NOT_FORWARDING = 2;

struct MIB_IPSTATS {
  DWORD dwForwarding;
  DWORD dwDefaultTTL;
  DWORD dwInReceives;
  DWORD dwInHdrErrors;
  DWORD dwInAddrErrors;
  DWORD dwForwDatagrams;
  DWORD dwInUnknownProtos;
  DWORD dwInDiscards;
  DWORD dwInDelivers;
  DWORD dwOutRequests;
  DWORD dwRoutingDiscards;
  DWORD dwOutDiscards;
  DWORD dwOutNoRoutes;
  DWORD dwReasmTimeout;
  DWORD dwReasmReqds;
  DWORD dwReasmOks;
  DWORD dwReasmFails;
  DWORD dwFragOks;
  DWORD dwFragFails;
  DWORD dwFragCreates;
  DWORD dwNumIf;
  DWORD dwNumAddr;
  DWORD dwNumRoutes;
};
using PMIB_IPSTATS = MIB_IPSTATS*;

struct SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
  ULONG Length;
  DWORD Flags;
  IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
  BYTE OnLinkPrefixLength;
};
using PIP_ADAPTER_UNICAST_ADDRESS = IP_ADAPTER_UNICAST_ADDRESS*;

struct IP_ADAPTER_GATEWAY_ADDRESS {
  ULONG Length;
  DWORD Reserved;
  IP_ADAPTER_GATEWAY_ADDRESS* Next;
  SOCKET_ADDRESS Address;
};
using PIP_ADAPTER_GATEWAY_ADDRESS = IP_ADAPTER_GATEWAY_ADDRESS*;

// OperStatus of the adapter list (IF_OPER_STATUS of the newer interface API).
constexpr DWORD IfOperStatusUp = 1;
constexpr DWORD IfOperStatusDown = 2;
constexpr DWORD IfOperStatusTesting = 3;

struct IP_ADAPTER_ADDRESSES {
  ULONG Length;
  DWORD IfIndex;
  IP_ADAPTER_ADDRESSES* Next;
  CHAR* AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  WCHAR* DnsSuffix;
  WCHAR* Description;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  DWORD IfType;
  DWORD OperStatus;
  DWORD Ipv6IfIndex;
  ULONG64 TransmitLinkSpeed;
  ULONG64 ReceiveLinkSpeed;
  PIP_ADAPTER_GATEWAY_ADDRESS FirstGatewayAddress;
};
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

// GetAdaptersAddresses flags.
constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x0001;
constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x0002;
constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x0004;
constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x0008;
constexpr ULONG GAA_FLAG_INCLUDE_GATEWAYS = 0x0080;
constexpr ULONG GAA_FLAG_INCLUDE_ALL_INTERFACES = 0x0100;

// The newer interface table (GetIfTable2): the fields that the callers read.
constexpr DWORD IF_MAX_STRING_SIZE = 256;
constexpr DWORD IF_MAX_PHYS_ADDRESS_LENGTH = 32;

struct MIB_IF_ROW2 {
  ULONG64 InterfaceLuid;
  DWORD InterfaceIndex;
  GUID InterfaceGuid;
  WCHAR Alias[IF_MAX_STRING_SIZE + 1];  // the connection name the user sees
  WCHAR Description[IF_MAX_STRING_SIZE + 1];
  ULONG PhysicalAddressLength;
  BYTE PhysicalAddress[IF_MAX_PHYS_ADDRESS_LENGTH];
  BYTE PermanentPhysicalAddress[IF_MAX_PHYS_ADDRESS_LENGTH];
  ULONG Mtu;
  DWORD Type;
  struct {
    BOOLEAN HardwareInterface;
    BOOLEAN FilterInterface;
    BOOLEAN ConnectorPresent;
    BOOLEAN NotAuthenticated;
    BOOLEAN NotMediaConnected;
    BOOLEAN Paused;
    BOOLEAN LowPower;
    BOOLEAN EndPointInterface;
  } InterfaceAndOperStatusFlags;
  DWORD OperStatus;  // IfOperStatusUp, IfOperStatusDown, ...
  DWORD AdminStatus;
  DWORD MediaConnectState;    // MediaConnectStateConnected, ... (ntddndis.h)
  ULONG64 TransmitLinkSpeed;  // bit/s
  ULONG64 ReceiveLinkSpeed;
};
using PMIB_IF_ROW2 = MIB_IF_ROW2*;

struct MIB_IF_TABLE2 {
  ULONG NumEntries;
  MIB_IF_ROW2 Table[ANY_SIZE];
};
using PMIB_IF_TABLE2 = MIB_IF_TABLE2*;

// The IP interface change notification.
enum MIB_NOTIFICATION_TYPE {
  MibParameterNotification = 0,
  MibAddInstance = 1,
  MibDeleteInstance = 2,
  MibInitialNotification = 3,
};

// The part of an IP interface row that the notification fills in.
struct MIB_IPINTERFACE_ROW {
  ADDRESS_FAMILY Family;
  ULONG64 InterfaceLuid;
  DWORD InterfaceIndex;
  ULONG NlMtu;
  BOOLEAN Connected;
};
using PMIB_IPINTERFACE_ROW = MIB_IPINTERFACE_ROW*;

using NETIO_STATUS = DWORD;
using PIPINTERFACE_CHANGE_CALLBACK = void (*)(PVOID caller_context, PMIB_IPINTERFACE_ROW row,
                                              MIB_NOTIFICATION_TYPE notification_type);

// The tables: the first call with too small a buffer (or a null one) reports the size needed in
// *size and ERROR_INSUFFICIENT_BUFFER.
DWORD GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order);
DWORD GetIfEntry(PMIB_IFROW row);  // by row->dwIndex; ERROR_INVALID_DATA for an unknown index
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order);
// The IPv4 statistics; the table sizes count the interfaces, addresses and routes present now.
DWORD GetIpStatistics(PMIB_IPSTATS statistics);
// Every present interface in the description's order, in a block that FreeMibTable releases. The
// connector flag is the interface's "connector_present" (default: set for Ethernet); the transmit
// speed is its NDIS link speed (else "speed") while it is up, else 0.
DWORD GetIfTable2(PMIB_IF_TABLE2* table);
void FreeMibTable(PVOID memory);

// The adapter list, one contiguous block; too small a buffer gives ERROR_BUFFER_OVERFLOW with the
// size needed. Family AF_UNSPEC, AF_INET or AF_INET6; ERROR_NO_DATA when no adapter qualifies.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                           PULONG size);

// Calls `callback` on a thread of the notification service whenever an interface of the family
// (AF_INET, AF_INET6 or AF_UNSPEC) changes its link state, in this process or another of the host.
// CancelMibChangeNotify2 waits for a running callback, so it must not be called from one.
NETIO_STATUS NotifyIpInterfaceChange(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback,
                                     PVOID caller_context, BOOLEAN initial_notification,
                                     HANDLE* notification_handle);
NETIO_STATUS CancelMibChangeNotify2(HANDLE notification_handle);

namespace winhost {

// Sets the link state of interface `index` for the whole host: administratively up or down, and
// (for an administratively up interface) operationally up or down. ERROR_NOT_FOUND for an index the
// machine description does not have.
DWORD SetInterfaceLinkState(DWORD index, bool admin_up, bool oper_up);

// Takes interface `index` out of the host (false: every table and the adapter list leave it out, as
// when its device is removed) or puts it back (true), for every process of the host. Kept in the same
// file as the link state. ERROR_NOT_FOUND for an index the machine description does not have.
DWORD SetInterfacePresent(DWORD index, bool present);

// Makes an IP Helper call (GetIfTable, GetIfTable2, GetIfEntry, GetIpAddrTable, GetIpForwardTable,
// GetIpStatistics, GetAdaptersAddresses) fail with `code` in every process of the host; code 0 makes it work
// again. ERROR_INVALID_PARAMETER for a call of another name, ERROR_CANTWRITE when the state can't be stored.
DWORD SetIpHelperFailure(const std::string& call, DWORD code);
// Every call works again.
DWORD HealIpHelper();

}  // namespace winhost

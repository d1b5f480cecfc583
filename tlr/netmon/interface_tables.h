// The IP Helper table readers of the network views: each asks for the size first, reads the table
// into a heap block of its own and gives it to the caller, or null on any failure.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/iphlp/iphlp.h"

struct IpHelperFree {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using IpHelperPtr = std::unique_ptr<T, IpHelperFree>;

// SNMP ifOperStatus of a row, written into its dwOperStatus (and returned): administratively down 6,
// testing 3; otherwise connected or operational 1, non-operational to connecting 2, anything else 4.
DWORD InterfaceStatus(MIB_IFROW* row);

// GetIfTable sorted by index, every row passed through InterfaceStatus.
IpHelperPtr<MIB_IFTABLE> GetInterfaceTable();
// GetIfTable as the system keeps it (unsorted), the rows as they are.
IpHelperPtr<MIB_IFTABLE> GetRawInterfaceTable();
// GetIpAddrTable, sorted.
IpHelperPtr<MIB_IPADDRTABLE> GetIpAddressTable();
// GetIpForwardTable, unsorted.
IpHelperPtr<MIB_IPFORWARDTABLE> GetIpRouteTable();
// GetAdaptersAddresses for both families, all interfaces, without multicast and anycast addresses.
IpHelperPtr<IP_ADAPTER_ADDRESSES> GetAdapterAddresses();

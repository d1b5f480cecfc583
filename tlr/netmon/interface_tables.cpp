/*
 * Reads IP Helper tables into heap blocks that the returned pointers own. ReadTable does the
 * common work for the counted tables: ask for the size, allocate, read, and repeat if the table
 * has grown meanwhile. GetAdapterAddresses follows the same steps for a linked list.
 * GetInterfaceTable alone rewrites its rows, through InterfaceStatus, so its operational status
 * must not be compared with that of the raw table.
 */
#include "tlr/netmon/interface_tables.h"

#include <cstddef>

namespace {

// A table can grow between the size query and the read; the size is asked again a few times.
constexpr int kTableReadTries = 3;

// Reads a table whose size query reports ERROR_INSUFFICIENT_BUFFER; `read` is the IP Helper call with
// its ordering bound. Checks that the count the call reports fits in the bytes it filled.
template <typename Table, typename Row, typename Read>
IpHelperPtr<Table> ReadTable(Read read) {
  ULONG size = 0;
  // Any other answer to the size query, even success, ends in null, so callers can't tell an empty
  // table from a failure.
  if (read(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) return nullptr;
  for (int attempt = 0; attempt < kTableReadTries; ++attempt) {
    // Room for the part before the rows is required, or the subtraction below would wrap.
    if (size < offsetof(Table, table)) return nullptr;
    IpHelperPtr<Table> table(static_cast<Table*>(std::calloc(1, size)));
    if (!table) return nullptr;
    // The read may change size, so the allocated size is kept apart for the count check.
    const ULONG room = size;
    const DWORD status = read(table.get(), &size);
    // The block is freed here, and the next round allocates the size this call reported.
    if (status == ERROR_INSUFFICIENT_BUFFER) continue;
    if (status != NO_ERROR) return nullptr;
    // With 24-byte address rows after a 4-byte count, a block of 100 bytes fits (100 - 4) / 24 = 4
    // rows.
    const std::size_t fits = (room - offsetof(Table, table)) / sizeof(Row);
    if (table->dwNumEntries > fits) return nullptr;
    return table;
  }
  return nullptr;
}

}  // namespace

// The administrative state is tested first and hides the operational one. Run this once per row:
// it overwrites its own input, so an operational row becomes 1, which a second run would read as a
// raw code and turn into 2.
DWORD InterfaceStatus(MIB_IFROW* row) {
  DWORD status;
  if (row->dwAdminStatus == MIB_IF_ADMIN_STATUS_DOWN)
    status = 6;
  else if (row->dwAdminStatus == MIB_IF_ADMIN_STATUS_TESTING)
    status = 3;
  else if (row->dwOperStatus == IF_OPER_STATUS_CONNECTED || row->dwOperStatus == IF_OPER_STATUS_OPERATIONAL)
    status = 1;
  else if (row->dwOperStatus <= IF_OPER_STATUS_CONNECTING)
    status = 2;
  else
    status = 4;
  row->dwOperStatus = status;
  return status;
}

IpHelperPtr<MIB_IFTABLE> GetInterfaceTable() {
  auto table = ReadTable<MIB_IFTABLE, MIB_IFROW>(
      [](PMIB_IFTABLE t, PULONG size) { return GetIfTable(t, size, TRUE); });
  if (table) {
    for (DWORD n = 0; n < table->dwNumEntries; ++n)
      InterfaceStatus(&table->table[n]);
  }
  return table;
}

IpHelperPtr<MIB_IFTABLE> GetRawInterfaceTable() {
  return ReadTable<MIB_IFTABLE, MIB_IFROW>(
      [](PMIB_IFTABLE t, PULONG size) { return GetIfTable(t, size, FALSE); });
}

IpHelperPtr<MIB_IPADDRTABLE> GetIpAddressTable() {
  return ReadTable<MIB_IPADDRTABLE, MIB_IPADDRROW>(
      [](PMIB_IPADDRTABLE t, PULONG size) { return GetIpAddrTable(t, size, TRUE); });
}

IpHelperPtr<MIB_IPFORWARDTABLE> GetIpRouteTable() {
  return ReadTable<MIB_IPFORWARDTABLE, MIB_IPFORWARDROW>(
      [](PMIB_IPFORWARDTABLE t, PULONG size) { return GetIpForwardTable(t, size, FALSE); });
}

IpHelperPtr<IP_ADAPTER_ADDRESSES> GetAdapterAddresses() {
  constexpr ULONG kFlags = GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
  ULONG size = 0;
  // This call reports a short buffer as ERROR_BUFFER_OVERFLOW and returns a list without a row
  // count, so ReadTable can't serve it.
  if (GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW)
    return nullptr;
  for (int attempt = 0; attempt < kTableReadTries; ++attempt) {
    if (size < sizeof(IP_ADAPTER_ADDRESSES)) return nullptr;
    // malloc's alignment suits every record of the list.
    IpHelperPtr<IP_ADAPTER_ADDRESSES> list(static_cast<IP_ADAPTER_ADDRESSES*>(std::calloc(1, size)));
    if (!list) return nullptr;
    const ULONG status = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, list.get(), &size);
    if (status == ERROR_BUFFER_OVERFLOW) continue;
    // The records point to each other inside one block, so moving the owner leaves the links valid
    // and one free releases the whole list.
    return status == NO_ERROR ? std::move(list) : nullptr;
  }
  return nullptr;
}

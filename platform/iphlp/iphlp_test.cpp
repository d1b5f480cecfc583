// IP Helper over the sample machine: table sizing, ordering, link-state changes seen by the tables
// and by change notifications, in this process and from `winhost net link` in another.
#include "platform/iphlp/iphlp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"

namespace {

std::vector<BYTE> ReadIfTable(BOOL order) {
  ULONG size = 0;
  EXPECT_EQ(GetIfTable(nullptr, &size, order), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(size);
  ULONG short_size = size - 1;
  EXPECT_EQ(GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &short_size, order),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(short_size, size);
  EXPECT_EQ(GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &size, order), NO_ERROR);
  return buffer;
}

const MIB_IFTABLE* AsIfTable(const std::vector<BYTE>& buffer) {
  return reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
}

MIB_IFROW Entry(DWORD index) {
  MIB_IFROW row{};
  row.dwIndex = index;
  EXPECT_EQ(GetIfEntry(&row), NO_ERROR);
  return row;
}

TEST(IpHelperTest, InterfaceTableOfTheSampleMachine) {
  winhost::testing::TempHostRoot root;
  const auto buffer = ReadIfTable(TRUE);
  const MIB_IFTABLE* table = AsIfTable(buffer);
  // Loopback, the two 10GbE ports, the bridge over the two 1GbE ports, and a WAN miniport.
  ASSERT_EQ(table->dwNumEntries, 7u);
  const MIB_IFROW* rows = table->table;  // dwNumEntries rows, declared as one
  EXPECT_EQ(rows[0].dwIndex, 1u);
  EXPECT_EQ(rows[0].dwType, IF_TYPE_SOFTWARE_LOOPBACK);
  EXPECT_EQ(rows[0].dwPhysAddrLen, 0u);
  const MIB_IFROW& port = rows[1];
  EXPECT_EQ(port.dwIndex, 11u);
  EXPECT_EQ(port.dwPhysAddrLen, 6u);
  EXPECT_EQ(port.bPhysAddr[0], 0x3C);
  EXPECT_EQ(port.bPhysAddr[5], 0xB0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(port.bDescr), port.dwDescrLen),
            "Dual Port 10GbE SFP+ Server Adapter");
  EXPECT_EQ(port.dwAdminStatus, MIB_IF_ADMIN_STATUS_UP);
  EXPECT_EQ(port.dwOperStatus, IF_OPER_STATUS_OPERATIONAL);
  EXPECT_EQ(std::u16string(port.wszName), u"ethernet_32768");

  MIB_IFROW unknown{};
  unknown.dwIndex = 99;
  EXPECT_EQ(GetIfEntry(&unknown), ERROR_INVALID_DATA);
  EXPECT_EQ(GetIfEntry(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetIfTable(nullptr, nullptr, TRUE), ERROR_INVALID_PARAMETER);
}

TEST(IpHelperTest, AddressAndRouteTables) {
  winhost::testing::TempHostRoot root;
  ULONG size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> addresses(size);
  auto* address_table = reinterpret_cast<PMIB_IPADDRTABLE>(addresses.data());
  ASSERT_EQ(GetIpAddrTable(address_table, &size, TRUE), NO_ERROR);
  ASSERT_EQ(address_table->dwNumEntries, 4u);
  // Sorted by address: 10.20.30.17, 10.20.31.17, 10.20.40.17 (the bridge), 127.0.0.1; bytes in
  // network order.
  const BYTE first[4] = {10, 20, 30, 17};
  const MIB_IPADDRROW* address_rows = address_table->table;
  EXPECT_EQ(std::memcmp(&address_rows[0].dwAddr, first, 4), 0);
  EXPECT_EQ(address_rows[0].dwIndex, 11u);
  EXPECT_EQ(address_rows[2].dwIndex, 13u);
  EXPECT_EQ(address_rows[3].dwIndex, 1u);

  size = 0;
  ASSERT_EQ(GetIpForwardTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> routes(size);
  auto* route_table = reinterpret_cast<PMIB_IPFORWARDTABLE>(routes.data());
  ASSERT_EQ(GetIpForwardTable(route_table, &size, FALSE), NO_ERROR);
  ASSERT_EQ(route_table->dwNumEntries, 4u);
  EXPECT_EQ(route_table->table[0].dwForwardDest, 0u);
  EXPECT_EQ(route_table->table[0].dwForwardIfIndex, 11u);
  EXPECT_EQ(route_table->table[0].dwForwardType, MIB_IPROUTE_TYPE_INDIRECT);
}

TEST(IpHelperTest, AdapterListSizingAndFamilies) {
  winhost::testing::TempHostRoot root;
  const ULONG flags = GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
  struct Case {
    ULONG family;
    int addresses_per_port;
  };
  for (const Case& c : {Case{AF_UNSPEC, 2}, Case{AF_INET, 1}, Case{AF_INET6, 1}}) {
    SCOPED_TRACE(c.family);
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    ULONG short_size = size - 1;
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, list, &short_size), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, list, &size), NO_ERROR);
    std::vector<DWORD> indexes;
    for (auto* a = list; a != nullptr; a = a->Next) {
      // The bridge's member ports and the WAN miniport carry no address of their own.
      if (a->FirstUnicastAddress == nullptr) continue;
      indexes.push_back(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
      int count = 0;
      for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        ASSERT_NE(u->Address.lpSockaddr, nullptr);
        EXPECT_EQ(u->Address.lpSockaddr->sa_family,
                  u->Address.iSockaddrLength == sizeof(SOCKADDR_IN) ? AF_INET : AF_INET6);
        ++count;
      }
      EXPECT_EQ(count, c.addresses_per_port);
    }
    EXPECT_EQ(indexes, (std::vector<DWORD>{1, 11, 12, 13}));
    EXPECT_EQ(std::u16string(list->Next->FriendlyName), u"Ethernet 1");
    EXPECT_EQ(std::string(list->Next->AdapterName), "{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}");
  }
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(7, flags, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST(IpHelperTest, LinkStateChangesTablesAndNotifies) {
  winhost::testing::TempHostRoot root;
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<DWORD, bool>> rows;
  } seen;
  auto callback = [](PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE type) {
    auto* s = static_cast<Seen*>(context);
    if (row == nullptr || type != MibParameterNotification) return;
    std::lock_guard lock(s->mutex);
    s->rows.emplace_back(row->InterfaceIndex, row->Connected != 0);
    s->changed.notify_all();
  };
  HANDLE handle = nullptr;
  ASSERT_EQ(NotifyIpInterfaceChange(AF_INET, callback, &seen, FALSE, &handle), NO_ERROR);
  auto wait_for = [&](std::size_t n) {
    std::unique_lock lock(seen.mutex);
    seen.changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.rows.size() >= n; });
    return seen.rows;
  };

  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  EXPECT_EQ(Entry(12).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);
  EXPECT_EQ(Entry(12).dwAdminStatus, MIB_IF_ADMIN_STATUS_UP);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_OPERATIONAL);
  EXPECT_EQ(wait_for(1), (std::vector<std::pair<DWORD, bool>>{{12, false}}));

  // Another process of the host changes port 11: `winhost net link`.
  const std::string command = winhost::testing::BinaryPath("winhost") + " net link 11 admin-down";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Entry(11).dwAdminStatus, MIB_IF_ADMIN_STATUS_DOWN);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);
  EXPECT_EQ(wait_for(2), (std::vector<std::pair<DWORD, bool>>{{12, false}, {11, false}}));

  ASSERT_EQ(CancelMibChangeNotify2(handle), NO_ERROR);
  EXPECT_EQ(CancelMibChangeNotify2(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(winhost::SetInterfaceLinkState(77, true, true), ERROR_NOT_FOUND);
  const std::string bad = winhost::testing::BinaryPath("winhost") + " net link 77 up 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

// `winhost net remove` takes an interface out of every table of every process of the host, keeping the
// others' link state; `winhost net add` puts it back as it was.
TEST(IpHelperTest, RemovedInterfaceLeavesEveryTableUntilAdded) {
  winhost::testing::TempHostRoot root;
  auto if_indexes = [] {
    const auto buffer = ReadIfTable(TRUE);
    const MIB_IFTABLE* table = AsIfTable(buffer);
    std::vector<DWORD> indexes;
    for (DWORD n = 0; n < table->dwNumEntries; ++n)
      indexes.push_back(table->table[n].dwIndex);
    return indexes;
  };
  auto address_indexes = [] {
    ULONG size = 0;
    EXPECT_EQ(GetIpAddrTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(size);
    auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
    EXPECT_EQ(GetIpAddrTable(table, &size, FALSE), NO_ERROR);
    std::vector<DWORD> indexes;
    for (DWORD n = 0; n < table->dwNumEntries; ++n)
      indexes.push_back(table->table[n].dwIndex);
    return indexes;
  };
  auto adapter_indexes = [] {
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr, nullptr, &size),
              ERROR_BUFFER_OVERFLOW);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr, list, &size), NO_ERROR);
    std::vector<DWORD> indexes;
    for (auto* a = list; a != nullptr; a = a->Next)
      indexes.push_back(a->IfIndex);
    return indexes;
  };

  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  const std::string winhost_tool = winhost::testing::BinaryPath("winhost");
  ASSERT_EQ(std::system((winhost_tool + " net remove 12").c_str()), 0);
  EXPECT_EQ(if_indexes(), (std::vector<DWORD>{1, 11, 13, 14, 15, 16}));
  EXPECT_EQ(address_indexes(), (std::vector<DWORD>{1, 11, 13}));
  EXPECT_EQ(adapter_indexes(), (std::vector<DWORD>{1, 11, 13, 14, 15, 16}));
  MIB_IFROW gone{};
  gone.dwIndex = 12;
  EXPECT_EQ(GetIfEntry(&gone), ERROR_INVALID_DATA);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL) << "the other entries stay";

  ASSERT_EQ(std::system((winhost_tool + " net add 12").c_str()), 0);
  EXPECT_EQ(if_indexes(), (std::vector<DWORD>{1, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Entry(12).dwOperStatus, IF_OPER_STATUS_OPERATIONAL);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);

  EXPECT_EQ(winhost::SetInterfacePresent(77, false), ERROR_NOT_FOUND);
  EXPECT_NE(std::system((winhost_tool + " net remove 77 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((winhost_tool + " net add x 2>/dev/null").c_str()), 0);
}

TEST(IpHelperTest, CancelFromTheCallbackEndsTheSubscription) {
  winhost::testing::TempHostRoot root;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    HANDLE handle = nullptr;
    int calls = 0;
    NETIO_STATUS cancel = ERROR_GEN_FAILURE;
  } state;
  auto callback = [](PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE) {
    auto* s = static_cast<State*>(context);
    std::lock_guard lock(s->mutex);
    if (++s->calls == 1) s->cancel = CancelMibChangeNotify2(s->handle);
    s->changed.notify_all();
  };
  {
    std::lock_guard lock(state.mutex);  // the callback can't run before the handle is known
    ASSERT_EQ(NotifyIpInterfaceChange(AF_INET, callback, &state, FALSE, &state.handle), NO_ERROR);
  }
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  std::unique_lock lock(state.mutex);
  ASSERT_TRUE(state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return state.calls > 0; }));
  EXPECT_EQ(state.cancel, NO_ERROR);
  lock.unlock();
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  lock.lock();
  EXPECT_EQ(state.calls, 1);
  EXPECT_EQ(CancelMibChangeNotify2(state.handle), ERROR_INVALID_HANDLE);
}

}  // namespace

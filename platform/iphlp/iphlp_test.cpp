// IP Helper over the sample machine: table sizing, ordering, link-state changes seen by the tables
// and by change notifications, in this process and from `winhost net link` in another.
#include "platform/iphlp/iphlp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"

namespace {

// Fetches the whole interface table by the usual two calls and returns the raw bytes, checking the
// size rules on the way: a null buffer and a buffer one byte short must both be refused. It uses
// EXPECT and not ASSERT because a fatal assertion can only stand in a function that returns void.
std::vector<BYTE> ReadIfTable(BOOL order) {
  ULONG size = 0;
  EXPECT_EQ(GetIfTable(nullptr, &size, order), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(size);
  ULONG short_size = size - 1;
  EXPECT_EQ(GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &short_size, order),
            ERROR_INSUFFICIENT_BUFFER);
  // The refused call must have overwritten the caller's size with the full size needed, so a
  // caller can allocate and retry from this value alone.
  EXPECT_EQ(short_size, size);
  EXPECT_EQ(GetIfTable(reinterpret_cast<PMIB_IFTABLE>(buffer.data()), &size, order), NO_ERROR);
  return buffer;
}

// The result points into the buffer and owns nothing, so callers keep the vector in a named
// variable for as long as they read the table.
const MIB_IFTABLE* AsIfTable(const std::vector<BYTE>& buffer) {
  return reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
}

// Looks up one row by index. GetIfEntry reads only dwIndex as its key, so the rest starts at zero;
// a failed lookup marks the test as failed but still returns the row.
MIB_IFROW Entry(DWORD index) {
  MIB_IFROW row{};
  row.dwIndex = index;
  EXPECT_EQ(GetIfEntry(&row), NO_ERROR);
  return row;
}

// The parameter notifications of one subscription for AF_INET: interface index and connected.
class LinkChanges {
 public:
  using Seen = std::vector<std::pair<DWORD, bool>>;
  // Registers this object as the callback context, so its address must stay fixed until the
  // subscription is cancelled. No initial notification is requested, so the list starts empty and
  // holds changes only.
  LinkChanges() { EXPECT_EQ(NotifyIpInterfaceChange(AF_INET, &Record, this, FALSE, &handle_), NO_ERROR); }
  ~LinkChanges() {
    // Cancelling waits for a callback that is still running, so none can touch the mutex or the
    // list once the members are destroyed.
    if (handle_ != nullptr) CancelMibChangeNotify2(handle_);
  }
  // What came, once at least n notifications did (or after a minute).
  Seen WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The count is cumulative, since rows_ is never cleared: after one change has been waited for,
    // the next one needs n = 2. On a timeout the list is returned as it is, and the caller's
    // comparison fails.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return rows_.size() >= n; });
    return rows_;
  }
  HANDLE handle() const { return handle_; }
  // Gives up the handle after a test has cancelled it itself, so that the destructor does not
  // cancel a second time.
  void Forget() { handle_ = nullptr; }

 private:
  // Runs on a thread of the notification service, hence the static function with the object passed
  // as context and the lock around the list.
  static void Record(PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE type) {
    auto* self = static_cast<LinkChanges*>(context);
    // The row is tested before it is read, and additions, deletions and initial notifications are
    // dropped, so the expected lists hold link changes alone.
    if (row == nullptr || type != MibParameterNotification) return;
    std::lock_guard lock(self->mutex_);
    self->rows_.emplace_back(row->InterfaceIndex, row->Connected != 0);
    self->changed_.notify_all();
  }

  // Guards rows_, which the service's thread fills while the test's thread waits.
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen rows_;
  HANDLE handle_ = nullptr;
};

TEST(IpHelperTest, InterfaceTableOfTheSampleMachine) {
  winhost::testing::TempHostRoot root;
  const auto buffer = ReadIfTable(TRUE);
  const MIB_IFTABLE* table = AsIfTable(buffer);
  // Loopback, the two 10GbE ports, the bridge over two 1GbE ports, a WAN miniport, and the team of the
  // other two 1GbE ports with its two interfaces.
  ASSERT_EQ(table->dwNumEntries, 11u);
  // Taking a pointer to the first row lets the test index past the declared array length of one.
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
  EXPECT_EQ(std::u16string(port.wszName), u"\\DEVICE\\TCPIP_{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}")
      << "the TCP/IP device of the adapter";

  MIB_IFROW unknown{};
  unknown.dwIndex = 99;
  // Index 99 is not in the sample machine. A null row or a null size is a different error, a bad
  // parameter.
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
  ASSERT_EQ(address_table->dwNumEntries, 6u);
  // Sorted by address: 10.20.30.17, 10.20.31.17, 10.20.40.17 (the bridge), 10.20.50.17 and
  // 10.20.100.17 (the team), 127.0.0.1; bytes in network order.
  const BYTE first[4] = {10, 20, 30, 17};
  const MIB_IPADDRROW* address_rows = address_table->table;
  // Compares the bytes in memory, so the check holds whatever the byte order of the machine that
  // runs the test.
  EXPECT_EQ(std::memcmp(&address_rows[0].dwAddr, first, 4), 0);
  EXPECT_EQ(address_rows[0].dwIndex, 11u);
  EXPECT_EQ(address_rows[2].dwIndex, 13u);
  EXPECT_EQ(address_rows[3].dwIndex, 19u);
  EXPECT_EQ(address_rows[4].dwIndex, 20u);
  EXPECT_EQ(address_rows[5].dwIndex, 1u);

  size = 0;
  ASSERT_EQ(GetIpForwardTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> routes(size);
  auto* route_table = reinterpret_cast<PMIB_IPFORWARDTABLE>(routes.data());
  ASSERT_EQ(GetIpForwardTable(route_table, &size, FALSE), NO_ERROR);
  ASSERT_EQ(route_table->dwNumEntries, 4u);
  // Destination 0 is the default route. It leads through a gateway on port 11, which makes it
  // indirect.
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
  // Each address-carrying adapter of the sample has one IPv4 and one IPv6 address, so the
  // unspecified family must give two and either single family one.
  for (const Case& c : {Case{AF_UNSPEC, 2}, Case{AF_INET, 1}, Case{AF_INET6, 1}}) {
    SCOPED_TRACE(c.family);
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    // The list holds structures with pointers, so the buffer is made of maximally aligned elements
    // rather than bytes. The added element covers the remainder of the division: with 32-byte
    // elements, a size of 100 gives 3 + 1 = 4 elements, or 128 bytes.
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    ULONG short_size = size - 1;
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, list, &short_size), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(GetAdaptersAddresses(c.family, flags, nullptr, list, &size), NO_ERROR);
    std::vector<DWORD> indexes;
    for (auto* a = list; a != nullptr; a = a->Next) {
      // The bridge's and the team's member ports and the WAN miniport carry no address of their own.
      if (a->FirstUnicastAddress == nullptr) continue;
      // An entry whose IPv4 index is 0 is identified by its IPv6 index instead, so that one
      // expected list serves all three families.
      indexes.push_back(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
      int count = 0;
      for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        ASSERT_NE(u->Address.lpSockaddr, nullptr);
        // The length given beside the pointer must agree with the family stored in the address
        // itself: the size of SOCKADDR_IN means IPv4, any other length is taken as IPv6.
        EXPECT_EQ(u->Address.lpSockaddr->sa_family,
                  u->Address.iSockaddrLength == sizeof(SOCKADDR_IN) ? AF_INET : AF_INET6);
        ++count;
      }
      EXPECT_EQ(count, c.addresses_per_port);
    }
    EXPECT_EQ(indexes, (std::vector<DWORD>{1, 11, 12, 13, 19, 20}));
    // The second entry is port 11, right after loopback. Its adapter name is the same braced GUID
    // that ends its interface name in the older table.
    EXPECT_EQ(std::u16string(list->Next->FriendlyName), u"Ethernet 1");
    EXPECT_EQ(std::string(list->Next->AdapterName), "{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}");
  }
  ULONG size = 0;
  // An unsupported family is reported even though the buffer is null too, so the family check
  // comes before the sizing answer.
  EXPECT_EQ(GetAdaptersAddresses(7, flags, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST(IpHelperTest, LinkStateChangesTablesAndNotifies) {
  winhost::testing::TempHostRoot root;
  // Declared after the root, so it is destroyed first and the subscription ends while the host's
  // files still exist.
  LinkChanges changes;
  auto wait_for = [&](std::size_t n) { return changes.WaitFor(n); };

  // The port stays administratively up and loses only its operational state, so the two columns
  // must differ, and port 11 must not change.
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  EXPECT_EQ(Entry(12).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);
  EXPECT_EQ(Entry(12).dwAdminStatus, MIB_IF_ADMIN_STATUS_UP);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_OPERATIONAL);
  EXPECT_EQ(wait_for(1), (std::vector<std::pair<DWORD, bool>>{{12, false}}));

  // Another process of the host changes port 11: `winhost net link`.
  const std::string command = winhost::testing::BinaryPath("winhost") + " net link 11 admin-down";
  // The command runs as a separate process and shares nothing with the test but the host root, so
  // the tables and the notification here must pick the change up from the stored state.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Entry(11).dwAdminStatus, MIB_IF_ADMIN_STATUS_DOWN);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);
  // The whole history is compared, so a duplicate or stray notification that has arrived by then
  // fails the test as well.
  EXPECT_EQ(wait_for(2), (std::vector<std::pair<DWORD, bool>>{{12, false}, {11, false}}));

  // The handle is copied before Forget clears it. The first cancel must succeed and the second
  // must find the handle no longer valid.
  const HANDLE handle = changes.handle();
  changes.Forget();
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
  // Unsorted, the rows follow the interfaces, so loopback (1) comes first here, although sorting
  // by address would put it last.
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
  // Asks for all interfaces and keeps those without addresses, so the result can be compared
  // directly with the indexes of the interface table.
  auto adapter_indexes = [] {
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr, nullptr, &size),
              ERROR_BUFFER_OVERFLOW);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr, list, &size),
              NO_ERROR);
    std::vector<DWORD> indexes;
    for (auto* a = list; a != nullptr; a = a->Next)
      indexes.push_back(a->IfIndex);
    return indexes;
  };

  // Port 11 is put down before 12 is removed. Both facts live in the same file, so this shows that
  // writing one keeps the other.
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  const std::string winhost_tool = winhost::testing::BinaryPath("winhost");
  ASSERT_EQ(std::system((winhost_tool + " net remove 12").c_str()), 0);
  // Index 12 disappears, but the others keep their numbers; an interface index is not a position
  // in the table.
  EXPECT_EQ(if_indexes(), (std::vector<DWORD>{1, 11, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(address_indexes(), (std::vector<DWORD>{1, 11, 13, 19, 20}));
  EXPECT_EQ(adapter_indexes(), (std::vector<DWORD>{1, 11, 13, 14, 15, 16, 17, 18, 19, 20}));
  MIB_IFROW gone{};
  gone.dwIndex = 12;
  EXPECT_EQ(GetIfEntry(&gone), ERROR_INVALID_DATA);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL) << "the other entries stay";

  ASSERT_EQ(std::system((winhost_tool + " net add 12").c_str()), 0);
  EXPECT_EQ(if_indexes(), (std::vector<DWORD>{1, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  // Port 12 returns with the link state it had before its removal, and port 11 is still down.
  EXPECT_EQ(Entry(12).dwOperStatus, IF_OPER_STATUS_OPERATIONAL);
  EXPECT_EQ(Entry(11).dwOperStatus, IF_OPER_STATUS_NON_OPERATIONAL);

  EXPECT_EQ(winhost::SetInterfacePresent(77, false), ERROR_NOT_FOUND);
  EXPECT_NE(std::system((winhost_tool + " net remove 77 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((winhost_tool + " net add x 2>/dev/null").c_str()), 0);
}

// The team's interfaces (19, 20 over 17, 18) and the bridge (13 over 14, 15) are up while one of their
// members is present and up; their own link still counts. A notification tells of the team's change.
TEST(IpHelperTest, TeamAndBridgeInterfacesAreUpWhileAMemberIs) {
  winhost::testing::TempHostRoot root;
  auto up = [](DWORD index) { return Entry(index).dwOperStatus == IF_OPER_STATUS_OPERATIONAL; };
  LinkChanges changes;

  ASSERT_EQ(winhost::SetInterfaceLinkState(17, true, false), NO_ERROR);
  EXPECT_FALSE(up(17));
  EXPECT_TRUE(up(19) && up(20)) << "one member is up";
  ASSERT_EQ(winhost::SetInterfacePresent(18, false), NO_ERROR);
  EXPECT_FALSE(up(19) || up(20)) << "no member is up";
  EXPECT_EQ(Entry(19).dwSpeed, 0u);
  // The first change yields only 17, since 18 keeps the team up. Removing 18 then takes the last
  // member away and yields 19 and 20; 18 itself adds no link change to this list.
  EXPECT_EQ(changes.WaitFor(3), (LinkChanges::Seen{{17, false}, {19, false}, {20, false}}));
  ASSERT_EQ(winhost::SetInterfacePresent(18, true), NO_ERROR);
  // The returning member alone is enough, as 17 is still down.
  EXPECT_TRUE(up(19));
  ASSERT_EQ(winhost::SetInterfaceLinkState(19, true, false), NO_ERROR);
  EXPECT_FALSE(up(19)) << "its own link counts";
  EXPECT_TRUE(up(20));

  // Port 14 is put administratively down with the operational argument still true. The bridge
  // stays up through 15, and its fall once 15 is down too shows that 14 did not count as up.
  ASSERT_EQ(winhost::SetInterfaceLinkState(14, false, true), NO_ERROR);
  EXPECT_TRUE(up(13));
  ASSERT_EQ(winhost::SetInterfaceLinkState(15, true, false), NO_ERROR);
  EXPECT_FALSE(up(13));
  // Losing the members changes only the operational state; the bridge's administrative state stays
  // as set.
  EXPECT_EQ(Entry(13).dwAdminStatus, MIB_IF_ADMIN_STATUS_UP);
}

TEST(IpHelperTest, CancelFromTheCallbackEndsTheSubscription) {
  winhost::testing::TempHostRoot root;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    HANDLE handle = nullptr;
    int calls = 0;
    // Starts as an error, so a final NO_ERROR can only come from the cancel call inside the
    // callback.
    NETIO_STATUS cancel = ERROR_GEN_FAILURE;
  } state;
  // The lambda captures nothing, since it has to convert to a plain function pointer; the state
  // travels through the context argument.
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
  // Released during the second change because a callback needs this mutex to count itself; holding
  // it would hide a call that should not come.
  lock.unlock();
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  lock.lock();
  EXPECT_EQ(state.calls, 1);
  // The cancel made inside the callback already used up the handle.
  EXPECT_EQ(CancelMibChangeNotify2(state.handle), ERROR_INVALID_HANDLE);
}

// The section's traffic figures: each row's counters and the host's IP statistics, whose table sizes
// follow the interfaces present.
TEST(IpHelperTest, CountersAndIpStatisticsOfTheSampleMachine) {
  winhost::testing::TempHostRoot root;
  const MIB_IFROW port = Entry(11);
  // The value lies above 2147483647, so it also shows that the counter passes through the full
  // unsigned 32-bit range.
  EXPECT_EQ(port.dwInOctets, 3841276509u);
  EXPECT_EQ(port.dwInDiscards, 12u);
  EXPECT_EQ(port.dwOutNUcastPkts, 1893u);
  EXPECT_EQ(port.dwInErrors, 0u);
  EXPECT_EQ(Entry(16).dwInOctets, 0u) << "no counters: zero";

  MIB_IPSTATS statistics{};
  ASSERT_EQ(GetIpStatistics(&statistics), NO_ERROR);
  EXPECT_EQ(statistics.dwForwarding, MIB_IP_NOT_FORWARDING);
  EXPECT_EQ(statistics.dwDefaultTTL, 128u);
  EXPECT_EQ(statistics.dwInReceives, 9687402u);
  EXPECT_EQ(statistics.dwFragCreates, 44u);
  EXPECT_EQ(statistics.dwRoutingDiscards, 0u);
  // The sample's eleven interfaces (with the team's two ports and two interfaces) and six addresses.
  EXPECT_EQ(statistics.dwNumIf, 11u);
  EXPECT_EQ(statistics.dwNumAddr, 6u);
  EXPECT_EQ(statistics.dwNumRoutes, 4u);
  ASSERT_EQ(winhost::SetInterfacePresent(12, false), NO_ERROR);
  ASSERT_EQ(GetIpStatistics(&statistics), NO_ERROR);
  EXPECT_EQ(statistics.dwNumIf, 10u);
  EXPECT_EQ(statistics.dwNumAddr, 5u);
  EXPECT_EQ(GetIpStatistics(nullptr), ERROR_INVALID_PARAMETER);
}

// `winhost net fail` makes one call fail in every process of the host until it is healed.
TEST(IpHelperTest, CallsFailOnCommandUntilHealed) {
  winhost::testing::TempHostRoot root;
  const std::string tool = winhost::testing::BinaryPath("winhost");
  ASSERT_EQ(std::system((tool + " net fail GetIpStatistics 50").c_str()), 0);
  // The tool accepts the code in decimal, as above, or in hexadecimal.
  ASSERT_EQ(std::system((tool + " net fail GetIpForwardTable 0x8").c_str()), 0);
  MIB_IPSTATS statistics{};
  EXPECT_EQ(GetIpStatistics(&statistics), 50u);
  ULONG size = 0;
  // Without the failure this sizing call would answer ERROR_INSUFFICIENT_BUFFER, so the set code
  // takes precedence over the sizing answer.
  EXPECT_EQ(GetIpForwardTable(nullptr, &size, FALSE), 8u);
  EXPECT_EQ(GetIpAddrTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER) << "the others work";
  // Code 0 heals this one call, and it works from a process other than the one that set the
  // failure; GetIpForwardTable keeps failing until everything is healed.
  ASSERT_EQ(winhost::SetIpHelperFailure("GetIpStatistics", 0), NO_ERROR);
  EXPECT_EQ(GetIpStatistics(&statistics), NO_ERROR);
  EXPECT_EQ(GetIpForwardTable(nullptr, &size, FALSE), 8u);
  ASSERT_EQ(std::system((tool + " net fail heal").c_str()), 0);
  EXPECT_EQ(GetIpForwardTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);

  EXPECT_EQ(winhost::SetIpHelperFailure("GetTcpTable", 5), ERROR_INVALID_PARAMETER);
  EXPECT_NE(std::system((tool + " net fail GetTcpTable 5 2>/dev/null").c_str()), 0);
  // The call name is valid here, so it is the code that is not a number that makes the tool fail.
  EXPECT_NE(std::system((tool + " net fail GetIfTable many 2>/dev/null").c_str()), 0);
}

// A counter or statistic that is no 32-bit count, or no member of its kind, stops the process as an
// unusable description does, naming the file and the member.
TEST(IpHelperDeathTest, MalformedTrafficFiguresEndTheProcess) {
  struct Case {
    const char* network;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped brackets. The counts tried lie just
  // outside the range at both ends: -1, and 4294967296, one more than 32 bits can hold.
  const Case cases[] = {
      {R"({"interfaces": [{"index": 3, "counters": {"in_octets": -1}}]})",
       "network.json: interfaces\\[0\\].counters.in_octets: expected a count"},
      {R"({"interfaces": [{"index": 3, "counters": {"in_octets": 4294967296}}]})",
       "in_octets: expected a count"},
      {R"({"interfaces": [{"index": 3, "counters": {"octets": 1}}]})", "counters.octets: not a member"},
      {R"({"ip_statistics": {"in_receives": "many"}})", "ip_statistics.in_receives: expected a count"},
      {R"({"ip_statistics": {"forwarding": 3}})", "ip_statistics.forwarding: 1"},
      {R"({"ip_statistics": [1]})", "ip_statistics: must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    winhost::testing::TempHostWithEmptyMachine host;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the call below reads it.
    std::ofstream(host.path() + "/machine/network.json") << c.network;
    ULONG size = 0;
    // The call runs in a child process, which must exit with 78 and print the message. The
    // interface table call also reports bad IP statistics, so the section is checked as a whole
    // and not per call.
    EXPECT_EXIT(GetIfTable(nullptr, &size, TRUE), ::testing::ExitedWithCode(78), c.message);
  }
}

}  // namespace

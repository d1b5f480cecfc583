// The network monitor against the IP Helper stand-in of the sample machine (ports 11 and 12,
// loopback 1): link traps with their bindings and NIC Link records, coalesced changes of two ports,
// the admin-down case, the status mapping and the polling pass.
#include "tlr/netmon/network_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agentx/agentx.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tlr/netmon/interface_tables.h"
#include "tlr/netmon/link_trap.h"
#include "tlr/service/parameters.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

using Link = std::tuple<DWORD, WORD, std::string>;

// What the monitor did to the rest of the service.
struct Recorder {
  // The recording functions run on the monitor's worker thread as well as on a test's own thread,
  // so this mutex guards both lists.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> due;
  std::vector<Link> links;
} g_recorder;

// The collector arrives as a view, so emplace_back builds an owned string that outlives the call.
// Nothing waits on due names, hence no notify here.
void RecordDue(std::u16string_view collector) {
  std::lock_guard lock(g_recorder.mutex);
  g_recorder.due.emplace_back(collector);
}
void RecordLink(DWORD index, WORD flags, const char* description) {
  std::lock_guard lock(g_recorder.mutex);
  g_recorder.links.emplace_back(index, flags, description);
  // Wakes WaitForLinks, which checks the number of links again under the same mutex.
  g_recorder.changed.notify_all();
}
const NetworkMonitorActions kRecorder{RecordDue, RecordLink};

// Every case begins with an empty recorder: the cases of one process share it.
void ResetRecorder() {
  std::lock_guard lock(g_recorder.mutex);
  g_recorder.due.clear();
  g_recorder.links.clear();
}

// Waits until at least n links were recorded since the last ResetRecorder, so n is a running total
// and not the number of new ones. After 60 seconds it returns whatever is there, so a missing
// report fails the caller's comparison instead of hanging the run.
std::vector<Link> WaitForLinks(std::size_t n) {
  std::unique_lock lock(g_recorder.mutex);
  g_recorder.changed.wait_for(lock, std::chrono::seconds(60), [&] { return g_recorder.links.size() >= n; });
  return g_recorder.links;
}

// The AgentX session as the trap thread sees it: keeps every Notify.
class RecordingSession : public TrapSession {
 public:
  bool IsOpen() override { return true; }
  TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) override {
    std::lock_guard lock(mutex_);
    // Copies the bindings, since the test decodes them long after the trap thread's call has
    // returned.
    sent_.emplace_back(count, std::vector<BYTE>(bindings, bindings + size));
    changed_.notify_all();
    return TrapNotifyResult::kDelivered;
  }
  // Counts from the start of the fixture like WaitForLinks, and gives back a copy taken under the
  // lock.
  std::vector<std::pair<DWORD, std::vector<BYTE>>> WaitForSent(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sent_.size() >= n; });
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<DWORD, std::vector<BYTE>>> sent_;
};

std::vector<DWORD> FullOid(const BYTE* oid) {
  std::vector<DWORD> full(AxOidFullCount(oid));
  EXPECT_TRUE(AxOidExpand(oid, full));
  return full;
}

// A link trap read back: its kind (last arc of snmpTrapOID.0's value) and the Integer bindings as
// (full name, value).
struct DecodedTrap {
  DWORD kind = 0;
  std::vector<std::pair<std::vector<DWORD>, DWORD>> integers;
  std::vector<DWORD> last_name;
  std::vector<DWORD> last_value;
};

// Walks the bindings in order, each step finding the next one from the current one. The bytes must
// hold `count` complete bindings whose first value is an OID, as that value is expanded without a
// look at its type.
DecodedTrap Decode(DWORD count, const BYTE* bindings) {
  DecodedTrap trap;
  const BYTE* b = bindings;
  for (DWORD n = 0; n < count; ++n, b = AxVarBindNext(b)) {
    if (n == 0) trap.kind = FullOid(AxVarBindValue(b)).back();
    if (AxVarBindType(b) == kAxInteger) {
      DWORD value;
      // Copied bytewise, because a pointer into a byte buffer promises no alignment for a DWORD.
      std::memcpy(&value, AxVarBindValue(b), 4);
      trap.integers.emplace_back(FullOid(AxVarBindName(b)), value);
    }
    // Overwritten on every turn, so the name left after the loop is the last binding's. The value
    // below changes only for OID bindings; the two belong together only when the last binding is
    // an OID.
    trap.last_name = FullOid(AxVarBindName(b));
    if (AxVarBindType(b) == kAxObjectIdentifier) trap.last_value = FullOid(AxVarBindValue(b));
  }
  return trap;
}

// Names a cell of the MIB-2 ifTable: the column, then the interface index as the instance.
// IfColumn(8, 11) is 1.3.6.1.2.1.2.2.1.8.11, the ifOperStatus of port 11.
std::vector<DWORD> IfColumn(DWORD column, DWORD index) {
  return {1, 3, 6, 1, 2, 1, 2, 2, 1, column, index};
}

const std::string kPort1 = "Dual Port 10GbE SFP+ Server Adapter";
const std::string kPort2 = "Dual Port 10GbE SFP+ Server Adapter #2";

class NetworkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(1000);  // the 2 s settle lasts 2 ms
    ResetRecorder();
    // The parameters are process-wide and other cases here set some of them to 0, so each fixture
    // case switches on what it needs.
    g_Parameters.EnableNetworkWatcher = 1;
    g_Parameters.EnableTraps = 1;
    g_Parameters.EnableAgentX = 1;
    // In place before any test starts the monitor, so that no report reaches the real actions.
    SetNetworkMonitorActionsForTesting(&kRecorder);
    // The queue has to exist before the thread that serves it starts; TearDown goes the opposite
    // way.
    ASSERT_TRUE(TrapQueueInit());
    TrapSessionReady();
    ASSERT_TRUE(TrapThreadStart(&session_));
  }
  void TearDown() override {
    // The source of traps stops first, then the thread that sends them, then their queue. The
    // recorder is taken out only once the worker that calls it has stopped.
    NetworkMonitorStop();
    TrapThreadStop();
    TrapQueueTerm();
    SetNetworkMonitorActionsForTesting(nullptr);
    winhost::clock::UseRealClock();
  }

  winhost::testing::TempHostRoot root_;
  // Handed to the trap thread by address. Fixture members are destroyed after TearDown, so it
  // outlives that thread.
  RecordingSession session_;
};

TEST_F(NetworkMonitorTest, LinkDownAndUpSendTrapsWithStatusesAndRecords) {
  // Starting stores the present states as the baseline without reporting them; otherwise the first
  // wait below would also return links for interfaces that were already up.
  ASSERT_EQ(NetworkMonitorStart(), 1);
  // The sample's eleven interfaces (with the team's two ports and two interfaces).
  EXPECT_EQ(
      NetworkMonitorStatusMap(),
      (std::vector<std::pair<DWORD, DWORD>>{
          {1, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}}));

  // The second argument is the administrative state and the third the link, so this is an enabled
  // port that lost its link.
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  // Waiting here keeps the two changes apart. If the link came back within the settle time, the
  // worker would compare up with up and report nothing.
  EXPECT_EQ(WaitForLinks(1), (std::vector<Link>{{11, 0, kPort1}}));
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, true), NO_ERROR);
  // The list is cumulative, so the first record is expected again. Flags are 0 for down and 128
  // for up.
  EXPECT_EQ(WaitForLinks(2), (std::vector<Link>{{11, 0, kPort1}, {11, 128, kPort1}}));

  // Traps leave through the trap thread, separately from the NIC Link records, so they need a wait
  // of their own.
  const auto sent = session_.WaitForSent(2);
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<DWORD> enterprise = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 9, 4, 10};
  struct Expected {
    DWORD kind;
    DWORD oper;
  };
  const Expected expected[] = {{3, 2}, {4, 1}};  // linkDown with ifOperStatus down, then linkUp
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Five bindings: the trap's OID, three integers and the enterprise OID.
    ASSERT_EQ(sent[n].first, 5u);
    const DecodedTrap trap = Decode(sent[n].first, sent[n].second.data());
    EXPECT_EQ(trap.kind, expected[n].kind);
    using Integers = std::vector<std::pair<std::vector<DWORD>, DWORD>>;
    // The integers are ifIndex, ifAdminStatus and ifOperStatus, in that order. The admin status
    // stays 1 in both traps, since only the link changed.
    EXPECT_EQ(trap.integers,
              (Integers{{IfColumn(1, 11), 11}, {IfColumn(7, 11), 1}, {IfColumn(8, 11), expected[n].oper}}));
    // The last binding is snmpTrapEnterprise.0, with the enterprise OID as its value.
    EXPECT_EQ(trap.last_name, (std::vector<DWORD>{1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0}));
    EXPECT_EQ(trap.last_value, enterprise);
  }
  // The watcher is still running, so the list is read under the lock. Only the presence of both
  // names is checked, not how often they were recorded.
  std::lock_guard lock(g_recorder.mutex);
  EXPECT_NE(std::find(g_recorder.due.begin(), g_recorder.due.end(), u"KPZNIC"), g_recorder.due.end());
  EXPECT_NE(std::find(g_recorder.due.begin(), g_recorder.due.end(), u"MIB-2"), g_recorder.due.end());
}

TEST_F(NetworkMonitorTest, BothPortsChangingTogetherAreBothReported) {
  ASSERT_EQ(NetworkMonitorStart(), 1);
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  auto links = WaitForLinks(2);
  // The two changes may settle into one comparison or into two, so the order of the records is not
  // relied on. Tuples sort by interface index first.
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<Link>{{11, 0, kPort1}, {12, 0, kPort2}}));
  EXPECT_EQ(session_.WaitForSent(2).size(), 2u);
}

TEST_F(NetworkMonitorTest, AdminDownIsStoredWithoutTrapOrRecord) {
  ASSERT_EQ(NetworkMonitorStart(), 1);
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, false, true), NO_ERROR);
  // Port 11 going down afterwards marks the point by which port 12's change was seen.
  for (int tries = 0; tries < 6000; ++tries) {
    // An admin-down change leaves no record to wait for, so the map itself is polled, for at most
    // 6000 tries of 10 ms, about a minute.
    const auto map = NetworkMonitorStatusMap();
    if (std::find(map.begin(), map.end(), std::pair<DWORD, DWORD>{12, 6}) != map.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  // The list must hold port 11 alone; a record for port 12 would have been added to it too.
  EXPECT_EQ(WaitForLinks(1), (std::vector<Link>{{11, 0, kPort1}}));
  EXPECT_EQ(
      NetworkMonitorStatusMap(),
      (std::vector<std::pair<DWORD, DWORD>>{
          {1, 1}, {11, 2}, {12, 6}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}}));
  const auto sent = session_.WaitForSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Decode(sent[0].first, sent[0].second.data()).kind, 3u);
}

TEST(NetworkMonitorCompareTest, UnknownInterfacesThatAreUpAreReported) {
  winhost::testing::TempHostRoot root;
  ResetRecorder();
  // This case sets up no trap queue or trap thread, so traps are switched off.
  g_Parameters.EnableTraps = 0;
  SetNetworkMonitorActionsForTesting(&kRecorder);
  ASSERT_TRUE(NetworkMonitorCompare());  // nothing started: every interface is unknown
  EXPECT_EQ(WaitForLinks(11).size(), 11u);
  ASSERT_TRUE(NetworkMonitorCompare());  // nothing changed since
  // Eleven links are already there, so the wait returns at once; a second report of any interface
  // would raise the size above 11.
  EXPECT_EQ(WaitForLinks(11).size(), 11u);
  NetworkMonitorStop();  // forgets the statuses the comparisons kept
  SetNetworkMonitorActionsForTesting(nullptr);
}

TEST(NetworkMonitorStartTest, WatcherOffStartsNothing) {
  winhost::testing::TempHostRoot root;
  g_Parameters.EnableNetworkWatcher = 0;
  // A switched-off watcher still counts as a successful start step. The empty map tells it apart
  // from a real start, which would store eleven states.
  EXPECT_EQ(NetworkMonitorStart(), 1);
  EXPECT_TRUE(NetworkMonitorStatusMap().empty());
  NetworkMonitorStop();
}

// The admin status decides first: down gives 6 and testing gives 3 even though the interface is
// operational. Only with admin up does the operational status count, and a value outside the known
// ones, such as 9, gives 4.
TEST(InterfaceStatusTest, Mapping) {
  struct Case {
    DWORD admin;
    DWORD oper;
    DWORD expected;
  };
  const Case cases[] = {
      {MIB_IF_ADMIN_STATUS_DOWN, IF_OPER_STATUS_OPERATIONAL, 6},
      {MIB_IF_ADMIN_STATUS_TESTING, IF_OPER_STATUS_OPERATIONAL, 3},
      {MIB_IF_ADMIN_STATUS_UP, IF_OPER_STATUS_CONNECTED, 1},
      {MIB_IF_ADMIN_STATUS_UP, IF_OPER_STATUS_OPERATIONAL, 1},
      {MIB_IF_ADMIN_STATUS_UP, IF_OPER_STATUS_NON_OPERATIONAL, 2},
      {MIB_IF_ADMIN_STATUS_UP, IF_OPER_STATUS_CONNECTING, 2},
      {MIB_IF_ADMIN_STATUS_UP, 9, 4},
  };
  for (const Case& c : cases) {
    MIB_IFROW row{};
    row.dwAdminStatus = c.admin;
    row.dwOperStatus = c.oper;
    EXPECT_EQ(InterfaceStatus(&row), c.expected) << c.admin << "/" << c.oper;
    // InterfaceStatus also writes the result back into the row. A row that went through it no
    // longer holds the raw status, so it must not be mapped again or mixed with raw rows.
    EXPECT_EQ(row.dwOperStatus, c.expected);
  }
}

MIB_IFROW Row(const char* description, const char16_t* name, BYTE mac_last, DWORD oper) {
  // Zeroing matters: it terminates the name copied below and leaves the first five address bytes
  // 0, so rows differ only in what the caller passes.
  MIB_IFROW row{};
  row.dwDescrLen = static_cast<DWORD>(std::strlen(description));
  std::memcpy(row.bDescr, description, row.dwDescrLen);
  std::u16string_view n(name);
  std::copy(n.begin(), n.end(), row.wszName);
  row.dwPhysAddrLen = 6;
  row.bPhysAddr[5] = mac_last;
  row.dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
  row.dwOperStatus = oper;
  return row;
}

TEST(InterfacePollTest, ListComparison) {
  const MIB_IFROW a = Row("Port A", u"eth0", 1, IF_OPER_STATUS_OPERATIONAL);
  const MIB_IFROW b = Row("Port B", u"eth1", 2, IF_OPER_STATUS_OPERATIONAL);
  // Upper case on purpose, to show that the search for "tunneling" ignores case.
  const MIB_IFROW tunnel = Row("Teredo TUNNELING Pseudo-Interface", u"tun0", 0, IF_OPER_STATUS_OPERATIONAL);
  MIB_IFROW tunnel_down = tunnel;
  tunnel_down.dwOperStatus = IF_OPER_STATUS_NON_OPERATIONAL;
  MIB_IFROW a_case = Row("PORT a", u"ETH0", 1, IF_OPER_STATUS_OPERATIONAL);
  MIB_IFROW a_down = a;
  a_down.dwOperStatus = IF_OPER_STATUS_NON_OPERATIONAL;
  MIB_IFROW a_admin = a;
  a_admin.dwAdminStatus = MIB_IF_ADMIN_STATUS_DOWN;
  const MIB_IFROW a_mac = Row("Port A", u"eth0", 9, IF_OPER_STATUS_OPERATIONAL);
  struct Case {
    const char* what;
    std::vector<MIB_IFROW> previous, current;
    bool differ;
  };
  // Rows are paired by position, so the same two rows in another order count as a change, while
  // names and descriptions that differ only in letter case do not. The tunnel case changes a
  // status that would count on an ordinary row.
  const Case cases[] = {
      {"first pass", {}, {a, b}, true},
      {"same", {a, b}, {a, b}, false},
      {"letter case only", {a, b}, {a_case, b}, false},
      {"swapped places", {a, b}, {b, a}, true},
      {"operational status", {a, b}, {a_down, b}, true},
      {"admin status", {a, b}, {a_admin, b}, true},
      {"physical address", {a, b}, {a_mac, b}, true},
      {"one fewer", {a, b}, {a}, true},
      {"tunnel changes are skipped", {a, tunnel}, {a, tunnel_down}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InterfaceListsDiffer(c.previous, c.current), c.differ) << c.what;
}

TEST(InterfacePollTest, PassMakesCollectorsDueOnChangeOnly) {
  winhost::testing::TempHostRoot root;
  ResetRecorder();
  SetNetworkMonitorActionsForTesting(&kRecorder);
  auto due_count = [] {
    std::lock_guard lock(g_recorder.mutex);
    return g_recorder.due.size();
  };
  // An empty list differs in length from the eleven interfaces read, which is why the first pass
  // finds a change.
  std::vector<MIB_IFROW> previous;
  InterfacePollPass(&previous);
  EXPECT_EQ(previous.size(), 11u);
  EXPECT_EQ(due_count(), 2u) << "the first pass always finds a change";
  InterfacePollPass(&previous);
  // The first pass stored its table in `previous`, so this one compares equal tables and adds
  // nothing.
  EXPECT_EQ(due_count(), 2u);
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  InterfacePollPass(&previous);
  // Each change found adds two names, one per collector: 0, 2, 2 and now 4.
  EXPECT_EQ(due_count(), 4u);
  SetNetworkMonitorActionsForTesting(nullptr);
}

TEST(InterfaceTablesTest, ReadersGiveTheSampleTables) {
  winhost::testing::TempHostRoot root;
  auto interfaces = GetInterfaceTable();
  // Each reader's result is tested before it is dereferenced, as a failed read gives an empty
  // pointer.
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(interfaces->dwNumEntries, 11u);
  auto addresses = GetIpAddressTable();
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->dwNumEntries, 6u);
  auto routes = GetIpRouteTable();
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->dwNumEntries, 4u);
  auto adapters = GetAdapterAddresses();
  ASSERT_TRUE(adapters);
  int count = 0;
  // Adapters come as a linked list without a count, so they are counted by following Next to its
  // null end.
  for (auto* a = adapters.get(); a != nullptr; a = a->Next)
    ++count;
  EXPECT_EQ(count, 11);
}

}  // namespace

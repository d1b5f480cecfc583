// The NIC collector's host of `fenwick`: stand-ins for the library (missing export, a Win2KMain that
// returns, a broken file, one that answers at once) and the real library in this process; the trees
// deleted before the load, the waits skipped once the host has ended, one pass per request.
#include "tlr/system/nic_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/mib_store.h"
#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/nic_host.h"
#include "tlr/system/nic_tree_readers.h"
#include "tornel_config.h"

namespace {

std::optional<DWORD> Recorded(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FakeFenwick", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD value = 0;
  DWORD size = 4;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A transport that records what the session sends and answers each request with the next status.
class RecordingTransport : public AXTRANSPORT {
 public:
  DWORD Connect() override { return 0; }
  DWORD EnsureConnected() override { return 0; }
  DWORD Disconnect() override { return 0; }
  BOOL IsConnected() override { return TRUE; }
  DWORD Transact(const BYTE* request, BYTE* reply) override {
    sent.emplace_back(request, request + AgentxPduLength(request));
    const WORD status = statuses.empty() ? 0 : statuses.front();
    if (!statuses.empty()) statuses.erase(statuses.begin());
    AxPduInit(reply, kAxPduResponse);
    AxPduSetSessionId(reply, 9);
    AxPduAddPayload(reply, AxPutResponseHeader(AxPduPayload(reply), 0, status, 0));
    return 0;
  }
  DWORD Receive(BYTE*) override { return AX_TRANSPORT_TIMEOUT; }
  DWORD Send(const BYTE*) override { return 0; }
  std::vector<std::vector<BYTE>> sent;
  std::vector<WORD> statuses;
};

// The registrations the session sent: {priority, subtree in dotted form after tornel}.
std::vector<std::pair<int, std::vector<DWORD>>> Registrations(const RecordingTransport& transport) {
  std::vector<std::pair<int, std::vector<DWORD>>> found;
  for (const auto& pdu : transport.sent) {
    if (AxPduType(pdu.data()) != kAxPduRegister) continue;
    const BYTE* payload = AxPduPayload(pdu.data());
    std::array<BYTE, kAxOidMaxSize> expected{};
    // Compare against the encodings of the four subtrees.
    for (const std::vector<DWORD>& arcs :
         {std::vector<DWORD>{18, 1}, std::vector<DWORD>{18, 2, 2}, std::vector<DWORD>{18, 2, 3, 1},
          std::vector<DWORD>{18, 2, 4, 1}}) {
      std::vector<DWORD> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
      oid.insert(oid.end(), arcs.begin(), arcs.end());
      BYTE* end = AxMakeOid(expected.data(), 0, 0, oid);
      const std::size_t length = static_cast<std::size_t>(end - expected.data());
      const std::size_t room = pdu.size() - static_cast<std::size_t>(payload + 4 - pdu.data());
      if (length <= room && std::equal(expected.data(), end, payload + 4))
        found.emplace_back(payload[1], arcs);
    }
  }
  return found;
}

class NicCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(1);  // real time: the waits below are bounds, not what is tested
    ForgetNicHostForTesting();
  }
  void TearDown() override {
    unsetenv("WINHOST_LIBRARY_PATH");
    ForgetNicHostForTesting();
  }
  void UseLibraryFolder(const std::string& folder) { setenv("WINHOST_LIBRARY_PATH", folder.c_str(), 1); }
  void ExpectHostEnds(KPZNICDataCollector& collector) {
    ASSERT_EQ(WaitForSingleObject(collector.loader_thread(), 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(NicHostEnded());
    // Nobody answers: every wait is skipped.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RequestNicPass());
    collector.Collect(0, nullptr);
    EXPECT_EQ(WaitInterfaceDataReady(), 0);
    std::vector<PhysAdapter> rows;
    EXPECT_EQ(ReadPhysInterface(rows), kNicDataNotReady);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }

  winhost::testing::TempHostRoot root_;
  const std::u16string nic_store_ = std::u16string(kMibStoreKey) + u"\\KPZNIC";
};

TEST_F(NicCollectorTest, ReturningLibraryIsCalledAfterBothTreesWentAndTheHostEnds) {
  CreateKey(u"System\\qvktlr\\Old");
  CreateKey(nic_store_ + u"\\Interface\\PhysInterface");
  UseLibraryFolder(std::string(FAKE_FENWICK_DIR) + "/returns");
  KPZNICDataCollector collector;
  EXPECT_EQ(std::u16string(collector.name), u"KPZNIC");
  EXPECT_EQ(collector.group, 18);
  EXPECT_EQ(collector.revMajor, 1);
  EXPECT_EQ(collector.revMinor, 48);
  ExpectHostEnds(collector);
  EXPECT_EQ(Recorded(u"argc"), 0u);
  EXPECT_EQ(Recorded(u"argv0_null"), 1u);
  EXPECT_EQ(Recorded(u"older_tree"), 0u) << "deleted before the load";
  EXPECT_EQ(Recorded(u"nic_store"), 0u) << "deleted before the load";
  EXPECT_FALSE(KeyExists(u"System\\qvktlr"));
}

// Registration without `fenwick`: the flag 0 in the volatile tree, no waiting, an early collection,
// the four subtrees in order at priority 127 and the last failure returned.
TEST_F(NicCollectorTest, RegistrationOrderPriorityAndFailure) {
  UseLibraryFolder(std::string(FAKE_FENWICK_DIR) + "/no_export");
  KPZNICDataCollector collector;
  ASSERT_EQ(WaitForSingleObject(collector.loader_thread(), 60000), WAIT_OBJECT_0);
  RecordingTransport transport;
  AXSESSION session(&transport, nullptr, "test");
  ASSERT_EQ(session.Open(), 0u);
  transport.statuses = {0, 263, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(collector.RegisterMib(&session), 263u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "no waiting for an ended host";
  const std::vector<std::pair<int, std::vector<DWORD>>> expected = {
      {127, {18, 1}}, {127, {18, 2, 2}}, {127, {18, 2, 3, 1}}, {127, {18, 2, 4, 1}}};
  EXPECT_EQ(Registrations(transport), expected);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNicInterfaceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD ready = 7, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, kNicReadyValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&ready), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ready, 0u);
  ASSERT_EQ(std::system((winhost::testing::BinaryPath("winhost") + " reboot").c_str()), 0);
  EXPECT_FALSE(KeyExists(kNicInterfaceKey)) << "created volatile";
}

TEST_F(NicCollectorTest, LibraryWithoutTheExportEndsTheHost) {
  UseLibraryFolder(std::string(FAKE_FENWICK_DIR) + "/no_export");
  KPZNICDataCollector collector;
  ExpectHostEnds(collector);
}

TEST_F(NicCollectorTest, LibraryThatCannotBeLoadedEndsTheHost) {
  const std::filesystem::path folder = std::filesystem::path(root_.path()) / "broken";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "libfenwick.so") << "not a library\n";
  UseLibraryFolder(folder.string());
  KPZNICDataCollector collector;
  ExpectHostEnds(collector);
}

// The real library in this process: one request, one pass, and the tree that the readers take.
TEST_F(NicCollectorTest, RealFenwickAnswersACollectionWithAPass) {
  KPZNICDataCollector collector;
  collector.Collect(0, nullptr);  // a request made before `fenwick` listens stays latched
  EXPECT_FALSE(NicHostEnded());
  EXPECT_TRUE(RequestNicPass());
  EXPECT_EQ(WaitInterfaceDataReady(), 1);
  std::vector<BridgeMemberEntry> bridge;
  ReadBridgingInfo(bridge);
  ASSERT_EQ(bridge.size(), 3u);
  EXPECT_EQ(bridge[0].connectionName, "Ethernet 3");
  EXPECT_EQ(bridge[1].deviceName, "Quad Port 1GbE Server Adapter #2");
  EXPECT_EQ(bridge[2].deviceName, "MAC Bridge Miniport");
  EXPECT_EQ(bridge[2].isBridge, 1);
  std::vector<PhysAdapter> rows(1);
  EXPECT_EQ(ReadPhysInterface(rows), 0u);
  EXPECT_EQ(rows.size(), 7u) << "a PhysAdapter record per port of the sample";
  std::vector<InterfaceMap> logical(1);
  EXPECT_EQ(ReadLogInterfaceMap(logical), 0u);
  EXPECT_EQ(logical.size(), 7u) << "an InterfaceMap record per interface, but the team's second";
  std::vector<VlanMap> vlans(1);
  EXPECT_EQ(ReadVlanInterface(vlans), 0u);
  EXPECT_EQ(vlans.size(), 2u) << "the team's two interfaces";

  // Registration resets the flag and asks for the pass that sets it again: no waiting beyond that pass
  // (about 2 s, most of it the native team's WMI queries; a sanitizer build takes longer), far below the
  // 25 s of polling a registration that never asked would wait.
  RecordingTransport transport;
  AXSESSION session(&transport, nullptr, "test");
  ASSERT_EQ(session.Open(), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(collector.RegisterMib(&session), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Registrations(transport).size(), 4u);
}

// The real library under a clock five times faster than real time: with `fenwick` running, a
// registration (a session opening) takes one pass of `fenwick`, not the 15 s of polling plus 10 s of
// a `fenwick` that was never asked; measured in platform time, where the polling's steps are counted.
// A pass classifies the sample's native team for both its interfaces through WMI (a 120 ms wait per
// query), so it takes about 2 s of platform time (more in a sanitizer build, whose work the scaled clock
// multiplies too): well under 10 s, where the polling would take 25 s.
TEST_F(NicCollectorTest, RegistrationWithFenwickRunningTakesOnePassNotThePolling) {
  winhost::clock::UseScaledClock(5);
  KPZNICDataCollector collector;
  ASSERT_TRUE(RequestNicPass()) << "fenwick answers a request";
  ASSERT_EQ(WaitInterfaceDataReady(), 1);
  for (int session_open = 0; session_open < 3; ++session_open) {
    RecordingTransport transport;
    AXSESSION session(&transport, nullptr, "test");
    ASSERT_EQ(session.Open(), 0u);
    const std::uint64_t start = winhost::clock::NowMs();
    EXPECT_EQ(collector.RegisterMib(&session), 0u) << session_open;
    EXPECT_LE(winhost::clock::NowMs() - start, 10000u) << session_open;
    EXPECT_EQ(Registrations(transport).size(), 4u) << session_open;
    EXPECT_EQ(WaitInterfaceDataReady(), 1) << "the pass asked for has set the flag again";
  }
  winhost::clock::UseScaledClock(1);
}

// Against a library that answers at once, no collection waits out its 300 s: the done event is open
// before the request goes out.
TEST_F(NicCollectorTest, InstantAnswersNeverLoseAWakeUp) {
  UseLibraryFolder(std::string(FAKE_FENWICK_DIR) + "/instant");
  KPZNICDataCollector collector;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 1000; ++n)
    ASSERT_TRUE(RequestNicPass()) << n;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The data collection's stop ends a collection that waits for a done event that doesn't come, at
// once rather than after the thread helper's 30 s.
TEST_F(NicCollectorTest, StopDuringTheDoneWaitEndsTheCollectionAtOnce) {
  UseLibraryFolder(std::string(FAKE_FENWICK_DIR) + "/silent");
  ReadParameters();
  ASSERT_TRUE(MibTreeStartup());
  auto live = std::make_unique<MIBTREE>(1);
  SetDataCollectionLiveTree(live.get());
  static KPZNICDataCollector* collector = nullptr;  // outlives the thread whatever happens
  static std::unique_ptr<KPZNICDataCollector> owner;
  owner = std::make_unique<KPZNICDataCollector>();
  collector = owner.get();
  static DATACOLLECTOR* table[] = {nullptr, nullptr};
  table[0] = collector;
  SetCollectorTable(table);
  ASSERT_EQ(DataCollectionStart(), 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DataCollectionCyclesBegun() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait for the done event
  EXPECT_EQ(DataCollectionCyclesDone(), 0u);
  const auto start = std::chrono::steady_clock::now();
  DataCollectionStop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  SetDataCollectionLiveTree(nullptr);
  SetCollectorTable(nullptr);
  live.reset();
  MibTreeShutdown();
}

}  // namespace

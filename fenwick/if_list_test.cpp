// The interface list and its registry tree on the sample machine: the values a pass publishes, the
// bridging information, the ready flag around every change, each write gated on its own key, the
// MIB store keys coming back after a wipe, COM balanced, and the tree gone with its list.
#include "fenwick/if_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "fenwick/collection_thread.h"
#include "fenwick/fenwick_lab.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/helpers.h"
#include "fenwick/miniport_list.h"
#include "fenwick/report.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/devices/device_tree.h"
#include "platform/iphlp/iphlp.h"
#include "platform/netcon/netcon.h"
#include "platform/testing/host_root.h"

// Allocations can be made to fail: while a FailingAllocation is armed, the allocation it counts down to
// (on its own thread) throws std::bad_alloc, or gives null to a nothrow new. Every form of new and
// delete (but the aligned ones, which keep their own pair) goes through malloc and free here, so that
// a sanitizer sees one allocator.
namespace {
thread_local long g_allocations_left = -1;

void* Allocate(std::size_t size) noexcept {
  if (g_allocations_left == 0) {
    g_allocations_left = -2;  // triggered
    return nullptr;
  }
  if (g_allocations_left > 0) --g_allocations_left;
  return std::malloc(size == 0 ? 1 : size);
}
void* AllocateOrThrow(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
// Out of line, so that no caller sees the free behind its delete.
[[gnu::noinline]] void Release(void* memory) noexcept {
  std::free(memory);
}
}  // namespace

void* operator new(std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* memory) noexcept {
  Release(memory);
}
void operator delete[](void* memory) noexcept {
  Release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  Release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  Release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  Release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  Release(memory);
}

namespace {

// The allocation numbered `n` (from 0) after this object is made fails, on this thread.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) { g_allocations_left = n; }
  ~FailingAllocation() { g_allocations_left = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool triggered() const { return g_allocations_left == -2; }
};

using fenwick_test::CreateKey;
using fenwick_test::GetDword;
using fenwick_test::GetValue;
using fenwick_test::KeyExists;
using fenwick_test::SetValue;
using fenwick_test::Wide;

const std::u16string kInterface = kNetworkInterfaceKey;
const std::u16string kBridging = kBridgingInfoKey;
const std::u16string kLogMap = kInterface + u"\\LogInterfaceMap";

std::vector<BYTE> Bytes(const std::u16string& path, const std::u16string& name) {
  auto value = GetValue(path, name);
  return value ? value->data : std::vector<BYTE>{};
}

class IfListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pass_counter = 0;
    g_current_wait = 120000;
    ForgetStaleRecordsClearedForTesting();
    // The native team's WMI queries wait 120 ms each.
    winhost::clock::UseScaledClock(1000);
  }
  void TearDown() override {
    winhost::netcon::SetCreateFailureForTesting(S_OK);
    winhost::clock::UseRealClock();
  }

  std::unique_ptr<CIFList> Built() {
    CIFList* list = nullptr;
    EXPECT_EQ(InitializeDataCollection(&list, nullptr), 0u);
    return std::unique_ptr<CIFList>(list);
  }

  winhost::testing::TempHostRoot root_;
  const std::u16string store_ = NicStoreKey();
};

TEST_F(IfListTest, SamplePassPublishesTheTreeAndTheBridge) {
  ASSERT_TRUE(CreateKey(store_ + u"\\Interface"));  // the MIB store's own key, made by its owners
  auto list = Built();
  ASSERT_TRUE(list);
  // The loopback, the two 10GbE ports, the bridge and its two member ports, and the team's two
  // interfaces; the team's member ports have no interface of their own, the WAN miniport no miniport.
  EXPECT_EQ(list->adapter_count(), 8);
  EXPECT_TRUE(list->has_ethernet());
  EXPECT_NE(GetDword(kInterface, kReadyValue), std::optional<std::uint32_t>(1))
      << "not ready before the first publishing step";
  list->Publish();

  EXPECT_EQ(GetDword(kNetworkKey, u"Status"), 1u);
  EXPECT_EQ(GetDword(store_, u"Status"), 1u);
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);
  // The overall condition: the best ports are up.
  const std::vector<BYTE> mib_stats = {18, 2, 120, 0, 0, 0};
  for (const std::u16string& key : {kInterface, store_ + u"\\Interface"}) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EXPECT_EQ(Bytes(key, u"IfTableInformation"), std::vector<BYTE>{2});
    EXPECT_EQ(Bytes(key, u"MibStats"), mib_stats);
    const auto revisions = Bytes(key, u"SoftwareRevisions");
    ASSERT_EQ(revisions.size(), 3973u);
    EXPECT_EQ(revisions[0], 1);
    EXPECT_EQ(revisions[1], 46);
    EXPECT_EQ(std::count(revisions.begin(), revisions.end(), 0), 3971);
  }
  EXPECT_EQ(Bytes(kNetworkEthernetKey, u"MibStats"), mib_stats);
  EXPECT_EQ(Bytes(store_ + u"\\Ethernet", u"MibStats"), mib_stats);
  for (const char16_t* key : {u"\\LogInterfaceMap", u"\\PhysInterface", u"\\VlanInterface"})
    EXPECT_TRUE(KeyExists(kInterface + key));
  EXPECT_TRUE(KeyExists(std::u16string(kNetworkEthernetKey) + u"\\Statistics"));
  EXPECT_TRUE(KeyExists(store_ + u"\\Ethernet\\Statistics"));

  // The bridge and its two members; names in UTF-16 without a terminator.
  EXPECT_EQ(GetDword(kBridging, u"MemberCount"), 2u);
  EXPECT_EQ(Bytes(kBridging, u"MemberDeviceName_1"), Wide(u"Quad Port 1GbE Server Adapter", false));
  EXPECT_EQ(Bytes(kBridging, u"MemberConnectionName_1"), Wide(u"Ethernet 3", false));
  EXPECT_EQ(Bytes(kBridging, u"MemberDeviceName_2"), Wide(u"Quad Port 1GbE Server Adapter #2", false));
  EXPECT_EQ(Bytes(kBridging, u"MemberConnectionName_2"), Wide(u"Ethernet 4", false));
  EXPECT_EQ(Bytes(kBridging, u"BridgeDeviceName"), Wide(u"MAC Bridge Miniport", false));
  EXPECT_EQ(Bytes(kBridging, u"BridgeConnectionName"), Wide(u"Network Bridge", false));
  EXPECT_EQ(GetDword(kBridging, u"BridgeIfTableIndex"), 13u);
  EXPECT_EQ(GetValue(kBridging, u"BridgeDeviceName")->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(winhost::com::ThreadInitCount(), 0);

  DWORD bridge = 0;
  EXPECT_TRUE(BridgeIndexForConnection("NETWORK BRIDGE", &bridge));
  EXPECT_EQ(bridge, 13u);
  EXPECT_FALSE(BridgeIndexForConnection("Ethernet 3", &bridge));

  // The tree goes with the list; Interface stays (it holds BridgingInfo) with the flag at 0.
  list.reset();
  EXPECT_FALSE(KeyExists(kLogMap));
  EXPECT_FALSE(KeyExists(kNetworkEthernetKey));
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 0u);
  EXPECT_TRUE(KeyExists(kBridging));
  EXPECT_TRUE(KeyExists(store_ + u"\\Ethernet\\Statistics")) << "the MIB store keys stay";
}

TEST_F(IfListTest, LoopbackOnlyHostHasNoEthernetKeys) {
  for (DWORD index : {11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
    ASSERT_EQ(winhost::SetInterfacePresent(index, false), NO_ERROR);
  auto list = Built();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->adapter_count(), 1);
  EXPECT_FALSE(list->has_ethernet());
  list->Publish();
  EXPECT_EQ(Bytes(kInterface, u"IfTableInformation"), std::vector<BYTE>{1});
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);
  EXPECT_FALSE(KeyExists(kNetworkEthernetKey));
  EXPECT_FALSE(KeyExists(store_ + u"\\Ethernet"));
  EXPECT_FALSE(GetValue(kBridging, u"MemberCount").has_value());
  EXPECT_FALSE(GetValue(kBridging, u"BridgeDeviceName").has_value()) << "the bridge's interface is gone";
}

// Without network-class interfaces the miniport list is empty (8): the build goes on with what the
// host lists, the loopback.
TEST_F(IfListTest, HostWithoutNetworkClassInterfacesBuildsWithTheLoopback) {
  std::string error;
  ASSERT_TRUE(winhost::devices::FailDeviceCall("list", "", "", &error)) << error;
  auto list = Built();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->adapter_count(), 1) << "every Ethernet row lacks its miniport";
  EXPECT_FALSE(list->has_ethernet());
  list->Publish();
  EXPECT_EQ(Bytes(kInterface, u"IfTableInformation"), std::vector<BYTE>{1});
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);
}

TEST_F(IfListTest, PassCounterSkipsZeroAndOneWhenItWraps) {
  auto list = Built();
  ASSERT_TRUE(list);
  g_pass_counter = 0xFFFFFFFEu;
  list->Publish();
  EXPECT_EQ(g_pass_counter, 0xFFFFFFFFu);
  list->Publish();
  EXPECT_EQ(g_pass_counter, 2u);
  list->Publish();
  EXPECT_EQ(g_pass_counter, 3u);
}

// A first build of the process finds the records and the ready flag of an earlier process of the same
// boot: the flag goes to 0 before anything changes, and the old records go.
TEST_F(IfListTest, FirstBuildClearsAnEarlierProcessesRecordsBehindAReadyFlagOfZero) {
  ASSERT_EQ(SetValue(kInterface, kReadyValue, REG_DWORD, fenwick_test::Dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(kLogMap, u"InterfaceMap009", REG_BINARY, std::vector<BYTE>(1403, 7)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(std::u16string(kNetworkEthernetKey) + u"\\Statistics", u"Statistics009", REG_BINARY,
                     std::vector<BYTE>(52, 7)),
            ERROR_SUCCESS);
  auto list = Built();
  ASSERT_TRUE(list);
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 0u);
  EXPECT_FALSE(GetValue(kLogMap, u"InterfaceMap009").has_value());
  EXPECT_FALSE(GetValue(std::u16string(kNetworkEthernetKey) + u"\\Statistics", u"Statistics009").has_value());
  list->Publish();
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);

  // A later build of the same process keeps what the process wrote itself.
  ASSERT_EQ(SetValue(kLogMap, u"Marker", REG_DWORD, fenwick_test::Dword(5)), ERROR_SUCCESS);
  auto second = Built();
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 0u);
  EXPECT_EQ(GetDword(kLogMap, u"Marker"), 5u);
}

// Each write depends on its own key: a missing MIB store key costs only the copies that go there.
TEST_F(IfListTest, WritesAreGatedOnTheirOwnKeys) {
  ASSERT_FALSE(KeyExists(store_ + u"\\Interface"));
  auto list = Built();
  ASSERT_TRUE(list);
  list->Publish();
  EXPECT_EQ(Bytes(kInterface, u"IfTableInformation"), std::vector<BYTE>{2});
  EXPECT_EQ(Bytes(kInterface, u"MibStats").size(), 6u);
  EXPECT_EQ(Bytes(kInterface, u"SoftwareRevisions").size(), 3973u);
  EXPECT_EQ(GetDword(kNetworkKey, u"Status"), 1u);
  EXPECT_EQ(GetDword(store_, u"Status"), 1u) << "KPZNIC exists: its Ethernet key was created";
  EXPECT_FALSE(KeyExists(store_ + u"\\Interface")) << "only opened, never created";
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);
}

// The service wipes the MIB store when its data collection starts, after the collector's first build:
// the next pass brings back the keys and values the collector owns there.
TEST_F(IfListTest, PassAfterAWipeOfTheMibStoreRestoresItsKeysAndValues) {
  auto list = Built();
  ASSERT_TRUE(list);
  list->Publish();
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMibStoreKey), ERROR_SUCCESS);
  ASSERT_TRUE(CreateKey(store_ + u"\\Interface"));
  list->Publish();
  EXPECT_TRUE(KeyExists(store_ + u"\\Ethernet\\Statistics"));
  EXPECT_EQ(Bytes(store_ + u"\\Ethernet", u"MibStats").size(), 6u);
  EXPECT_EQ(GetDword(store_, u"Status"), 1u);
  EXPECT_EQ(Bytes(store_ + u"\\Interface", u"SoftwareRevisions").size(), 3973u);
  EXPECT_EQ(Bytes(store_ + u"\\Interface", u"MibStats").size(), 6u);
}

TEST_F(IfListTest, ComIsBalancedWhenTheSharingManagerCannotBeCreated) {
  auto list = Built();
  ASSERT_TRUE(list);
  list->Publish();
  ASSERT_TRUE(GetValue(kBridging, u"MemberCount").has_value());
  winhost::netcon::SetCreateFailureForTesting(E_ACCESSDENIED);
  list->Publish();
  EXPECT_EQ(winhost::com::ThreadInitCount(), 0);
  EXPECT_TRUE(GetValue(kBridging, u"MemberCount").has_value()) << "nothing else happens";
  EXPECT_EQ(GetDword(kInterface, kReadyValue), 1u);
}

// A non-volatile MIB store key can't be created under a volatile MIB store: the build fails with
// 1021 and leaves no tree.
TEST_F(IfListTest, BuildFailsUnderAVolatileMibStoreAndLeavesNoTree) {
  ASSERT_TRUE(CreateKey(kMibStoreKey, REG_OPTION_VOLATILE));
  CIFList* list = nullptr;
  EXPECT_EQ(InitializeDataCollection(&list, nullptr), 1021u);
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(KeyExists(kLogMap));
  EXPECT_NE(GetDword(kInterface, kReadyValue), std::optional<std::uint32_t>(1));
}

TEST_F(IfListTest, ChangeTestFollowsTheInterfaceSet) {
  auto list = Built();
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->HasChanged());
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  EXPECT_FALSE(list->HasChanged()) << "link state is no change of the set";
  ASSERT_EQ(winhost::SetInterfacePresent(12, false), NO_ERROR);
  EXPECT_TRUE(list->HasChanged());
}

TEST_F(IfListTest, TreeIsGoneAfterAReboot) {
  auto list = Built();
  ASSERT_TRUE(list);
  list->Publish();
  ASSERT_TRUE(KeyExists(kNetworkKey));
  const std::string reboot = winhost::testing::BinaryPath("winhost") + " reboot";
  ASSERT_EQ(std::system(reboot.c_str()), 0);
  EXPECT_FALSE(KeyExists(kNetworkKey));
  EXPECT_FALSE(KeyExists(kInterface));
}

// The bridge's connection name is read within 256 bytes whatever its type and size.
TEST_F(IfListTest, BridgeConnectionNameOfAnyTypeOrSize) {
  ASSERT_EQ(SetValue(kBridging, u"BridgeIfTableIndex", REG_DWORD, fenwick_test::Dword(13)), ERROR_SUCCESS);
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::string name;
    bool found;
  };
  const std::string long_name(200, 'N');
  const Case cases[] = {
      {"as written", REG_SZ, Wide(u"Network Bridge", false), "network bridge", true},
      {"multi string", REG_MULTI_SZ, Wide(std::u16string(u"Network Bridge\0\0", 16)), "Network Bridge", true},
      {"a number", REG_DWORD, fenwick_test::Dword(0x0042004E), "NB", false},
      {"too long, cut to 256 bytes", REG_SZ, Wide(std::u16string(long_name.begin(), long_name.end()), false),
       std::string(128, 'N'), true},
      {"empty", REG_SZ, {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetValue(kBridging, u"BridgeConnectionName", c.type, c.data), ERROR_SUCCESS);
    DWORD index = 0;
    EXPECT_EQ(BridgeIndexForConnection(c.name, &index), c.found);
    if (c.found) {
      EXPECT_EQ(index, 13u);
    }
  }
  // Without BridgeIfTableIndex there is no bridge to take: the VLAN keeps its parent.
  ASSERT_EQ(SetValue(kBridging, u"BridgeConnectionName", REG_SZ, Wide(u"Network Bridge", false)),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBridging.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"BridgeIfTableIndex"), ERROR_SUCCESS);
  RegCloseKey(key);
  DWORD index = 77;
  EXPECT_FALSE(BridgeIndexForConnection("Network Bridge", &index));
  EXPECT_EQ(index, 77u);
}

// Memory that runs out at any allocation of a build: nothing is thrown; where the build can't go on
// it fails with 0x84350101 (some failures only cost what they fed, such as one registry read). The
// host is a lab of an intermediate driver's team with a VLAN: a native team's members come from WMI,
// a service of its own process on a real host, whose memory the collector's failures never reach
// (the stand-in here could not even free its values while memory fails).
TEST_F(IfListTest, MemoryRunningOutAnywhereFailsTheBuild) {
  fenwick_test::LabMachine lab(root_.path());
  lab.Add({.index = 40, .mac = "02:00:00:00:00:AA", .node = "ROOT\\KZ_KPZTEAMMP\\0000", .ipv4 = "10.0.40.1"})
      .Add({.index = 41, .mac = "02:00:00:00:00:41", .ipv4 = "10.0.41.1"})
      .Add({.index = 42, .mac = "02:00:00:00:00:42"})
      .Team({{"name", "A"},
             {"kind", "ntid"},
             {"members", {41, 42}},
             {"nics", {{{"interface", 40}, {"vlan", 5}}}}})
      .Install();
  ASSERT_TRUE(CreateKey(store_ + u"\\Interface"));
  ASSERT_EQ(std::make_unique<CIFList>()->Build(nullptr), 0u);
  std::size_t triggered = 0;
  std::size_t out_of_memory = 0;
  for (long n = 0;; ++n) {
    auto list = std::make_unique<CIFList>();
    ForgetStaleRecordsClearedForTesting();
    std::uint32_t result = 0;
    {
      FailingAllocation failing(n);
      EXPECT_NO_THROW(result = list->Build(nullptr)) << n;
      // A build that runs out of memory anywhere still gives back every COM initialisation it made.
      ASSERT_EQ(winhost::com::ThreadInitCount(), 0) << n;
      if (!failing.triggered()) {
        EXPECT_EQ(result, 0u);
        break;
      }
    }
    ++triggered;
    if (result == kReportNoMemory) ++out_of_memory;
  }
  EXPECT_GT(triggered, 100u);
  EXPECT_GT(out_of_memory, 100u);
  // A build that failed mid-way leaves nothing behind: the next one still links the team's members.
  CMiniportList miniports;
  ASSERT_EQ(miniports.Build(), 0u);
  const std::string guid = fenwick_test::LabGuid(41);
  const CMiniport* member = miniports.FindByGuid(std::u16string(guid.begin(), guid.end()).c_str());
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->flags() & kMiniportTeamMember, kMiniportTeamMember);
}

}  // namespace

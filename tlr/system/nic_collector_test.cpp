// The NIC collector's host of `fenwick`: stand-ins for the library (missing export, a Win2KMain that
// returns, a broken file, one that answers at once) and the real library in this process; the trees
// deleted before the load, the waits skipped once the host has ended, one pass per request.
#include "tlr/system/nic_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tlr/system/nic_host.h"
#include "tlr/system/nic_tree_readers.h"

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
  EXPECT_EQ(ReadPhysInterface(rows), 0u) << "no records until the adapters write them";
  EXPECT_TRUE(rows.empty());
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

}  // namespace

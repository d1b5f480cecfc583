// libqvsrv's device I/O layer against the processor simulator's channel device, in both notification
// modes: the Configuration Manager's (CfgMgr32 offers its notification calls) and device events to the
// layer's hidden window (the loader hides those calls).
#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/devio.h"
#include "platform/base/clock.h"
#include "platform/loader/loader.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/thread/thread.h"
#include "tests/integration/qvsrv_channel_fixture.h"
#include "tornel_config.h"

namespace {

constexpr GUID kDriverInterface = TORNEL_XMCMPC_INTERFACE_GUID;
constexpr GUID kNoDevice = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr DWORD kSetPriority = 0x223208;

// The parameter: true for event mode.
class QvsrvDevIoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    if (GetParam()) {
      setenv(winhost::kHiddenExportsVariable, "CM_Register_Notification,CM_Unregister_Notification", 1);
    } else {
      unsetenv(winhost::kHiddenExportsVariable);
    }
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    DevIoInitialize();
    ASSERT_EQ(qvsrv::DevIoUsesConfigurationManager(), !GetParam());
    ASSERT_EQ(DevIoStartNotificationThread(), 0u);
  }
  void TearDown() override {
    DevIoTerminate();
    unsetenv(winhost::kHiddenExportsVariable);
    simulator_.Stop();
  }

  // A device control that needs the device file (opening it when it may open).
  static DWORD Control(HDEVIO device) {
    BYTE priority[4] = {};
    return DevIoControlWithTimeout(device, kSetPriority, priority, 4, nullptr, 0, nullptr, 5000);
  }
  // Waits (briefly) until a control gives `expected`: notifications arrive on their own thread.
  static bool ControlBecomes(HDEVIO device, DWORD expected) {
    for (int i = 0; i < 600; ++i) {
      if (Control(device) == expected) return true;
      Sleep(100);
    }
    return false;
  }
  static int Winhost(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {winhost::testing::BinaryPath("winhost")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    winhost::testing::ChildProcess child(command);
    return child.Wait();
  }
  void Fault(const std::string& fault) { ASSERT_EQ(simulator_.Command("fault " + fault), "ok\n"); }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_P(QvsrvDevIoTest, OpensLazilyAndWaitsWithTimeOutsAndAbortEvents) {
  HDEVIO absent = nullptr;
  ASSERT_EQ(DevIoOpen(&kNoDevice, TRUE, &absent), 0u) << "a class with no device opens";
  EXPECT_EQ(Control(absent), ERROR_FILE_NOT_FOUND);
  DevIoClose(absent);
  DevIoClose(nullptr);

  HDEVIO device = nullptr;
  ASSERT_EQ(DevIoOpen(&kDriverInterface, FALSE, &device), 0u);
  EXPECT_EQ(Control(device), 0u);
  BYTE buffer[64];
  DWORD read = 99;
  // Time-out 0 on an idle device: cancelled at once, nothing left pending.
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof buffer, &read, 0), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(read, 0u);
  // The process-wide abort event ends the waits of every device.
  HANDLE abort = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  DevIoSetAbortEvent(nullptr, abort);
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof buffer, &read, INFINITE), ERROR_OPERATION_ABORTED);
  DevIoSetAbortEvent(nullptr, nullptr);
  DevIoSetAbortEvent(device, abort);
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof buffer, &read, INFINITE), ERROR_OPERATION_ABORTED);
  DevIoSetAbortEvent(device, nullptr);
  EXPECT_LT(winhost::clock::NowMs() - start, 5000u);
  CloseHandle(abort);
  HANDLE file = nullptr;
  ASSERT_EQ(DevIoLock(device, &file), 0u);
  EXPECT_NE(file, nullptr);
  DevIoUnlock(device);
  DevIoClose(device);
}

void Count(HDEVIO, void* counter) {
  ++*static_cast<std::atomic<int>*>(counter);
}

bool Reaches(const std::atomic<int>& counter, int value) {
  for (int i = 0; i < 600 && counter.load() < value; ++i)
    Sleep(100);
  return counter.load() >= value;
}

TEST_P(QvsrvDevIoTest, RemovalQueriesCloseTheFileAndARefusalReopensIt) {
  HDEVIO device = nullptr;
  ASSERT_EQ(DevIoOpen(&kDriverInterface, TRUE, &device), 0u);
  std::atomic<int> opened{0}, closed{0};
  DevIoSetOpenCallback(device, &Count, &opened);
  DevIoSetCloseCallback(device, &Count, &closed);
  ASSERT_EQ(Control(device), 0u);
  ASSERT_EQ(opened.load(), 1);
  ASSERT_EQ(Winhost({"device", "query-remove", "XMCMPC", "--refuse"}), 0);
  // Closed on the query, opened again (auto reopen) when the removal was refused.
  EXPECT_TRUE(Reaches(closed, 1));
  EXPECT_TRUE(Reaches(opened, 2));
  EXPECT_EQ(Control(device), 0u);
  // A removal that goes ahead: the interface stays marked removed until the device arrives again.
  ASSERT_EQ(Winhost({"device", "query-remove", "XMCMPC"}), 0);
  EXPECT_TRUE(Reaches(closed, 2));
  EXPECT_TRUE(ControlBecomes(device, ERROR_FILE_NOT_FOUND));
  Fault("absent");
  Fault("present");
  EXPECT_TRUE(ControlBecomes(device, 0));
  EXPECT_EQ(opened.load(), 3);
  DevIoClose(device);
}

TEST_P(QvsrvDevIoTest, ADeviceThatWentAwayComesBackOnlyWhenReopeningIsAllowed) {
  HDEVIO manual = nullptr, automatic = nullptr;
  ASSERT_EQ(DevIoOpen(&kDriverInterface, FALSE, &manual), 0u);
  ASSERT_EQ(DevIoOpen(&kDriverInterface, TRUE, &automatic), 0u);
  ASSERT_EQ(Control(manual), 0u);
  ASSERT_EQ(Control(automatic), 0u);
  std::atomic<int> opened{0}, closed{0}, automatic_closed{0};
  DevIoSetOpenCallback(manual, &Count, &opened);
  EXPECT_EQ(opened.load(), 1) << "run at once for an open file";
  DevIoSetCloseCallback(manual, &Count, &closed);
  DevIoSetCloseCallback(automatic, &Count, &automatic_closed);
  // The device goes (remove-complete to its handles): both files close, in Configuration Manager mode
  // too, where a removal used to leave the file open.
  Fault("absent");
  ASSERT_TRUE(Reaches(closed, 1));
  ASSERT_TRUE(Reaches(automatic_closed, 1));
  EXPECT_EQ(DevIoWasClosed(manual), 1u);
  EXPECT_TRUE(ControlBecomes(manual, ERROR_FILE_NOT_FOUND));
  Fault("present");
  EXPECT_TRUE(ControlBecomes(automatic, 0));
  // Not reopened by itself: 1006 until asked for.
  EXPECT_TRUE(ControlBecomes(manual, ERROR_FILE_INVALID));
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(DevIoReopen(manual), 0u);
  EXPECT_EQ(opened.load(), 2);
  EXPECT_EQ(Control(manual), 0u);
  DevIoClose(manual);
  DevIoClose(automatic);
}

INSTANTIATE_TEST_SUITE_P(Modes, QvsrvDevIoTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Events" : "ConfigurationManager"; });

TEST(QvsrvDevIoModes, TheNotificationThreadIsForEventModeOnly) {
  winhost::testing::TempHostRoot root;
  unsetenv(winhost::kHiddenExportsVariable);
  DevIoInitialize();
  EXPECT_TRUE(qvsrv::DevIoUsesConfigurationManager());
  EXPECT_EQ(DevIoStartNotificationThread(), 0u);
  DevIoSetNotificationWindow(reinterpret_cast<HWND>(0x1234));  // no effect in this mode
  DevIoTerminate();
  EXPECT_FALSE(qvsrv::DevIoUsesConfigurationManager());
  // Unknown events and events for nothing the layer knows are ignored.
  setenv(winhost::kHiddenExportsVariable, "CM_Register_Notification", 1);
  DevIoInitialize();
  EXPECT_FALSE(qvsrv::DevIoUsesConfigurationManager());
  EXPECT_EQ(DevIoNotificationCallback(7, nullptr), 0u);
  EXPECT_EQ(DevIoNotificationCallback(0x8000, nullptr), 0u);
  BYTE unknown[64] = {};
  unknown[0] = 64;
  unknown[4] = 6;  // a handle event of no registration
  EXPECT_EQ(DevIoNotificationCallback(0x8004, unknown), 0u);
  DevIoTerminate();
  unsetenv(winhost::kHiddenExportsVariable);
}

}  // namespace

#include "common/service_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

std::atomic<int> g_runs{0};
std::atomic<bool> g_release{false};

// Returns when its stop event is signalled.
DWORD WaitForStop(SERVICE_THREAD* thread) {
  ++g_runs;
  WaitForSingleObject(thread->hStopEvent, INFINITE);
  return thread->StopFlag == 1 ? 0 : 1;
}

// Ignores its stop request until the test releases it.
DWORD IgnoreStop(SERVICE_THREAD*) {
  while (!g_release.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 0;
}

TEST(ServiceThread, StartsOnceAndStopsCleanly) {
  SERVICE_THREAD record{u"Worker", WaitForStop};
  ASSERT_TRUE(StartServiceThread(&record));
  ASSERT_NE(record.hThread, nullptr);
  ASSERT_NE(record.hStopEvent, nullptr);
  HANDLE first = record.hThread;
  EXPECT_TRUE(StartServiceThread(&record));  // already running: nothing new
  EXPECT_EQ(record.hThread, first);

  StopServiceThread(&record);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(record.hThread, nullptr);
  EXPECT_EQ(record.hStopEvent, nullptr);
  EXPECT_EQ(record.StopFlag, 1);
  StopServiceThread(&record);  // a second stop is harmless

  // The record can start a new thread afterwards, with its stop flag cleared.
  ASSERT_TRUE(StartServiceThread(&record));
  EXPECT_EQ(record.StopFlag, 0);
  StopServiceThread(&record);
  EXPECT_EQ(g_runs.load(), 2);
}

TEST(ServiceThread, StoppingANeverStartedThreadDoesNothing) {
  SERVICE_THREAD record{u"Idle", WaitForStop};
  StopServiceThread(&record);
  EXPECT_EQ(record.StopFlag, 0);
  EXPECT_EQ(record.hThread, nullptr);
  SERVICE_THREAD no_proc{u"Broken", nullptr};
  EXPECT_FALSE(StartServiceThread(&no_proc));
}

TEST(ServiceThread, AThreadThatIgnoresItsStopIsReportedAndLeftRunning) {
  winhost::clock::UseManualClock();
  SERVICE_THREAD record{u"Stubborn", IgnoreStop};
  ASSERT_TRUE(StartServiceThread(&record));

  ::testing::internal::CaptureStderr();
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    StopServiceThread(&record);
    returned = true;
  });
  // Platform time moves only when told; the bounded wait ends once 30 s of it have passed.
  while (!returned.load()) {
    winhost::clock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\"Stubborn\""), std::string::npos) << log;
  EXPECT_NE(record.hThread, nullptr);  // still owned: the thread runs on
  EXPECT_EQ(record.StopFlag, 1);

  g_release = true;
  winhost::clock::UseRealClock();
  StopServiceThread(&record);  // now it ends, and its handles are closed
  EXPECT_EQ(record.hThread, nullptr);
  EXPECT_EQ(record.hStopEvent, nullptr);
}

TEST(ServiceThread, CloseAndClearHandleClosesOnce) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE shared = event;
  std::atomic<int> closed{0};
  std::thread a([&] { closed += CloseAndClearHandle(&shared) ? 1 : 0; });
  std::thread b([&] { closed += CloseAndClearHandle(&shared) ? 1 : 0; });
  a.join();
  b.join();
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(closed.load(), 2);       // one closed it, the other found nothing to close
  EXPECT_FALSE(CloseHandle(event));  // and it was closed exactly once
}

}  // namespace

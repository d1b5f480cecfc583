// The page-file sample against another process that holds its named mutex: skipped while the other
// process holds it, taken (abandoned) once that process has died holding it.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/object.h"
#include "platform/com/com.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tlr/system/os_management.h"

namespace {

TEST(PageFileMutexTest, HeldElsewhereSkipsAbandonedIsTaken) {
  winhost::testing::TempHostRoot root;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // The helper opens the mutex; this process keeps it in existence meanwhile.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kPerfSampleMutex);
  ASSERT_NE(nullptr, mutex);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Global\\PageFileHeldReady");
  HANDLE die = CreateEventW(nullptr, TRUE, FALSE, u"Global\\PageFileHeldDie");
  winhost::testing::ChildProcess helper({winhost::testing::TestBinaryPath("named_objects_helper"),
                                         "die-holding-mutex", "KpzPerfLdMutex", "Global\\PageFileHeldReady",
                                         "Global\\PageFileHeldDie"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 60000));
  PageFileMonitor* monitor = GetPageFileMonitor();
  ASSERT_NE(nullptr, monitor);
  EXPECT_EQ(1u, SamplePageFiles(monitor));  // after 3000 ms: skipped
  SetEvent(die);
  EXPECT_EQ(128 + SIGKILL, helper.Wait());
  EXPECT_EQ(0u, SamplePageFiles(monitor));  // abandoned: owned, sampled (the set-up), released
  EXPECT_EQ(0u, SamplePageFiles(monitor));  // and free again
  CloseHandle(ready);
  CloseHandle(die);
  CloseHandle(mutex);
  CoUninitialize();
}

}  // namespace

// Named events and mutexes shared by two processes of one host: this test and named_objects_helper.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/sync/named_segment.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

// The helper's exit codes.
constexpr int kSignalled = 0;
constexpr int kTimedOut = 1;

// The helper program, started with `arguments`.
class Helper : public winhost::testing::ChildProcess {
 public:
  explicit Helper(std::vector<std::string> arguments) : ChildProcess(WithProgram(std::move(arguments))) {}

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), winhost::testing::TestBinaryPath("named_objects_helper"));
    return arguments;
  }
};

class NamedObjectsTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(NamedObjectsTest, OtherProcessWaitsForAnEventThisOneSets) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Global\\Go");
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Global\\Ready");
  Helper helper({"wait-event", "Global\\Go", "Global\\Ready"});
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(helper.Wait(), kSignalled);
  // The helper's wait consumed the auto-reset event.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
  CloseHandle(ready);
}

TEST_F(NamedObjectsTest, ThisProcessWaitsForAnEventTheOtherSets) {
  // Waiting on a local and a named event at once: the other process's signal ends the wait.
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"Local\\Signal");
  const HANDLE both[] = {local, named};
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForMultipleObjects(2, both, FALSE, 60000); });
  Helper helper({"set-event", "Signal"});
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(helper.Wait(), kSignalled);
  CloseHandle(local);
  CloseHandle(named);
}

TEST_F(NamedObjectsTest, NamedMutexExcludesTheOtherProcess) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\Exclusive");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(Helper({"try-mutex", "Global\\Exclusive"}).Wait(), kTimedOut);
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(Helper({"try-mutex", "Global\\Exclusive"}).Wait(), kSignalled);
  // The helper released it before it ended: ours again, not abandoned.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, ProcessKilledHoldingAMutexLeavesItAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Held");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Global\\HeldReady");
  HANDLE die = CreateEventW(nullptr, TRUE, FALSE, u"Global\\HeldDie");
  Helper helper({"die-holding-mutex", "Global\\Held", "Global\\HeldReady", "Global\\HeldDie"});
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // This thread blocks on the mutex; the helper is told to die meanwhile.
  std::thread killer([&] { SetEvent(die); });
  EXPECT_EQ(WaitForSingleObject(mutex, 60000), WAIT_ABANDONED_0);
  killer.join();
  EXPECT_EQ(helper.Wait(), 128 + SIGKILL);
  // Owned by this thread now; abandonment is reported once.
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  for (HANDLE h : {mutex, ready, die})
    CloseHandle(h);
}

TEST_F(NamedObjectsTest, HandlesOfAnEndedProcessDoNotKeepTheObject) {
  // This process has the table open throughout, so the helper's leftovers stay in it until found.
  HANDLE keep = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Keep");
  EXPECT_EQ(Helper({"create-and-exit", "Global\\Leaked"}).Wait(), kSignalled);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Leaked"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Leaked");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(fresh);
  CloseHandle(keep);
}

TEST_F(NamedObjectsTest, ATableFullOfEndedProcessesObjectsIsReclaimed) {
  // Fill the table from this process, then let a helper's leftover make it full: creating one more
  // reclaims what only ended processes held.
  std::vector<HANDLE> handles;
  const int fill = static_cast<int>(winhost::sync::kNamedSlotCount) - 1;
  for (int i = 0; i < fill; ++i) {
    HANDLE handle =
        CreateEventW(nullptr, TRUE, FALSE, winhost::Utf8ToWide("Fill" + std::to_string(i)).c_str());
    ASSERT_NE(handle, nullptr) << i;
    handles.push_back(handle);
  }
  ASSERT_EQ(handles.size(), static_cast<std::size_t>(fill));
  EXPECT_EQ(Helper({"create-and-exit", "Global\\Last"}).Wait(), kSignalled);
  // Full now; the helper has ended, so its slot is taken back.
  HANDLE extra = CreateEventW(nullptr, TRUE, FALSE, u"Extra");
  EXPECT_NE(extra, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"OneTooMany"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  CloseHandle(extra);
  for (HANDLE handle : handles)
    CloseHandle(handle);
}

}  // namespace

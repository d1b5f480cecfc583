/*
 * Checks the thread calls from the outside, through handles, exit codes and kernel names. Several
 * cases start a routine that reports in through a shared struct and then blocks on an event, so
 * the test can look at the thread before and after letting it go. Threads are waited for or joined
 * before a case ends, because several use its locals.
 */
#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

// Waits for the end first, since until then the exit code reads as STILL_ACTIVE.
DWORD WaitAndGetExitCode(HANDLE thread) {
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

// Lives on the test's stack while the thread holds a plain pointer to it, so the thread must have
// ended before it goes out of scope. The event is manual-reset: once set it stays set, even if
// that happens before the thread waits.
struct Shared {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> ran{0};
  std::atomic<DWORD> seen_tid{0};
  ~Shared() { CloseHandle(go); }
};

DWORD WINAPI WaitForGo(LPVOID parameter) {
  auto* shared = static_cast<Shared*>(parameter);
  shared->seen_tid = GetCurrentThreadId();
  ++shared->ran;
  WaitForSingleObject(shared->go, INFINITE);
  return 42;
}

TEST(ThreadTest, ReportsStillActiveThenTheExitCode) {
  Shared shared;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &shared, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(shared.go);
  EXPECT_EQ(WaitAndGetExitCode(thread), 42u);
  // The id is the kernel thread id the thread saw for itself.
  EXPECT_EQ(shared.seen_tid.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  CloseHandle(thread);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  Shared shared;
  // With the event already set, the suspension is all that holds the thread back, so ran staying 0
  // through the 50 ms wait shows that it works.
  SetEvent(shared.go);
  HANDLE thread = CreateThread(nullptr, 64 * 1024, WaitForGo, &shared, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(GetThreadId(thread), 0u);  // known before it runs
  EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(shared.ran, 0);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitAndGetExitCode(thread), 42u);
  EXPECT_EQ(shared.ran, 1);
  EXPECT_EQ(ResumeThread(thread), 0u);  // not suspended: nothing to do
  CloseHandle(thread);
}

struct Unwound {
  std::atomic<bool>* flag;
  ~Unwound() { *flag = true; }
};

TEST(ThreadTest, ExitThreadEndsTheThreadWithItsCodeAndUnwinds) {
  // Static because a lambda passed as a plain function pointer can't capture. The guard sets the
  // flag only if ExitThread runs destructors on its way out.
  static std::atomic<bool> unwound{false};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Unwound guard{&unwound};
        ExitThread(7);
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitAndGetExitCode(thread), 7u);
  EXPECT_TRUE(unwound);
  CloseHandle(thread);
}

TEST(ThreadTest, BadHandlesAndArgumentsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), event, INVALID_HANDLE_VALUE}) {
    // Clears the code left by the previous round, so the check below sees one set by this
    // ResumeThread call.
    SetLastError(0);
    EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    EXPECT_EQ(GetThreadId(bad), 0u);
  }
  CloseHandle(event);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ThreadTest, PseudoHandleNamesTheCallingThread) {
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A std::thread did not come from CreateThread, yet its pseudo-handle must still resolve to its
  // own id.
  std::thread([] { EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId()); }).join();
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

// Empty when the thread has no proc entry, since the failed open leaves the string untouched.
std::string KernelName(DWORD tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(ThreadTest, DescriptionBecomesTheKernelThreadName) {
  Shared shared;
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &shared, CREATE_SUSPENDED, &tid);
  ASSERT_NE(thread, nullptr);
  struct Case {
    const char16_t* description;
    const char* name;
  };
  // At most 15 bytes, never half a character ("é" is two bytes: the 15th byte would split it).
  for (const Case& c :
       {Case{u"Data Collection", "Data Collection"}, Case{u"AgentX-Transport-Send", "AgentX-Transpor"},
        Case{u"Sammlung-Daten\u00e9", "Sammlung-Daten"}}) {
    EXPECT_EQ(SetThreadDescription(thread, c.description), S_OK) << c.name;
    EXPECT_EQ(KernelName(tid), c.name);
  }
  std::string own;
  std::thread([&own] {
    EXPECT_EQ(SetThreadDescription(GetCurrentThread(), u"Worker"), S_OK);
    // Read on the thread itself, because its proc entry is gone once it ends.
    own = KernelName(GetCurrentThreadId());
  }).join();
  EXPECT_EQ(own, "Worker");

  EXPECT_EQ(SetThreadDescription(thread, nullptr), E_INVALIDARG);
  SetEvent(shared.go);
  ResumeThread(thread);
  EXPECT_EQ(WaitAndGetExitCode(thread), 42u);
  // An ended thread has no name to set; neither has a handle that is not a thread's.
  EXPECT_EQ(SetThreadDescription(thread, u"Late"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(SetThreadDescription(shared.go, u"Event"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  CloseHandle(thread);
}

TEST(ThreadTest, SleepFollowsTheManualClock) {
  winhost::clock::UseManualClock();
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(2000);
        return 1;
      },
      nullptr, 0, nullptr);
  // The sleeper must be on the clock before it moves. Advanced too early, Sleep would count its
  // 2000 ms from the later time, and the total of 1999 + 1 would not reach it.
  while (winhost::clock::TimedWaitersAhead() == 0)
    Sleep(0);
  winhost::clock::Advance(1999);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  winhost::clock::Advance(1);
  EXPECT_EQ(WaitAndGetExitCode(thread), 1u);
  CloseHandle(thread);
  winhost::clock::UseRealClock();
}

}  // namespace

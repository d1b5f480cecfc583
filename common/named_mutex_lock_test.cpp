#include "common/named_mutex_lock.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/base/object.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

constexpr WCHAR kName[] = u"TornelNamedMutexLockTest";

class NamedMutexLockTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

// Holders in other threads wait for it; one whose time runs out does not own it and takes nothing
// from the holder; once the holder goes, the next one owns it; one left behind by a thread that
// ended is taken over.
TEST_F(NamedMutexLockTest, OneHolderAtATimeAndAnAbandonedOneIsTakenOver) {
  {
    NamedMutexLock first(kName, 0);
    ASSERT_TRUE(first.Owned());
    std::thread([] {
      NamedMutexLock second(kName, 50);
      EXPECT_FALSE(second.Owned());
    }).join();
    std::thread([] {
      EXPECT_FALSE(NamedMutexLock(kName, 0).Owned()) << "the first holder still has it";
    }).join();
  }
  std::thread([] { EXPECT_TRUE(NamedMutexLock(kName, 0).Owned()); }).join();

  // A thread that ends holding it leaves it abandoned (the handle kept here keeps the mutex alive).
  const HANDLE kept = CreateMutexW(nullptr, FALSE, kName);
  ASSERT_NE(kept, nullptr);
  std::thread([kept] { EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(kept));
  std::thread([kept] { EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0); }).join();
  EXPECT_TRUE(NamedMutexLock(kName, 0).Owned()) << "taken over from the thread that ended";
  CloseHandle(kept);
}

}  // namespace

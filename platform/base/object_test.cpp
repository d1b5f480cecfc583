/*
 * Tests the process-wide handle table through its public functions, and the last error's
 * separation by thread. The helper objects make destruction observable: one counts it in an atomic
 * owned by the test, the other closes a second handle while it is being destroyed. The tests share
 * one table, so none of them expects a particular handle value, and each closes what it inserted.
 */
#include "platform/base/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/errors.h"

namespace {

class Probe final : public winhost::KernelObject {
 public:
  explicit Probe(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  const char* Kind() const override { return "probe"; }

 private:
  // Not owned: the counter must outlive the object, so a test closes its handles before its
  // counter goes out of scope.
  std::atomic<int>* destroyed_;
};

// An object whose destructor closes another handle (as a device closing its event does).
class Owner final : public winhost::KernelObject {
 public:
  explicit Owner(HANDLE inner) : inner_(inner) {}
  ~Owner() override { CloseHandle(inner_); }
  const char* Kind() const override { return "owner"; }

 private:
  HANDLE inner_;
};

TEST(HandleTableTest, HandlesAreSmallDistinctAndNeverSpecial) {
  std::atomic<int> destroyed{0};
  std::set<HANDLE> seen;
  std::vector<HANDLE> handles;
  for (int i = 0; i < 100; ++i) {
    HANDLE handle = winhost::InsertHandle(std::make_shared<Probe>(&destroyed));
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_NE(handle, winhost::kCurrentThreadPseudoHandle);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle) % 4, 0u);
    // In an empty table, 100 handles in steps of 4 end at 400; the bound leaves ample room for
    // slots that other tests have used.
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(handle), 1u << 20);
    EXPECT_TRUE(seen.insert(handle).second);
    handles.push_back(handle);
  }
  for (HANDLE handle : handles)
    EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(destroyed, 100);
  EXPECT_EQ(winhost::InsertHandle(nullptr), nullptr);
}

TEST(HandleTableTest, ClosingTwiceOrClosingNonsenseFails) {
  std::atomic<int> destroyed{0};
  HANDLE handle = winhost::InsertHandle(std::make_shared<Probe>(&destroyed));
  // This second reference keeps the object alive past CloseHandle, so the count stays 0 until
  // kept.reset().
  std::shared_ptr<Probe> kept = winhost::LookupHandleAs<Probe>(handle);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(destroyed, 0);  // the object lives while someone holds it
  EXPECT_EQ(winhost::LookupHandle(handle), nullptr);
  // The closed handle finds an emptied slot, null is refused outright, INVALID_HANDLE_VALUE and 3
  // are no multiples of 4, and 1 << 40 is one but lies beyond the table's end.
  for (HANDLE bad :
       {handle, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
        reinterpret_cast<HANDLE>(std::uintptr_t{3}), reinterpret_cast<HANDLE>(std::uintptr_t{1} << 40)}) {
    // Cleared in each round, so the code checked below must come from this CloseHandle call.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(winhost::RemoveHandle(bad));
  }
  kept.reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(CloseHandle(winhost::kCurrentThreadPseudoHandle));
}

TEST(HandleTableTest, ADestructorMayCloseAnotherHandle) {
  std::atomic<int> destroyed{0};
  HANDLE inner = winhost::InsertHandle(std::make_shared<Probe>(&destroyed));
  HANDLE outer = winhost::InsertHandle(std::make_shared<Owner>(inner));
  // The Owner is destroyed after the table's mutex is released. Under the lock, its destructor
  // would lock the same std::mutex again on the same thread.
  EXPECT_TRUE(CloseHandle(outer));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(winhost::LookupHandle(inner), nullptr);
}

TEST(HandleTableTest, LookupAsChecksTheKind) {
  std::atomic<int> destroyed{0};
  HANDLE handle = winhost::InsertHandle(std::make_shared<Probe>(&destroyed));
  // Owner is final, so this takes the exact typeid comparison, not the dynamic_cast.
  EXPECT_EQ(winhost::LookupHandleAs<Owner>(handle), nullptr);
  EXPECT_STREQ(winhost::LookupHandle(handle)->Kind(), "probe");
  CloseHandle(handle);
}

TEST(HandleTableTest, ThreadsInsertAndCloseConcurrently) {
  std::atomic<int> destroyed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        HANDLE handle = winhost::InsertHandle(std::make_shared<Probe>(&destroyed));
        ASSERT_NE(winhost::LookupHandle(handle), nullptr);
        ASSERT_TRUE(CloseHandle(handle));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // 4 threads times 2000 objects; the joins above make the count final before it is read.
  EXPECT_EQ(destroyed, 8000);
}

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  std::thread([] {
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_NOT_FOUND);
  }).join();
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace

// Named objects within one process (several processes: tests/integration/named_objects_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "platform/sync/named_segment.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

namespace {

// GoogleTest constructs a new fixture for each test, so root_ is in place before the body's first
// Create call and is destroyed only after the body has ended.
class NamedTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(NamedTest, CreateOpensAnExistingEventAndSaysSo) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Shared");
  ASSERT_NE(first, nullptr);
  // ERROR_SUCCESS is how a caller tells a new object from an opened one, since both return a valid
  // handle.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Creation parameters of the second call don't matter: it opens the existing event.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"Global\\Shared");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // The second call asked for an event that starts set; a time-out here shows the unset state of
  // the first call survived. This has to be checked before SetEvent below.
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(first));
  // Manual reset, as created: stays set for every handle.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  // Under the auto-reset mode passed to the second call, the wait just above would have consumed
  // the signal and this one would time out.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
}

// One pair of names: `created` is made first and held, then `opened` is looked up, with open_error
// as the expected outcome.
struct NameCase {
  const char* what;
  const char16_t* created;
  const char16_t* opened;
  DWORD open_error;  // ERROR_SUCCESS: both name the same object
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's label instead
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.what;
}

class NameTest : public NamedTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, NamespacesAndCase) {
  const NameCase& c = GetParam();
  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, c.created);
  ASSERT_NE(created, nullptr);
  // `created` must still be open here: with its last handle gone the object would vanish, and even
  // the matching names would fail with ERROR_FILE_NOT_FOUND.
  HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, c.opened);
  if (c.open_error == ERROR_SUCCESS) {
    ASSERT_NE(opened, nullptr);
    CloseHandle(opened);
  } else {
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(GetLastError(), c.open_error);
  }
  CloseHandle(created);
}

// The two kinds of failure differ: "ev" is a valid key that matches nothing, so it is not found,
// while "global\Ev" has no recognised prefix and is rejected for the '\' it still contains.
INSTANTIATE_TEST_SUITE_P(Cases, NameTest,
                         ::testing::Values(NameCase{"same", u"Global\\Ev", u"Global\\Ev", ERROR_SUCCESS},
                                           NameCase{"local", u"Global\\Ev", u"Local\\Ev", ERROR_SUCCESS},
                                           NameCase{"bare", u"Global\\Ev", u"Ev", ERROR_SUCCESS},
                                           NameCase{"global", u"Ev", u"Global\\Ev", ERROR_SUCCESS},
                                           NameCase{"case", u"Ev", u"ev", ERROR_FILE_NOT_FOUND},
                                           NameCase{"prefix case", u"Global\\Ev", u"global\\Ev",
                                                    ERROR_PATH_NOT_FOUND},
                                           NameCase{"other", u"Ev", u"Ev2", ERROR_FILE_NOT_FOUND}));

TEST_F(NamedTest, BadNamesAndKindsFail) {
  struct Case {
    std::u16string name;
    DWORD error;
  };
  // In order: a second '\' left after the prefix is stripped, a prefix that isn't recognised,
  // nothing left after the prefix, and 261 units, one more than kMaxObjectNameLength.
  const Case cases[] = {{u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
                        {u"Session\\1\\x", ERROR_PATH_NOT_FOUND},
                        {u"Global\\", ERROR_INVALID_NAME},
                        {std::u16string(261, u'n'), ERROR_INVALID_NAME}};
  for (const Case& c : cases) {
    // Neighbouring cases expect the same code, so without this reset a call that failed without
    // setting an error could pass on the previous one's.
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Exactly 260 units is still accepted, so the limit is inclusive. The temporary string lives
  // until the end of the full expression, which covers the call.
  HANDLE longest = CreateEventW(nullptr, TRUE, FALSE, std::u16string(260, u'n').c_str());
  EXPECT_NE(longest, nullptr);
  CloseHandle(longest);

  // Events and mutexes share one name space: while the mutex holds "Kind", neither creating nor
  // opening an event of that name works.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Kind");
  ASSERT_NE(mutex, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The failed event calls must leave the mutex usable, and the narrow-character call must reach
  // the object that the wide one created.
  HANDLE reopened = OpenMutexA(SYNCHRONIZE, FALSE, "Kind");
  EXPECT_NE(reopened, nullptr);
  CloseHandle(reopened);
  CloseHandle(mutex);

  // A null name makes an unnamed object in Create*, but gives Open* nothing to look up, so it is a
  // parameter error.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamedTest, ObjectLivesWhileAnyHandleIsOpen) {
  HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "Lifetime");
  HANDLE second = OpenEventA(SYNCHRONIZE, FALSE, "Lifetime");
  ASSERT_NE(second, nullptr);
  // The handle count goes from 2 to 1 here, so the object outlives its creator's handle; closing
  // `second` takes it to 0 and frees the name.
  CloseHandle(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // still there, still set
  CloseHandle(second);
  SetLastError(0);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Lifetime"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A new object of the name starts afresh.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "Lifetime");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The earlier object was set when it disappeared, so a time-out shows that its state did not
  // carry over to the new one.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(fresh);
}

TEST_F(NamedTest, OpenedHandlesHaveOnlyTheAccessAskedFor) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Access");
  // Access belongs to the handle and state to the object: each of these two handles lacks the
  // right the other has, yet a set through modify_only is seen through wait_only.
  HANDLE wait_only = OpenEventW(SYNCHRONIZE, FALSE, u"Access");
  HANDLE modify_only = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Access");
  SetLastError(0);
  EXPECT_FALSE(SetEvent(wait_only));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetEvent(modify_only));
  EXPECT_EQ(WaitForSingleObject(wait_only, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(modify_only, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (HANDLE h : {event, wait_only, modify_only})
    CloseHandle(h);
}

TEST_F(NamedTest, NamedMutexAndSemaphoreKeepTheirRules) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\Owned");
  ASSERT_NE(mutex, nullptr);
  // Opening an existing mutex with initial ownership asked for does not own it.
  std::thread([] {
    HANDLE again = CreateMutexW(nullptr, TRUE, u"Global\\Owned");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // This has to run on another thread, because a mutex is recursive and the owning thread's wait
    // would succeed.
    EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ReleaseMutex(again));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(again);
  }).join();
  // Ownership must be given up first, or the next thread's zero time-out wait would fail and it
  // would have nothing to abandon.
  EXPECT_TRUE(ReleaseMutex(mutex));
  // A thread that ends holding it leaves it abandoned.
  std::thread([] {
    HANDLE again = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Owned");
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    // Closing a handle does not release the mutex, so the thread still owns it when it ends. The
    // main thread's handle keeps the object alive meanwhile.
    CloseHandle(again);
  }).join();
  // WAIT_ABANDONED_0 also grants ownership, which is why the ReleaseMutex that follows succeeds.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);

  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, u"Sem");
  HANDLE other = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Sem");
  // The count goes from 0 to 2, the maximum. One more would make 3, so the next release fails and
  // adds nothing; two waits, one through each handle, bring it back to 0 and the third times out.
  EXPECT_TRUE(ReleaseSemaphore(other, 2, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(semaphore);
  CloseHandle(other);
}

TEST_F(NamedTest, WaitsMixingNamedAndUnnamedObjectsWakeOnEither) {
  HANDLE named = CreateEventW(nullptr, FALSE, FALSE, u"Mixed");
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The order fixes the expected results: `named` is index 0 and `local` index 1, so a wait-any
  // ended by `local` returns WAIT_OBJECT_0 + 1. A completed wait-all returns WAIT_OBJECT_0
  // whichever was set first.
  const HANDLE both[] = {named, local};
  struct Case {
    HANDLE signal_first;
    BOOL wait_all;
    DWORD expected;
  };
  for (const Case& c : {Case{local, FALSE, WAIT_OBJECT_0 + 1}, Case{named, FALSE, WAIT_OBJECT_0},
                        Case{local, TRUE, WAIT_OBJECT_0}, Case{named, TRUE, WAIT_OBJECT_0}}) {
    DWORD result = 0;
    // The signal may come before or after this thread starts to wait. Either order gives the same
    // result, because an auto-reset event stays set until a wait takes it.
    std::thread waiter([&] { result = WaitForMultipleObjects(2, both, c.wait_all, INFINITE); });
    SetEvent(c.signal_first);
    if (c.wait_all) SetEvent(c.signal_first == local ? named : local);
    // `result` is written by the waiter without synchronisation, so it may be read only after the
    // join.
    waiter.join();
    EXPECT_EQ(result, c.expected);
    // Whatever the wait took is reset; nothing else is left set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  CloseHandle(named);
  CloseHandle(local);
}

TEST_F(NamedTest, ATableFileNotOfThisBuildIsRebuiltOnlyWhenNobodyHasItOpen) {
  // What another build (or a crash) might leave: a file of the wrong size and contents.
  const std::string path = root_.path() + "/sync/named-objects";
  std::filesystem::create_directories(root_.path() + "/sync");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is opened below.
  std::ofstream(path) << "not a table";
  // While another process (here: another open description holding a shared lock) uses it, it is
  // left alone and named objects fail with a clear error.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Zeroed l_start and l_len, with SEEK_SET, cover the whole file, and an open file description
  // lock requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // An F_OFD_SETLK lock belongs to the open file description, so it conflicts with other
  // descriptions even in the same process; a classic F_SETLK lock would not.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Rebuilt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // This is the description's only descriptor, so closing it drops the shared lock.
  close(fd);
  // Nobody else has it: rebuilt, and usable.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Rebuilt");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(event);
}

TEST(ObjectNameKeyTest, StripsOnePrefix) {
  std::u16string key;
  EXPECT_EQ(winhost::sync::ObjectNameKey(u"Global\\X", &key), ERROR_SUCCESS);
  EXPECT_EQ(key, u"X");
  EXPECT_EQ(winhost::sync::ObjectNameKey(u"Local\\Y", &key), ERROR_SUCCESS);
  EXPECT_EQ(key, u"Y");
  // Only "Global\" is stripped; the '\' in the remaining "Local\Y" makes the name invalid.
  EXPECT_EQ(winhost::sync::ObjectNameKey(u"Global\\Local\\Y", &key), ERROR_PATH_NOT_FOUND);
}

}  // namespace

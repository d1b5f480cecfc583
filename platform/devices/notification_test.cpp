/*
 * Tests how device interface arrivals and removals reach callbacks registered with
 * CM_Register_Notification, and how the log of such events is written and read. A change comes
 * from InjectInterfaceChange in this process, from a winhost child process or from an endpoint's
 * declaration. Callbacks run on another thread than the one that injects, so a test waits on a
 * Recorder's count before it looks at what was seen. Each test sets up a TempHostRoot before
 * anything else. The order of changes matters, since an arrival of a present link and a removal of
 * an absent one are refused.
 */
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/devices_test_util.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/interface_events.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::devices::InjectInterfaceChange;

using devicestest::kClassA;
using devicestest::kClassB;
using devicestest::MakeSocketFile;
// kClassA in the braced text form that the winhost command line and the event log lines take.
constexpr char kClassAText[] = "{11223344-5566-7788-99AA-BBCCDDEEFF00}";
// A link is the device instance id with '#' for its backslashes, between the "\\?\" prefix and the
// class GUID: this one belongs to PCI\VEN_8086&DEV_1572\4&1&0.
constexpr char kLinkA[] = "\\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{11223344-5566-7788-99aa-bbccddeeff00}";
constexpr char kLinkB[] = "\\\\?\\USB#VID_1234&PID_0001#5&2#{0a0b0c0d-0102-0304-0102-030405060708}";

// Upper bound for each wait on a callback. A wait ends as soon as its condition holds, so only a
// failing run takes this long.
constexpr auto kPatience = std::chrono::seconds(30);

// One callback call, with the link copied out so that nothing here points into the event data
// after the callback returns.
struct Seen {
  CM_NOTIFY_ACTION action;
  GUID interface_class;
  std::u16string link;
  // Byte count the callback was given for the whole event, link and terminator included.
  DWORD size;
};

// What one registration's callback saw, in order.
struct Recorder {
  // Guards seen, which the callback's thread appends to while the test's thread waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> seen;

  static DWORD Callback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                        DWORD size) {
    // The context is the Recorder that Register passed, so it must outlive its registration.
    auto* self = static_cast<Recorder*>(context);
    EXPECT_EQ(data->FilterType, CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE);
    std::lock_guard lock(self->mutex);
    self->seen.push_back({action, data->u.DeviceInterface.ClassGuid,
                          std::u16string(data->u.DeviceInterface.SymbolicLink), size});
    self->cv.notify_all();
    return 0;
  }

  // True once at least count events have come, false when kPatience runs out first. More may have
  // arrived by then, so a test that needs an exact number checks seen.size() as well. It locks the
  // mutex itself and must not be called with it held.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kPatience, [&] { return seen.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Builds a valid interface filter. A null class asks for every interface class through the flag
// and leaves ClassGuid zero.
CM_NOTIFY_FILTER InterfaceFilter(const GUID* interface_class) {
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  if (interface_class != nullptr) {
    filter.u.DeviceInterface.ClassGuid = *interface_class;
  } else {
    filter.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
  }
  return filter;
}

// Registers a Recorder for one class, or for all when the class is null. The filter is a local, so
// the registration cannot depend on it after the call. Failures are EXPECTs, so a test goes on
// with whatever handle it got.
HCMNOTIFICATION Register(const GUID* interface_class, Recorder* recorder) {
  CM_NOTIFY_FILTER filter = InterfaceFilter(interface_class);
  HCMNOTIFICATION handle = nullptr;
  EXPECT_EQ(CM_Register_Notification(&filter, recorder, &Recorder::Callback, &handle), CR_SUCCESS);
  EXPECT_NE(handle, nullptr);
  return handle;
}

// The ASSERT needs a void function and leaves only this helper: the calling test continues after a
// failed injection.
void Inject(DWORD action, const GUID& interface_class, const char* link) {
  std::string error;
  ASSERT_TRUE(InjectInterfaceChange(action, interface_class, link, &error)) << error;
}

// Runs winhost to its end and gives its exit code, so a change the child makes has been requested
// by the time this returns. The binary's path goes in front of the arguments as the program to
// start.
int RunWinhost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), winhost::testing::BinaryPath("winhost"));
  winhost::testing::ChildProcess child(std::move(arguments));
  return child.Wait();
}

TEST(DeviceNotification, RegistrationChecksItsArguments) {
  winhost::testing::TempHostRoot root;
  Recorder recorder;
  HCMNOTIFICATION handle = nullptr;
  // One way to spoil a valid filter, and the result registration must give for it.
  struct Case {
    const char* what;
    void (*change)(CM_NOTIFY_FILTER*);
    CONFIGRET expected;
  };
  // Each entry changes one field, so its error can come from that field alone. The handle filter
  // entry changes only the type: the class GUID's bytes stay in the union and are then read as the
  // handle, which names no device.
  const Case cases[] = {
      {"size", [](CM_NOTIFY_FILTER* f) { f->cbSize = 16; }, CR_INVALID_DATA},
      {"reserved", [](CM_NOTIFY_FILTER* f) { f->Reserved = 1; }, CR_INVALID_DATA},
      {"unknown flag", [](CM_NOTIFY_FILTER* f) { f->Flags = 0x10; }, CR_INVALID_FLAG},
      {"instance flag on an interface filter",
       [](CM_NOTIFY_FILTER* f) { f->Flags = CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES; }, CR_INVALID_FLAG},
      {"unknown type", [](CM_NOTIFY_FILTER* f) { f->FilterType = CM_NOTIFY_FILTER_TYPE_MAX; },
       CR_INVALID_DATA},
      {"handle filter on what is no device handle",
       [](CM_NOTIFY_FILTER* f) { f->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE; }, CR_INVALID_DATA},
      {"instance filter", [](CM_NOTIFY_FILTER* f) { f->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE; },
       CR_CALL_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    // A fresh filter for each case keeps one case's change out of the next.
    CM_NOTIFY_FILTER filter = InterfaceFilter(&kClassA);
    c.change(&filter);
    EXPECT_EQ(CM_Register_Notification(&filter, &recorder, &Recorder::Callback, &handle), c.expected)
        << c.what;
    // A refused registration must leave no handle behind. The variable is null from the start and
    // is shared by all cases, so one stray write would show in each later case too.
    EXPECT_EQ(handle, nullptr) << c.what;
  }
  // With a valid filter, each of the next three calls lacks just one required pointer: the filter,
  // the callback or the place for the handle.
  CM_NOTIFY_FILTER filter = InterfaceFilter(&kClassA);
  EXPECT_EQ(CM_Register_Notification(nullptr, &recorder, &Recorder::Callback, &handle), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Register_Notification(&filter, &recorder, nullptr, &handle), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Register_Notification(&filter, &recorder, &Recorder::Callback, nullptr), CR_INVALID_POINTER);

  EXPECT_EQ(CM_Unregister_Notification(nullptr), CR_INVALID_DATA);
  handle = Register(&kClassA, &recorder);
  EXPECT_EQ(CM_Unregister_Notification(handle), CR_SUCCESS);
  // The handle died with the first unregister, so a second one is refused like the null handle
  // above.
  EXPECT_EQ(CM_Unregister_Notification(handle), CR_INVALID_DATA);
}

TEST(DeviceNotification, InProcessChangesReachMatchingRegistrationsInOrder) {
  winhost::testing::TempHostRoot root;
  // A change made before a registration is not its to see.
  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassB, kLinkB);
  // The two recorders differ only in their filter: only_a must miss the class B removal that
  // every_class sees.
  Recorder only_a, every_class;
  HCMNOTIFICATION a = Register(&kClassA, &only_a);
  HCMNOTIFICATION all = Register(nullptr, &every_class);

  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, kLinkA);
  // Can succeed only because link B arrived before the registrations; a removal of an absent link
  // is refused.
  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassB, kLinkB);
  // An endpoint that declares its classes while it listens arrives too; withdrawing them removes it.
  MakeSocketFile(winhost::devices::EndpointDirectory() + "/DEV");
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("DEV", {kClassA}));
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("DEV", {}));
  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassA, kLinkA);

  // Five changes follow the registrations, and four of them are of class A. Both waits come before
  // the locks below, because WaitFor takes the same mutexes.
  ASSERT_TRUE(every_class.WaitFor(5));
  ASSERT_TRUE(only_a.WaitFor(4));
  const std::u16string dev_path = winhost::devices::InterfacePath("DEV", kClassA);
  const std::u16string link_a = winhost::Utf8ToWide(kLinkA);
  const std::u16string link_b = winhost::Utf8ToWide(kLinkB);
  const std::vector<std::pair<CM_NOTIFY_ACTION, std::u16string>> expected_all = {
      {CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, link_a},
      {CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, link_b},
      {CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, dev_path},
      {CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, dev_path},
      {CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, link_a},
  };
  std::lock_guard lock_all(every_class.mutex);
  // WaitFor only proves a minimum; this catches an extra event, such as the early arrival of link
  // B. It is an ASSERT because the loop indexes seen by the expected count.
  ASSERT_EQ(every_class.seen.size(), expected_all.size());
  for (std::size_t i = 0; i < expected_all.size(); ++i) {
    const Seen& seen = every_class.seen[i];
    EXPECT_EQ(seen.action, expected_all[i].first) << i;
    EXPECT_EQ(seen.link, expected_all[i].second) << i;
    // Link B is the one link of class B here; link A and the endpoint's path are of class A.
    EXPECT_EQ(seen.interface_class, seen.link == link_b ? kClassB : kClassA) << i;
    // 24 bytes come before the link: 4 for the filter type, 4 reserved and 16 for the class GUID.
    // The link adds 2 bytes for each UTF-16 unit and its terminator, so a link of 10 units gives
    // 24 + 11 * 2 = 46.
    EXPECT_EQ(seen.size, 24 + (seen.link.size() + 1) * 2) << i;
  }
  std::lock_guard lock_a(only_a.mutex);
  ASSERT_EQ(only_a.seen.size(), 4u);
  EXPECT_EQ(only_a.seen[0].link, link_a);
  // Without the link B removal, the removal of link A moves from index 4 in every_class to index 3
  // here.
  EXPECT_EQ(only_a.seen[3].action, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  EXPECT_EQ(CM_Unregister_Notification(a), CR_SUCCESS);
  EXPECT_EQ(CM_Unregister_Notification(all), CR_SUCCESS);
}

TEST(DeviceNotification, ChangesFromAnotherProcessArriveAndShowInTheInterfaceList) {
  winhost::testing::TempHostRoot root;
  Recorder recorder;
  HCMNOTIFICATION handle = Register(&kClassA, &recorder);

  ASSERT_EQ(RunWinhost({"device", "add", kClassAText, kLinkA}), 0);
  // The child's exit does not mean the callback has run in this process, so the test waits for it.
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(devicestest::ReadInterfaceList(kClassA, 0),
            std::vector<std::u16string>{winhost::Utf8ToWide(kLinkA)});
  EXPECT_TRUE(devicestest::ReadInterfaceList(kClassB, 0).empty());
  // Its device instance id narrows the list to it.
  for (const auto& [id, expected] :
       {std::pair<std::u16string, ULONG>{u"pci\\VEN_8086&DEV_1572\\4&1&0", sizeof kLinkA + 1},
        {u"PCI\\VEN_8086&DEV_1572\\4&1&1", 1}}) {
    // Sizes count characters of a list in which each link ends in a null and one more null ends
    // the list. sizeof kLinkA holds the first null, and the 1 added is the second. The first id
    // matches although its "pci" is in lower case; the second ends in 1 instead of 0, matches
    // nothing and leaves only the closing null.
    ULONG size = 0;
    // A copy, because the call takes a pointer to writable text.
    std::u16string device_id = id;
    ASSERT_EQ(CM_Get_Device_Interface_List_Size(&size, &kClassA, device_id.data(), 0), CR_SUCCESS);
    EXPECT_EQ(size, expected) << winhost::WideToUtf8(id);
  }

  // The link compares without case.
  std::string upper = kLinkA;
  // Also turns the GUID at the link's end to upper case. The unsigned char cast keeps toupper's
  // argument in its valid range.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(RunWinhost({"device", "remove", kClassAText, upper}), 0);
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_TRUE(devicestest::ReadInterfaceList(kClassA, 0).empty());
  {
    // The scope frees the mutex before the unregister below, which waits for a running callback
    // that may need it.
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.seen[0].action, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
    EXPECT_EQ(recorder.seen[0].link, winhost::Utf8ToWide(kLinkA));
    EXPECT_EQ(recorder.seen[1].action, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  }
  EXPECT_EQ(CM_Unregister_Notification(handle), CR_SUCCESS);
}

// A callback that holds on until the test lets it go.
struct Blocker {
  // Set by the first call only, since a promise throws when it is set twice; calls picks out that
  // first call.
  std::promise<void> entered;
  // Needed only when unregister_itself is false. The other path returns before the wait, so a
  // self-undoing Blocker can leave this without a shared state.
  std::shared_future<void> release;
  std::atomic<int> calls{0};
  HCMNOTIFICATION self = nullptr;
  bool unregister_itself = false;

  static DWORD Callback(HCMNOTIFICATION notify, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA,
                        DWORD) {
    auto* blocker = static_cast<Blocker*>(context);
    if (blocker->calls.fetch_add(1) == 0) blocker->entered.set_value();
    if (blocker->unregister_itself) {
      // Uses the handle passed in, not self, which the registering thread writes.
      EXPECT_EQ(CM_Unregister_Notification(notify), CR_SUCCESS);  // returns without waiting for itself
      return 0;
    }
    blocker->release.wait();
    return 0;
  }
};

TEST(DeviceNotification, UnregisterWaitsForTheRunningCallbackAndStopsDelivery) {
  winhost::testing::TempHostRoot root;
  std::promise<void> release;
  Blocker blocker;
  blocker.release = release.get_future().share();
  CM_NOTIFY_FILTER filter = InterfaceFilter(nullptr);
  ASSERT_EQ(CM_Register_Notification(&filter, &blocker, &Blocker::Callback, &blocker.self), CR_SUCCESS);
  // Registered after the blocker, so it sees each change after the blocker's callback has returned.
  Recorder later;
  HCMNOTIFICATION later_handle = Register(nullptr, &later);

  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, kLinkA);
  // The callback must be running before the unregister starts; otherwise there would be nothing to
  // wait for and an early return would be right.
  ASSERT_EQ(blocker.entered.get_future().wait_for(kPatience), std::future_status::ready);
  std::atomic<bool> unregistered{false};
  std::thread unregister([&] {
    EXPECT_EQ(CM_Unregister_Notification(blocker.self), CR_SUCCESS);
    unregistered = true;
  });
  // Time for the other thread to return early if unregistering did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(unregistered.load()) << "returned while its callback was still running";
  // Must come before the join: the thread waits for the callback, and the callback waits for this.
  release.set_value();
  unregister.join();
  EXPECT_TRUE(unregistered.load());

  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassA, kLinkA);
  // The second change would have reached the blocker before later, so once later has both, a
  // second call to the blocker would already be counted.
  ASSERT_TRUE(later.WaitFor(2));
  EXPECT_EQ(blocker.calls.load(), 1) << "a change reached a registration after it was undone";

  // A callback may undo its own registration without deadlocking.
  Blocker self_undoing;
  self_undoing.unregister_itself = true;
  ASSERT_EQ(CM_Register_Notification(&filter, &self_undoing, &Blocker::Callback, &self_undoing.self),
            CR_SUCCESS);
  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassB, kLinkB);
  Inject(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassB, kLinkB);
  // Four in all: two changes of class A above and two of class B here.
  ASSERT_TRUE(later.WaitFor(4));
  EXPECT_EQ(self_undoing.calls.load(), 1);
  // The callback undid this registration, but self still holds the old handle, which is now
  // refused.
  EXPECT_EQ(CM_Unregister_Notification(self_undoing.self), CR_INVALID_DATA);
  EXPECT_EQ(CM_Unregister_Notification(later_handle), CR_SUCCESS);
}

TEST(DeviceNotification, InjectionRefusesBadLinksAndRepeatedChanges) {
  winhost::testing::TempHostRoot root;
  std::string error;
  // Links with no text after the prefix, without the prefix, or with a space, a newline or a
  // non-ASCII character. A space or newline would also break the log's form of one event a line
  // with single spaces between its fields.
  for (const char* bad : {"", "\\\\?\\", "PCI#VEN_1#{11223344-5566-7788-99AA-BBCCDDEEFF00}",
                          "\\\\?\\PCI#VEN 1", "\\\\?\\PCI#VEN_1\n#x", "\\\\?\\PCI#\xC3\xA9"}) {
    EXPECT_FALSE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, bad, &error)) << bad;
  }
  // 604 characters with the prefix, which is too long for a link.
  EXPECT_FALSE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA,
                                     "\\\\?\\" + std::string(600, 'X'), &error));
  // A valid notification action, but neither an arrival nor a removal.
  EXPECT_FALSE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, kClassA, kLinkA, &error));
  // Link A is still absent, as each attempt so far was refused. The arrival further down makes it
  // present, which is what the repeated arrival then runs into.
  EXPECT_FALSE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassA, kLinkA, &error));
  EXPECT_NE(error.find("is not present"), std::string::npos) << error;
  ASSERT_TRUE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, kLinkA, &error));
  EXPECT_FALSE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, kLinkA, &error));
  EXPECT_NE(error.find("present already"), std::string::npos) << error;
  // The same link under another class is another interface.
  EXPECT_TRUE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassB, kLinkA, &error));
}

TEST(DeviceEventLog, ReaderTakesWholeWellFormedLinesOnly) {
  winhost::testing::TempHostRoot root;
  const std::string path = winhost::devices::InterfaceEventLogPath();
  // A log line has four fields with one space between them: the action, the origin, the class and
  // the link.
  const std::string good = std::string("arrival injected ") + kClassAText + " " + kLinkA + "\n";
  {
    std::ofstream out(path, std::ios::binary);
    out << "removal endpoint " << kClassAText << " " << kLinkA << "\n";  // before the reader's start
  }
  // Starts at the log's present size, so the removal line already written is never returned.
  winhost::devices::InterfaceEventReader reader(path, winhost::devices::InterfaceEventLogSize(path));
  // The run of X alone is as long as the limit, so the whole line is over it.
  const std::string too_long = "arrival injected " + std::string(kClassAText) + " \\\\?\\" +
                               std::string(winhost::devices::kMaxEventLine, 'X') + "\n";
  {
    // Each bad line breaks one rule: a space in the link, an unknown action, a GUID without
    // braces, a doubled space, too great a length. The good line after them shows that the reader
    // recovers from each.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "arrival injected {11223344-5566-7788-99AA-BBCCDDEEFF00} \\\\?\\A B\n"  // space in the link
        << "plugged injected " << kClassAText << " " << kLinkA << "\n"
        << "arrival injected 11223344-5566-7788-99AA-BBCCDDEEFF00 " << kLinkA << "\n"
        << "arrival  injected " << kClassAText << " " << kLinkA << "\n"
        << too_long << good << good.substr(0, 20);  // the last line is unfinished
  }
  auto entries = reader.ReadNew();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event.symbolic_link, kLinkA);
  EXPECT_TRUE(entries[0].event.injected);
  EXPECT_EQ(entries[0].event.interface_class, kClassA);
  // An entry's offset is where its line starts. Behind that point lie the good line and the 20
  // characters of the unfinished one, "arrival injected {11".
  EXPECT_EQ(entries[0].offset, winhost::devices::InterfaceEventLogSize(path) - good.size() - 20);

  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next read.
  std::ofstream(path, std::ios::binary | std::ios::app) << good.substr(20);
  entries = reader.ReadNew();
  ASSERT_EQ(entries.size(), 1u);
  // The reader held back the unfinished line and now gives it whole, from its first character: it
  // is the last line, so it starts good.size() before the end.
  EXPECT_EQ(entries[0].offset, winhost::devices::InterfaceEventLogSize(path) - good.size());

  // A log that was replaced is read from its start.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
  // The new log is shorter than the position the reader had reached, which is how this case
  // differs from an append.
  EXPECT_EQ(reader.ReadNew().size(), 1u);
  EXPECT_TRUE(reader.ReadNew().empty());

  // A writer appends after a line that another writer left unfinished, without losing its own.
  std::ofstream(path, std::ios::binary | std::ios::app) << "arrival inj";
  std::string error;
  ASSERT_TRUE(InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassB, kLinkB, &error))
      << error;
  entries = reader.ReadNew();
  // Only the injected event comes back; the fragment "arrival inj" yields no entry. Link B tells
  // it from the link A lines used before.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event.symbolic_link, kLinkB);
}

}  // namespace

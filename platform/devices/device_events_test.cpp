// Device-handle notifications, device broadcasts to windows and services, removal queries from another
// process, and the tree's walks and status.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/dbt.h"
#include "platform/devices/devices_test_util.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/handle_events.h"
#include "platform/devices/interface_events.h"
#include "platform/devio/devio.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "platform/window/window.h"

namespace {

using devicestest::kClassA;

// A device endpoint that listens (connections wait in its backlog), so that CreateFile opens it.
class ListeningDevice {
 public:
  // Binds a socket named after the device in the endpoint directory. The tests create their
  // TempHostRoot first, so the directory is looked up with that root in place.
  explicit ListeningDevice(const std::string& name) : name_(name) {
    const std::string path = winhost::devices::EndpointDirectory() + "/" + name;
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies no terminator; the zeroed address supplies it, as long as the path is shorter than
    // sun_path.
    path.copy(address.sun_path, path.size());
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~ListeningDevice() { ::close(fd_); }
  // Opens the device by its Win32 name, so TESTDEV becomes \\.\Global\TESTDEV. The caller closes
  // the handle.
  HANDLE Open() const {
    const std::u16string path = u"\\\\.\\Global\\" + winhost::Utf8ToWide(name_);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// What callbacks saw, with a wait for a count.
class Seen {
 public:
  void Add(DWORD value) {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  // Returns a copy of everything recorded so far, which may be more than `count`. After 20 seconds
  // it returns what there is, so a lost event shows up as a failed comparison and not as a hang.
  std::vector<DWORD> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= count; });
    return values_;
  }
  // Doesn't wait, so it suits checks that something did not happen, made once a later event is
  // known to have been served.
  std::vector<DWORD> Now() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DWORD> values_;
};

// An event of another filter type or with short data is not recorded, so it shows as a missing
// entry in the test that waits for it.
DWORD RecordAction(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                   DWORD size) {
  if (data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE && size >= sizeof(CM_NOTIFY_EVENT_DATA))
    static_cast<Seen*>(context)->Add(action);
  return 0;
}

// `seen` is the callback's context and must outlive the registration. A failed registration is
// reported here and returns null.
HCMNOTIFICATION RegisterHandle(HANDLE device, Seen* seen) {
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
  filter.u.DeviceHandle.hTarget = device;
  HCMNOTIFICATION handle = nullptr;
  EXPECT_EQ(CM_Register_Notification(&filter, seen, &RecordAction, &handle), CR_SUCCESS);
  return handle;
}

// Puts the program's path in front as the first argument and returns what Wait gives, which the
// tests read as an exit code with 0 for success.
int RunWinhost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), winhost::testing::BinaryPath("winhost"));
  winhost::testing::ChildProcess child(std::move(arguments));
  return child.Wait();
}

// Two devices are open, and the events of one must not reach the registration on the other.
// Requests come both from a child process and from this one.
TEST(DeviceHandleEvents, RemovalQueriesAndRemovalsReachTheHandlesOfThatDevice) {
  winhost::testing::TempHostRoot root;
  ListeningDevice device("TESTDEV"), other("OTHERDEV");
  HANDLE file = device.Open();
  HANDLE other_file = other.Open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(other_file, INVALID_HANDLE_VALUE);
  Seen seen, other_seen;
  HCMNOTIFICATION registration = RegisterHandle(file, &seen);
  HCMNOTIFICATION other_registration = RegisterHandle(other_file, &other_seen);

  // From another process, as an administrator would; the device name compares without case.
  EXPECT_EQ(RunWinhost({"device", "query-remove", "testdev", "--refuse"}), 0);
  EXPECT_EQ(RunWinhost({"device", "query-remove", "TESTDEV"}), 0);
  std::string error;
  ASSERT_TRUE(winhost::devices::AnnounceDeviceRemoved("TESTDEV", &error)) << error;
  // The refused query gives two events (query, query failed), the accepted one two more (query,
  // pending) and the announced removal the fifth.
  EXPECT_EQ(seen.WaitFor(5),
            (std::vector<DWORD>{CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED,
                                CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEREMOVEPENDING,
                                CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE}));
  EXPECT_TRUE(other_seen.Now().empty());

  EXPECT_NE(RunWinhost({"device", "query-remove", "NOSUCHDEV"}), 0);
  EXPECT_EQ(CM_Unregister_Notification(registration), CR_SUCCESS);
  // A second unregistration of the same handle is refused, not ignored.
  EXPECT_EQ(CM_Unregister_Notification(registration), CR_INVALID_DATA);
  // TESTDEV is announced before OTHERDEV, and events are served in order. Once the other
  // registration has its removal, one for `seen` would have come already, so the count of 5 below
  // needs no delay.
  ASSERT_TRUE(winhost::devices::AnnounceDeviceRemoved("TESTDEV", &error));
  ASSERT_TRUE(winhost::devices::AnnounceDeviceRemoved("OTHERDEV", &error));
  EXPECT_EQ(other_seen.WaitFor(1), (std::vector<DWORD>{CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE}));
  EXPECT_EQ(seen.Now().size(), 5u) << "nothing after unregistering";
  EXPECT_EQ(CM_Unregister_Notification(other_registration), CR_SUCCESS);
  CloseHandle(file);
  CloseHandle(other_file);
}

// A line is an action word, one space and a device name.
TEST(DeviceHandleEvents, LogLinesAreCheckedWhenRead) {
  winhost::devices::HandleEvent event;
  EXPECT_TRUE(winhost::devices::ParseHandleEvent("remove-pending XMCMPC", &event));
  EXPECT_EQ(event.action, CM_NOTIFY_ACTION_DEVICEREMOVEPENDING);
  EXPECT_EQ(event.device, "XMCMPC");
  // In turn: nothing at all, no device, an unknown action, a slash in the name, two spaces, and a
  // second word after the name.
  for (const char* bad : {"", "remove-pending", "explode XMCMPC", "remove-complete a/b", "query-remove  X",
                          "remove-complete A B"})
    EXPECT_FALSE(winhost::devices::ParseHandleEvent(bad, &event)) << bad;
}

// A window thread that records the device broadcasts it gets, and unregisters the handle notification
// from its procedure on the removal query (which must not wait for the notification thread).
struct BroadcastWindow {
  // A window procedure has no object of its own, so it reaches the test's state through `current`.
  // Messages other than WM_DEVICECHANGE, such as those sent during creation, get the default
  // handling.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wparam, lparam);
    auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      auto* data = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lparam);
      current->link = winhost::WideToUtf8(data->dbcc_name);
      current->interface_class = data->dbcc_classguid;
    } else if (header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
      auto* data = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lparam);
      current->notified = data->dbch_hdevnotify;
      if (wparam == DBT_DEVICEQUERYREMOVE) UnregisterDeviceNotification(data->dbch_hdevnotify);
    }
    // Recorded last. The lock in Seen then makes the fields written above visible to the test
    // thread once WaitFor returns, and a recorded query means that the unregistration has been
    // done too.
    current->seen.Add(static_cast<DWORD>(wparam));
    return TRUE;
  }
  // Set before the window is created and cleared after its thread has been joined, so the
  // procedure doesn't meet a null here.
  static inline BroadcastWindow* current = nullptr;

  Seen seen;
  std::string link;
  GUID interface_class{};
  HDEVNOTIFY notified = nullptr;
};

// Follows one window through an arrival, a removal query that it answers by unregistering, and an
// interface removal, then tries recipients that must be refused.
TEST(DeviceBroadcast, AWindowGetsInterfaceAndHandleEventsOnItsThread) {
  winhost::testing::TempHostRoot root;
  ListeningDevice device("TESTDEV");
  HANDLE file = device.Open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BroadcastWindow state;
  BroadcastWindow::current = &state;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &BroadcastWindow::Procedure;
  window_class.lpszClassName = u"BroadcastTest";
  ASSERT_NE(RegisterClassExW(&window_class), 0);

  // Messages go to the thread that created the window, so the pump thread creates it and passes
  // the handle back through the promise.
  std::promise<HWND> created;
  std::thread pump([&] {
    HWND window =
        CreateWindowExW(0, u"BroadcastTest", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    created.set_value(window);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
      DispatchMessageW(&message);
    // A window can be destroyed only by the thread that created it, so this belongs here and not
    // after the join.
    DestroyWindow(window);
  });
  HWND window = created.get_future().get();
  DEV_BROADCAST_DEVICEINTERFACE_W interface_filter{};
  interface_filter.dbcc_size = sizeof interface_filter;
  interface_filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  interface_filter.dbcc_classguid = kClassA;
  // Both registrations name the same window. The procedure tells their events apart by the device
  // type in the header.
  HDEVNOTIFY interfaces = RegisterDeviceNotificationW(window, &interface_filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(interfaces, nullptr);
  DEV_BROADCAST_HANDLE handle_filter{};
  handle_filter.dbch_size = sizeof handle_filter;
  handle_filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  handle_filter.dbch_handle = file;
  HDEVNOTIFY handles = RegisterDeviceNotificationW(window, &handle_filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handles, nullptr);
  EXPECT_NE(handles, interfaces);

  std::string error;
  const std::string link = "\\\\?\\PCI#VEN_1F0C&DEV_0001#4&1&0#{11223344-5566-7788-99AA-BBCCDDEEFF00}";
  ASSERT_TRUE(winhost::devices::InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA, link,
                                                      &error));
  EXPECT_EQ(state.seen.WaitFor(1), (std::vector<DWORD>{DBT_DEVICEARRIVAL}));
  EXPECT_EQ(state.link, link);
  EXPECT_TRUE(state.interface_class == kClassA);

  ASSERT_TRUE(winhost::devices::QueryRemoveDevice("TESTDEV", false, &error)) << error;
  EXPECT_EQ(state.seen.WaitFor(2)[1], DBT_DEVICEQUERYREMOVE);
  // The handle inside the broadcast is the one that registering returned, which is what lets the
  // procedure unregister without any other state.
  EXPECT_EQ(state.notified, handles);
  // The procedure unregistered on the query: the pending removal may still come (it was queued before),
  // nothing later does.
  ASSERT_TRUE(winhost::devices::InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kClassA, link,
                                                      &error));
  std::vector<DWORD> after;
  // Each turn waits for one entry more than the last copy held. The interface removal was injected
  // last, so it ends the list whether the pending removal was recorded (4 entries) or not (3). The
  // bound of 200 keeps a missing event from looping without end.
  for (int i = 0; i < 200 && (after.empty() || after.back() != DBT_DEVICEREMOVECOMPLETE); ++i)
    after = state.seen.WaitFor(after.size() + 1);
  // The one entry that may or may not be there is dropped, so a single expected list fits both
  // outcomes.
  std::erase(after, DBT_DEVICEREMOVEPENDING);
  EXPECT_EQ(after, (std::vector<DWORD>{DBT_DEVICEARRIVAL, DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVECOMPLETE}));
  EXPECT_EQ(UnregisterDeviceNotification(handles), FALSE) << "unregistered by the procedure already";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(UnregisterDeviceNotification(interfaces));

  // WM_QUIT goes to the thread and not to the window, and it ends the GetMessage loop.
  PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 0, 0);
  // Must come before `current` is cleared and `state` goes away, as the procedure uses both. After
  // the join the window is destroyed too, which the first refusal below relies on.
  pump.join();
  BroadcastWindow::current = nullptr;
  UnregisterClassW(u"BroadcastTest", nullptr);
  CloseHandle(file);

  // Refused registrations.
  EXPECT_EQ(RegisterDeviceNotificationW(window, &interface_filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << "the window is gone";
  // The value is not null, so it passes the parameter check and is refused as a service handle
  // that is not live.
  EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x1234), &interface_filter,
                                        DEVICE_NOTIFY_SERVICE_HANDLE),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// One service in an in-process dispatcher that registers for interface arrivals through its status
// handle and stops after the first device event.
Seen* g_service_seen = nullptr;
// File-level state, because the service's entry point and handler have fixed signatures and the
// handler is registered with a null context.
SERVICE_STATUS_HANDLE g_status = nullptr;
// Fulfilled once the service has registered for events; the test injects nothing before that.
std::promise<void>* g_registered = nullptr;

// Records device interface events only. Every control, known or not, is answered with NO_ERROR.
DWORD ServiceHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID) {
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(event_data);
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) g_service_seen->Add(event_type);
  }
  return NO_ERROR;
}

void ServiceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(u"DevEventSvc", &ServiceHandler, nullptr);
  // The zero in third place means that no controls such as stop are accepted. Device events need
  // no such bit here: the test expects one to arrive.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  SetServiceStatus(g_status, &status);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kClassA;
  EXPECT_NE(RegisterDeviceNotificationW(g_status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);
  g_registered->set_value();
  // Keeps the service running until the handler has recorded the event. The wait ends after 20
  // seconds at the latest, so the service stops even if no event comes.
  g_service_seen->WaitFor(1);
  status.dwCurrentState = SERVICE_STOPPED;
  // Reporting SERVICE_STOPPED for the only service lets StartServiceCtrlDispatcherW return, and
  // with it the dispatcher thread.
  SetServiceStatus(g_status, &status);
}

// The order is: the service registers, the test injects an arrival, the handler records it, the
// service stops and the dispatcher ends.
TEST(DeviceBroadcast, AServiceGetsDeviceEventsThroughItsHandler) {
  winhost::testing::TempHostRoot root;
  Seen seen;
  std::promise<void> registered;
  g_service_seen = &seen;
  g_registered = &registered;
  // A writable array, since the service table takes a non-const name pointer.
  WCHAR name[] = u"DevEventSvc";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
  // The call blocks for as long as the service runs, so it needs a thread of its own.
  std::thread dispatcher([&] { StartServiceCtrlDispatcherW(table); });
  registered.get_future().wait();
  std::string error;
  ASSERT_TRUE(winhost::devices::InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kClassA,
                                                      "\\\\?\\ROOT#SVCTEST#0000#{x}", &error))
      << error;
  // After the join neither the handler nor ServiceMain runs, so the list is final and the globals
  // can be cleared.
  dispatcher.join();
  EXPECT_EQ(seen.Now(), (std::vector<DWORD>{DBT_DEVICEARRIVAL}));
  g_service_seen = nullptr;
  g_registered = nullptr;
}

// Depth counts from the root of the tree at 0, so the root complex is at 1 and its children at 2.
TEST(DeviceTree, WalksStatusAndIdsOfTheSampleTree) {
  winhost::testing::TempHostRoot root;
  DEVINST root_complex = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&root_complex, u"ACPI\\PNP0A08\\0", 0), CR_SUCCESS);
  ULONG depth = 0;
  ASSERT_EQ(CM_Get_Depth(&depth, root_complex, 0), CR_SUCCESS);
  EXPECT_EQ(depth, 1u);
  DEVINST child = 0;
  ASSERT_EQ(CM_Get_Child(&child, root_complex, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Depth(&depth, child, 0), CR_SUCCESS);
  EXPECT_EQ(depth, 2u);
  DEVINST parent = 0;
  ASSERT_EQ(CM_Get_Parent(&parent, child, 0), CR_SUCCESS);
  EXPECT_EQ(parent, root_complex);
  // Every child of the first root complex, by siblings, has it as its parent.
  std::size_t children = 0;
  // The step runs only when a next sibling was found, so this counts moves between siblings: five
  // children give 4, the smallest number that passes the check below.
  for (DEVINST at = child; at != 0; ++children) {
    ASSERT_EQ(CM_Get_Parent(&parent, at, 0), CR_SUCCESS);
    EXPECT_EQ(parent, root_complex);
    DEVINST next = 0;
    if (CM_Get_Sibling(&next, at, 0) != CR_SUCCESS) break;
    at = next;
  }
  EXPECT_GT(children, 3u);
  DEVINST second_root = 0;
  ASSERT_EQ(CM_Get_Sibling(&second_root, root_complex, 0), CR_SUCCESS);
  ULONG length = 0;
  // The size leaves out the terminator: the ID compared below has 14 characters, so the buffer is
  // 15. Offering 13 must fail, and offering 15 fits exactly.
  ASSERT_EQ(CM_Get_Device_ID_Size(&length, second_root, 0), CR_SUCCESS);
  // Filled with a character that is not zero, so the terminator has to come from the call itself.
  std::vector<WCHAR> id(length + 1, u'#');
  EXPECT_EQ(CM_Get_Device_IDW(second_root, id.data(), length - 1, 0), CR_BUFFER_SMALL);
  ASSERT_EQ(CM_Get_Device_IDW(second_root, id.data(), length + 1, 0), CR_SUCCESS);
  EXPECT_EQ(winhost::WideToUtf8(id.data()), "ACPI\\PNP0A08\\1");

  // A node with a service is started; one without has no driver.
  ULONG status = 0, problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, root_complex, 0), CR_SUCCESS);
  EXPECT_EQ(status & (DN_DRIVER_LOADED | DN_STARTED), 0u);
  EXPECT_EQ(problem, CM_PROB_FAILED_INSTALL);
  DEVINST sata = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&sata, u"PCI\\VEN_8086&DEV_A182&SUBSYS_0A6B1F0C&REV_09\\4&1C2A0000&0&B800", 0),
            CR_SUCCESS);
  // The problem code is optional: null is accepted in its place.
  ASSERT_EQ(CM_Get_DevNode_Status(&status, nullptr, sata, 0), CR_SUCCESS);
  EXPECT_EQ(status & (DN_DRIVER_LOADED | DN_STARTED), DN_DRIVER_LOADED | DN_STARTED);
  // A number that is expected to belong to no node in the sample tree; it must be refused, not
  // reported as a node without children.
  EXPECT_EQ(CM_Get_Child(&child, 0xFFFFFF, 0), CR_INVALID_DEVNODE);
}

// The variable is set after the library has been loaded and still takes effect, so it counts at
// each GetProcAddress call and not at load time.
TEST(Loader, TheSwitchHidesNamedExportsOfTheSystemLibraries) {
  HMODULE cfgmgr = LoadLibraryW(u"CfgMgr32.dll");
  ASSERT_NE(cfgmgr, nullptr);
  EXPECT_NE(GetProcAddress(cfgmgr, "CM_Register_Notification"), nullptr);
  // Two names split by a comma. Both are looked up below, so the first and the last place in the
  // list are covered.
  setenv(winhost::kHiddenExportsVariable, "CM_Unregister_Notification,CM_Register_Notification", 1);
  EXPECT_EQ(GetProcAddress(cfgmgr, "CM_Register_Notification"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(cfgmgr, "CM_Unregister_Notification"), nullptr);
  // Clearing the variable brings the exports back at once, and keeps the setting from reaching
  // later tests in this process.
  unsetenv(winhost::kHiddenExportsVariable);
  EXPECT_NE(GetProcAddress(cfgmgr, "CM_Unregister_Notification"), nullptr);
  FreeLibrary(cfgmgr);
}

}  // namespace

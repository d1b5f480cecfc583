// StartServiceCtrlDispatcherW, RegisterServiceCtrlHandlerExW and SetServiceStatus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/service/dispatcher.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/service/systemd_notify.h"

namespace winhost::service {
namespace {

// Bytes on the dispatcher's wake-up pipe.
constexpr char kWakeTerm = 'T';    // SIGTERM: stop every service
constexpr char kWakeChange = 'C';  // a status, a request or a main thread changed

// One entry of the service table. The names, main function and arguments are set before the
// service threads start; the handler, status and flags change later, under the dispatcher's mutex.
struct Slot {
  std::u16string table_name;
  std::u16string name;  // the name the status is recorded under
  LPSERVICE_MAIN_FUNCTIONW main = nullptr;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  bool registered = false;
  // Begins as start pending with no accepted controls, so a STOP that comes before the first
  // report is held back.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  bool stopped = false;         // reported SERVICE_STOPPED
  bool main_ended = false;      // its main function returned
  bool stop_requested = false;  // a STOP arrived before the service accepted one
  std::vector<std::u16string> args;
  // Points into the strings of `args` and ends with a null pointer, so `args` must not change once
  // this is filled.
  std::vector<LPWSTR> argv;
  std::thread thread;
};

// Lives on the stack of the thread waiting in DeliverControl, while the queue holds only its
// address. Nothing may touch it once `done` has been seen by that thread.
struct Request {
  std::size_t slot;
  DWORD control;
  DWORD result = ERROR_SUCCESS;
  SERVICE_STATUS status{};
  bool done = false;
};

// A device event for a service's handler, with the data it points to.
struct DeviceEvent {
  std::size_t slot;
  DWORD event_type;
  LPVOID data;
  std::shared_ptr<void> keep_alive;  // what `data` points into
};

// The state shared by the dispatcher's thread, the service threads and other callers. It is held
// by shared pointers, so a service thread that outlasts the dispatcher still finds it, and the
// pipe closes with the last holder.
struct Dispatcher {
  std::mutex mutex;
  std::condition_variable changed;
  // The list is complete before the dispatcher is published and does not change afterwards, so
  // indexes stay valid; its size is also read without the lock.
  std::vector<std::unique_ptr<Slot>> slots;
  std::deque<Request*> requests;
  std::deque<DeviceEvent> device_events;
  std::thread::id thread_id;
  std::uint32_t serial = 0;
  int wake[2] = {-1, -1};
  bool notified_ready = false;

  ~Dispatcher() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
  // The byte says only that something changed; the details are in the slots and queues. A caller
  // therefore updates those first and writes the byte afterwards.
  void Wake(char byte) { [[maybe_unused]] ssize_t ignored = ::write(wake[1], &byte, 1); }
};

// Guards `g_active` and `g_serial`. The descriptor below is atomic instead, because a signal
// handler must not take a mutex.
std::mutex g_mutex;
std::shared_ptr<Dispatcher> g_active;
std::uint32_t g_serial = 0;
std::atomic<int> g_term_fd{-1};

void OnSigterm(int) {
  // The write may change errno, and the interrupted code may be about to read it, so the old value
  // is put back.
  const int saved = errno;
  const int fd = g_term_fd.load();
  if (fd >= 0) {
    const char byte = kWakeTerm;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Returns a shared copy, so the dispatcher outlives the caller's use of it even if it stops being
// the active one meanwhile.
std::shared_ptr<Dispatcher> Active() {
  std::lock_guard lock(g_mutex);
  return g_active;
}

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

// The slot a name refers to; a process with one service answers to any name, as a service that owns
// its process does.
int FindSlot(const Dispatcher& d, std::u16string_view name) {
  // Matches both the name in the table and the name the status is recorded under, since these can
  // differ in a process with one service.
  for (std::size_t i = 0; i < d.slots.size(); ++i) {
    if (SameName(d.slots[i]->table_name, name) || SameName(d.slots[i]->name, name))
      return static_cast<int>(i);
  }
  return d.slots.size() == 1 ? 0 : -1;
}

// Puts the serial above the low 16 bits and the slot number plus one in them: serial 1 and slot 0
// give 0x10001. The added one keeps the low part from being zero, which the parser rejects.
SERVICE_STATUS_HANDLE MakeStatusHandle(std::uint32_t serial, std::size_t slot) {
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(
      static_cast<std::uintptr_t>((std::uint64_t{serial} << 16) | (slot + 1)));
}

// Takes the handle apart without checking that it is current; callers compare the serial and the
// index with the active dispatcher.
bool ParseStatusHandle(SERVICE_STATUS_HANDLE handle, std::uint32_t* serial, std::size_t* slot) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  if ((value & 0xFFFF) == 0) return false;
  *serial = static_cast<std::uint32_t>(value >> 16);
  *slot = static_cast<std::size_t>((value & 0xFFFF) - 1);
  return true;
}

// Calls a service's handler; called on the dispatcher's thread without the lock held.
DWORD CallHandler(Dispatcher& d, std::size_t index, DWORD control, SERVICE_STATUS* status_after,
                  DWORD event_type = 0, LPVOID event_data = nullptr) {
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  {
    std::lock_guard lock(d.mutex);
    Slot& slot = *d.slots[index];
    // A service without a handler yet, or one that has reported its stop, gets no more controls.
    if (!slot.registered || slot.stopped) return ERROR_SERVICE_NOT_ACTIVE;
    handler = slot.handler;
    context = slot.context;
  }
  // The lock is released by now because a handler commonly calls SetServiceStatus, which takes the
  // same mutex and would otherwise block for good.
  const DWORD result =
      handler != nullptr ? handler(control, event_type, event_data, context) : ERROR_CALL_NOT_IMPLEMENTED;
  // Read after the handler returns, so the status includes what the handler reported while it ran.
  if (status_after != nullptr) {
    std::lock_guard lock(d.mutex);
    *status_after = d.slots[index]->status;
  }
  return result;
}

// One pass over what the wake-up asked for. Returns true when every service is done.
bool ServeWake(Dispatcher& d, bool term) {
  // The work is gathered under the lock into local lists and carried out after its release, since
  // the handlers must run without it.
  std::vector<std::size_t> stops;
  std::deque<Request*> requests;
  std::deque<DeviceEvent> device_events;
  {
    std::lock_guard lock(d.mutex);
    for (std::size_t i = 0; i < d.slots.size(); ++i) {
      Slot& slot = *d.slots[i];
      // The signal only sets a mark here. A service that does not accept STOP yet keeps the mark
      // until a later pass, usually the one its next status report wakes.
      if (term && !slot.stopped && !slot.main_ended) slot.stop_requested = true;
      // A STOP is delivered once the service accepts it; one that arrived earlier waits until then.
      if (slot.stop_requested && slot.registered && !slot.stopped &&
          (slot.status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0 &&
          slot.status.dwCurrentState != SERVICE_STOP_PENDING) {
        // Cleared as the STOP is taken up, so later passes do not send it again.
        slot.stop_requested = false;
        stops.push_back(i);
      }
    }
    // Takes the whole queue at once; what arrives during the handler calls waits for the next
    // pass, which its own wake-up byte brings about.
    requests.swap(d.requests);
    device_events.swap(d.device_events);
  }
  for (std::size_t i : stops)
    CallHandler(d, i, SERVICE_CONTROL_STOP, nullptr);
  for (const DeviceEvent& event : device_events)
    CallHandler(d, event.slot, SERVICE_CONTROL_DEVICEEVENT, nullptr, event.event_type, event.data);
  for (Request* request : requests) {
    SERVICE_STATUS after{};
    const DWORD result = CallHandler(d, request->slot, request->control, &after);
    {
      // The answer is written before `done`, all under the lock. Once the lock is free the waiting
      // thread may return and its request is gone, so the pointer is not used after that.
      std::lock_guard lock(d.mutex);
      request->result = result;
      request->status = after;
      request->done = true;
    }
    d.changed.notify_all();
  }
  std::lock_guard lock(d.mutex);
  // A main function that has returned counts as done even if the service did not report
  // SERVICE_STOPPED.
  return std::all_of(d.slots.begin(), d.slots.end(),
                     [](const std::unique_ptr<Slot>& slot) { return slot->stopped || slot->main_ended; });
}

std::vector<std::u16string> StartArguments() {
  std::vector<std::u16string> args;
  const char* text = std::getenv(kServiceArgsVariable);
  if (text == nullptr) return args;
  // Parsing without exceptions turns malformed text into a value that is not an array, which gives
  // no arguments. Items that are not strings are skipped: ["a", 5, "b"] gives "a" and "b".
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return args;
  for (const auto& item : parsed) {
    if (item.is_string()) args.push_back(Utf8ToWide(item.get<std::string>()));
  }
  return args;
}

}  // namespace

DWORD DeliverControl(std::u16string_view name, DWORD control, SERVICE_STATUS* status, bool* found) {
  std::shared_ptr<Dispatcher> d = Active();
  *found = false;
  if (d == nullptr) return ERROR_SERVICE_NOT_ACTIVE;
  std::unique_lock lock(d->mutex);
  const int index = FindSlot(*d, name);
  if (index < 0) return ERROR_SERVICE_NOT_ACTIVE;
  *found = true;
  // On its own thread, for example from inside a handler, the dispatcher would wait for itself, so
  // the handler is called directly. The lock goes first because CallHandler takes it again.
  if (std::this_thread::get_id() == d->thread_id) {
    lock.unlock();
    return CallHandler(*d, static_cast<std::size_t>(index), control, status);
  }
  Request request{static_cast<std::size_t>(index), control};
  d->requests.push_back(&request);
  d->Wake(kWakeChange);
  // Waiting releases the lock, so the dispatcher can take the request and fill in the answer. The
  // condition guards against wake-ups meant for other requests.
  d->changed.wait(lock, [&] { return request.done; });
  if (status != nullptr) *status = request.status;
  return request.result;
}

bool IsLiveStatusHandle(SERVICE_STATUS_HANDLE handle) {
  std::shared_ptr<Dispatcher> d = Active();
  std::uint32_t serial = 0;
  std::size_t index = 0;
  // The serial tells this dispatcher's handles from those of an earlier one in the same process,
  // whose slot numbers could be the same.
  if (d == nullptr || !ParseStatusHandle(handle, &serial, &index) || serial != d->serial) return false;
  std::lock_guard lock(d->mutex);
  return index < d->slots.size() && d->slots[index]->registered && !d->slots[index]->stopped;
}

// Queues the event and returns without waiting for the handler, so true means queued, not handled.
// `keep_alive` travels with the event and holds the data until the handler has run.
bool PostDeviceEvent(SERVICE_STATUS_HANDLE handle, DWORD event_type, LPVOID event_data,
                     std::shared_ptr<void> keep_alive) {
  std::shared_ptr<Dispatcher> d = Active();
  std::uint32_t serial = 0;
  std::size_t index = 0;
  if (d == nullptr || !ParseStatusHandle(handle, &serial, &index) || serial != d->serial) return false;
  std::lock_guard lock(d->mutex);
  if (index >= d->slots.size()) return false;
  d->device_events.push_back({index, event_type, event_data, std::move(keep_alive)});
  d->Wake(kWakeChange);
  return true;
}

}  // namespace winhost::service

using winhost::service::Dispatcher;
using winhost::service::Slot;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* service_table) {
  namespace svc = winhost::service;
  if (service_table == nullptr || service_table[0].lpServiceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto d = std::make_shared<Dispatcher>();
  for (const SERVICE_TABLE_ENTRYW* entry = service_table; entry->lpServiceName != nullptr; ++entry) {
    // The slot limit follows from the handle layout: the highest index is 0xFFFE, and with one
    // added it just fits in 16 bits.
    if (entry->lpServiceProc == nullptr || !svc::IsValidServiceName(entry->lpServiceName) ||
        d->slots.size() >= 0xFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto slot = std::make_unique<Slot>();
    slot->table_name = entry->lpServiceName;
    slot->name = slot->table_name;
    slot->main = entry->lpServiceProc;
    d->slots.push_back(std::move(slot));
  }
  // With a single service, the name it was started under replaces the recorded name if it is
  // valid; the table name still matches in lookups. With several services it would be unclear
  // which one is meant.
  if (d->slots.size() == 1) {
    if (const char* started_as = std::getenv(svc::kServiceNameVariable)) {
      std::u16string name = winhost::Utf8ToWide(started_as);
      if (svc::IsValidServiceName(name)) d->slots[0]->name = name;
    }
  }
  const std::vector<std::u16string> start_args = svc::StartArguments();
  for (auto& slot : d->slots) {
    // The first argument is the service's name, as service main functions expect, followed by the
    // start arguments.
    slot->args.push_back(slot->name);
    slot->args.insert(slot->args.end(), start_args.begin(), start_args.end());
    // The pointers are taken only after the last insertion, because a growing vector moves its
    // strings.
    for (auto& arg : slot->args)
      slot->argv.push_back(arg.data());
    slot->argv.push_back(nullptr);
  }
  // A service runs once on the host: another live process that runs it keeps it.
  for (const auto& slot : d->slots) {
    const svc::RunState state = svc::ReadRunState(slot->name);
    // Only a different live process is an obstacle here; a second dispatcher in this process is
    // caught by the `g_active` check below.
    if (state.status.dwCurrentState != SERVICE_STOPPED && state.pid != 0 &&
        state.pid != static_cast<std::uint32_t>(::getpid())) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
  }
  // Close-on-exec keeps programs started by the services from inheriting the pipe.
  if (::pipe2(d->wake, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  {
    std::lock_guard lock(svc::g_mutex);
    // The check and the publication share one lock, so of two threads that come here together only
    // one becomes the dispatcher.
    if (svc::g_active != nullptr) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    d->serial = ++svc::g_serial;
    d->thread_id = std::this_thread::get_id();
    svc::g_active = d;
  }

  // SIGTERM is the STOP control.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = svc::OnSigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Stored before the handler is installed, so the first SIGTERM already finds the pipe.
  svc::g_term_fd.store(d->wake[1]);
  ::sigaction(SIGTERM, &action, &previous);

  for (std::size_t i = 0; i < d->slots.size(); ++i) {
    Slot* slot = d->slots[i].get();
    // The thread holds `d` by value, which keeps the slot behind the plain pointer in place even
    // after this function has returned.
    slot->thread = std::thread([d, slot] {
      slot->main(static_cast<DWORD>(slot->args.size()), slot->argv.data());
      {
        std::lock_guard lock(d->mutex);
        slot->main_ended = true;
      }
      d->changed.notify_all();
      // Lets the loop below notice that this service is done, even if it made no last report.
      d->Wake(svc::kWakeChange);
    });
  }

  for (;;) {
    char bytes[64];
    const ssize_t got = ::read(d->wake[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // One read can return several bytes, and they are served in a single pass: "CTC" counts as a
    // SIGTERM and needs no second pass.
    const bool term = std::find(bytes, bytes + got, svc::kWakeTerm) != bytes + got;
    if (svc::ServeWake(*d, term)) break;
  }

  // The descriptor is withdrawn before the old handler comes back, so OnSigterm no longer writes
  // to a pipe that is about to close.
  svc::g_term_fd.store(-1);
  ::sigaction(SIGTERM, &previous, nullptr);
  {
    std::lock_guard lock(svc::g_mutex);
    svc::g_active.reset();
  }
  {
    // Requests that came after the last pass find no service any more.
    std::lock_guard lock(d->mutex);
    // The waiting threads would otherwise sleep on, since no further pass will answer them.
    for (svc::Request* request : d->requests) {
      request->result = ERROR_SERVICE_NOT_ACTIVE;
      request->done = true;
    }
    d->requests.clear();
  }
  d->changed.notify_all();
  // A service's main normally returns right after it reports SERVICE_STOPPED; one that does not
  // within the bound is left to end with the process.
  {
    std::unique_lock lock(d->mutex);
    const auto bound = std::chrono::nanoseconds(winhost::clock::RealNanosFor(30000));
    d->changed.wait_for(lock, bound, [&] {
      return std::all_of(d->slots.begin(), d->slots.end(), [](const auto& slot) { return slot->main_ended; });
    });
  }
  // A std::thread that is still joinable when destroyed ends the process, so each one is either
  // joined or detached. Joining happens outside the lock and only after the main function has
  // returned, so it is short.
  for (auto& slot : d->slots) {
    bool ended = false;
    {
      std::lock_guard lock(d->mutex);
      ended = slot->main_ended;
    }
    if (ended) {
      slot->thread.join();
    } else {
      slot->thread.detach();  // it holds the dispatcher state alive
    }
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR service_name, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  std::shared_ptr<Dispatcher> d = winhost::service::Active();
  if (service_name == nullptr || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (d == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::lock_guard lock(d->mutex);
  const int index = winhost::service::FindSlot(*d, service_name);
  if (index < 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Registering again replaces the handler and context, and yields the same handle value, since
  // that depends only on the serial and the slot.
  Slot& slot = *d->slots[static_cast<std::size_t>(index)];
  slot.handler = handler;
  slot.context = context;
  slot.registered = true;
  return winhost::service::MakeStatusHandle(d->serial, static_cast<std::size_t>(index));
}

namespace {

// Adapts a handler of the older form: the function itself travels as the context, and since it
// returns nothing, NO_ERROR is answered for it.
DWORD PlainHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  reinterpret_cast<LPHANDLER_FUNCTION>(context)(control);
  return NO_ERROR;
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR service_name, LPHANDLER_FUNCTION handler) {
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterServiceCtrlHandlerExW(service_name, &PlainHandler, reinterpret_cast<LPVOID>(handler));
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle, LPSERVICE_STATUS status) {
  namespace svc = winhost::service;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The states are consecutive numbers from SERVICE_STOPPED, 1, to SERVICE_PAUSED, 7, so 0 and 8
  // are refused.
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::uint32_t serial = 0;
  std::size_t index = 0;
  std::shared_ptr<Dispatcher> d = svc::Active();
  if (d == nullptr || !svc::ParseStatusHandle(status_handle, &serial, &index) || serial != d->serial ||
      index >= d->slots.size()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string notification;
  {
    std::lock_guard lock(d->mutex);
    Slot& slot = *d->slots[index];
    if (!slot.registered) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    slot.status = *status;
    // Set once and not cleared by a later report, so a stopped service gets no more controls from
    // this dispatcher.
    if (status->dwCurrentState == SERVICE_STOPPED) slot.stopped = true;
    // The report is recorded under the lock, so that the history keeps the order of the reports.
    svc::RecordStatusReport(slot.name, static_cast<std::uint32_t>(::getpid()), *status);
    const std::string name = winhost::WideToUtf8(slot.name);
    switch (status->dwCurrentState) {
      case SERVICE_RUNNING:
        // READY=1 goes out with the first running report of the process. With two services, the
        // first sends it along with its STATUS line and the second sends STATUS alone.
        notification = (d->notified_ready ? "" : "READY=1\n") + ("STATUS=" + name + " is running");
        d->notified_ready = true;
        break;
      case SERVICE_STOP_PENDING:
        notification = "STOPPING=1\nSTATUS=" + name + " is stopping";
        break;
      case SERVICE_STOPPED:
        notification = "STATUS=" + name + " stopped (exit code " + std::to_string(status->dwWin32ExitCode) +
                       ", service-specific " + std::to_string(status->dwServiceSpecificExitCode) + ")";
        break;
      default:
        break;
    }
  }
  // Sent after the lock is released, so the notification does not hold up the other threads.
  // Pending starts and the pause states leave the text empty and send nothing.
  if (!notification.empty()) svc::NotifySystemd(notification);
  // The new status may accept a STOP that was held back, or may be the last stop the loop is
  // waiting for, so the dispatcher has to look again.
  d->Wake(svc::kWakeChange);
  return TRUE;
}

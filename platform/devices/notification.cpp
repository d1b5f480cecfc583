// CM_Register_Notification and CM_Unregister_Notification.
//
// One notification thread per process follows the host's device-interface event log
// (interface_events.h) while the process holds a registration. It sleeps on inotify over the devices
// folder, so an event appended by any process wakes it at once, with a slow poll as a fallback. Each
// event goes to the matching registrations in the order they were made; a registration only gets the
// events that were appended after it was made. Callbacks run without any lock held, so a callback may
// register and unregister freely; unregistering waits for that registration's running callback.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/callback_run.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/handle_notification.h"
#include "platform/devices/interface_events.h"

namespace winhost::devices {
namespace {

// How long the thread sleeps without a wake before it looks at the log anyway (real milliseconds).
constexpr int kFallbackPollMs = 500;

struct Registration {
  std::uintptr_t id;
  bool all_classes;
  GUID interface_class;
  PCM_NOTIFY_CALLBACK callback;
  PVOID context;
  std::uint64_t from_offset;  // events whose line begins here or later are this registration's
  // Guarded by the engine's mutex.
  bool removed = false;
  bool running = false;
};

HCMNOTIFICATION ToHandle(std::uintptr_t id) {
  return reinterpret_cast<HCMNOTIFICATION>(id);
}

// The event data of an interface event, laid out as CM_NOTIFY_EVENT_DATA with the link after the GUID.
class EventData {
 public:
  explicit EventData(const InterfaceEvent& event) {
    const std::u16string link = Utf8ToWide(event.symbolic_link);
    constexpr std::size_t kLinkOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink);
    size_ = static_cast<DWORD>(kLinkOffset + (link.size() + 1) * sizeof(WCHAR));
    const std::size_t bytes = std::max<std::size_t>(size_, sizeof(CM_NOTIFY_EVENT_DATA));
    storage_.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(storage_.data());
    data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    data->Reserved = 0;
    data->u.DeviceInterface.ClassGuid = event.interface_class;
    std::memcpy(reinterpret_cast<unsigned char*>(storage_.data()) + kLinkOffset, link.c_str(),
                (link.size() + 1) * sizeof(WCHAR));
  }

  PCM_NOTIFY_EVENT_DATA get() { return reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(storage_.data()); }
  DWORD size() const { return size_; }

 private:
  std::vector<std::uint64_t> storage_;
  DWORD size_ = 0;
};

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class NotificationEngine {
 public:
  CONFIGRET Register(const CM_NOTIFY_FILTER& filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                     HCMNOTIFICATION* handle) {
    std::unique_lock lock(mutex_);
    if (!EnsureThread()) return CR_FAILURE;
    if (registrations_.empty()) {
      // A new session: follow the log of the host in force now, from its present end.
      log_path_ = InterfaceEventLogPath();
      folder_ = EndpointDirectory();
      restart_ = true;
    }
    auto registration = std::make_shared<Registration>();
    registration->id = next_id_;
    next_id_ += 0x10;
    registration->all_classes = (filter.Flags & CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) != 0;
    registration->interface_class = filter.u.DeviceInterface.ClassGuid;
    registration->callback = callback;
    registration->context = context;
    registration->from_offset = InterfaceEventLogSize(log_path_);
    registrations_.push_back(registration);
    *handle = ToHandle(registration->id);
    lock.unlock();
    Wake();
    return CR_SUCCESS;
  }

  CONFIGRET Unregister(HCMNOTIFICATION handle) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return ToHandle(r->id) == handle; });
    if (it == registrations_.end()) return CR_INVALID_DATA;
    std::shared_ptr<Registration> registration = *it;
    registrations_.erase(it);
    registration->removed = true;
    // Called from a callback (every callback runs on the notification thread), waiting would wait for
    // that very callback: return at once instead of deadlocking.
    if (std::this_thread::get_id() != thread_id_) {
      idle_.wait(lock, [&] { return !registration->running; });
    }
    return CR_SUCCESS;
  }

 private:
  // Starts the notification thread on first use; it lives as long as the process.
  bool EnsureThread() {
    if (thread_started_) return true;
    wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_fd_.get() < 0) return false;
    try {
      std::thread thread([this] { Run(); });
      thread_id_ = thread.get_id();
      thread.detach();
    } catch (const std::system_error&) {
      return false;
    }
    thread_started_ = true;
    return true;
  }

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
  }

  void Run() {
    Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    std::optional<InterfaceEventReader> reader;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (restart_) {
          restart_ = false;
          // Watch the folder before reading, so that no append falls between the two.
          if (inotify.get() >= 0) {
            inotify.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
            ::inotify_add_watch(inotify.get(), folder_.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
          }
          std::uint64_t from = InterfaceEventLogSize(log_path_);
          for (const auto& r : registrations_)
            from = std::min(from, r->from_offset);
          reader.emplace(log_path_, from);
        }
      }
      if (reader) {
        for (auto& entry : reader->ReadNew())
          Deliver(entry);
      }
      WaitForChange(inotify.get());
    }
  }

  // Sleeps until the log may have grown, a registration came, or the fallback poll is due.
  void WaitForChange(int inotify_fd) {
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {inotify_fd, POLLIN, 0}};
    const nfds_t count = inotify_fd >= 0 ? 2 : 1;
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = registrations_.empty();
    }
    // With nothing registered there is nothing to follow: sleep until a registration wakes us.
    if (::poll(fds, count, idle ? -1 : kFallbackPollMs) <= 0) return;
    alignas(inotify_event) char buffer[4096];
    std::uint64_t counter;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_.get(), &counter, sizeof counter);
    if (inotify_fd >= 0) {
      while (::read(inotify_fd, buffer, sizeof buffer) > 0) {
      }
    }
  }

  void Deliver(const InterfaceEventReader::Entry& entry) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& r : registrations_) {
        if (entry.offset < r->from_offset) continue;
        if (!r->all_classes && !(r->interface_class == entry.event.interface_class)) continue;
        targets.push_back(r);
      }
    }
    if (targets.empty()) return;
    EventData data(entry.event);
    const auto action = static_cast<CM_NOTIFY_ACTION>(entry.event.action);
    for (const auto& r : targets) {
      RunCallbackUnlessRemoved(mutex_, idle_, *r, [&] {
        r->callback(ToHandle(r->id), r->context, action, data.get(), data.size());
      });
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::uintptr_t next_id_ = 0x1000;
  std::string log_path_;
  std::string folder_;  // the log's folder, read where the environment is (not on the engine's thread)
  bool restart_ = false;
  bool thread_started_ = false;
  std::thread::id thread_id_;
  Fd wake_fd_;
};

NotificationEngine& Engine() {
  static NoDestructor<NotificationEngine> engine;
  return *engine;
}

}  // namespace
}  // namespace winhost::devices

CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                   PHCMNOTIFICATION notify_context) {
  if (filter == nullptr || callback == nullptr || notify_context == nullptr) return CR_INVALID_POINTER;
  *notify_context = nullptr;
  if (filter->cbSize != sizeof(CM_NOTIFY_FILTER) || filter->Reserved != 0) return CR_INVALID_DATA;
  constexpr DWORD kKnownFlags =
      CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES | CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES;
  if ((filter->Flags & ~kKnownFlags) != 0) return CR_INVALID_FLAG;
  switch (filter->FilterType) {
    case CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE:
      if ((filter->Flags & CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES) != 0) return CR_INVALID_FLAG;
      return winhost::devices::Engine().Register(*filter, context, callback, notify_context);
    case CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE:
      if (filter->Flags != 0) return CR_INVALID_FLAG;
      return winhost::devices::RegisterHandleNotification(filter->u.DeviceHandle.hTarget, context, callback,
                                                          notify_context);
    case CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE:
      if ((filter->Flags & CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) != 0) return CR_INVALID_FLAG;
      return CR_CALL_NOT_IMPLEMENTED;
    default:
      return CR_INVALID_DATA;
  }
}

CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notify_context) {
  if (notify_context == nullptr) return CR_INVALID_DATA;
  if (winhost::devices::IsHandleNotification(notify_context))
    return winhost::devices::UnregisterHandleNotification(notify_context);
  return winhost::devices::Engine().Unregister(notify_context);
}

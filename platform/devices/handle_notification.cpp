// The device-handle notification engine: one thread per process, started by the first registration,
// follows the host's device-handle event log and calls the registrations of the device each event
// names, in the order they were made. It sleeps on inotify over the devices folder, with a slow poll as
// a fallback. Callbacks run without a lock held; unregistering waits for a running callback of that
// registration unless it is called from a callback.
#include "platform/devices/handle_notification.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/no_case.h"
#include "platform/base/no_destructor.h"
#include "platform/base/object.h"
#include "platform/devices/callback_run.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/handle_events.h"
#include "platform/devio/device_model.h"

namespace winhost::devices {
namespace {

// Registration handles of this kind end in 1 (interface registrations end in 0).
constexpr std::uintptr_t kHandleTag = 0x1;
constexpr std::uintptr_t kTagMask = 0xF;
constexpr int kFallbackPollMs = 500;

struct Watch {
  std::uintptr_t id;
  std::string device;
  PCM_NOTIFY_CALLBACK callback;
  PVOID context;
  std::uint64_t from_offset;
  bool removed = false;  // guarded by the engine's mutex
  bool running = false;
};

class HandleEngine {
 public:
  CONFIGRET Register(std::string device, PVOID context, PCM_NOTIFY_CALLBACK callback,
                     HCMNOTIFICATION* handle) {
    std::unique_lock lock(mutex_);
    if (!Start()) return CR_FAILURE;
    if (watches_.empty()) {
      // A new session: follow the log of the host in force now.
      log_path_ = HandleEventLogPath();
      folder_ = EndpointDirectory();
      restart_ = true;
    }
    auto watch = std::make_shared<Watch>();
    watch->id = next_id_;
    next_id_ += 0x10;
    watch->device = std::move(device);
    watch->callback = callback;
    watch->context = context;
    watch->from_offset = LogSize();
    watches_.push_back(watch);
    *handle = reinterpret_cast<HCMNOTIFICATION>(watch->id);
    return CR_SUCCESS;
  }

  CONFIGRET Unregister(HCMNOTIFICATION handle) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&](const auto& w) { return reinterpret_cast<HCMNOTIFICATION>(w->id) == handle; });
    if (it == watches_.end()) return CR_INVALID_DATA;
    std::shared_ptr<Watch> watch = *it;
    watches_.erase(it);
    watch->removed = true;
    if (std::this_thread::get_id() != thread_id_) idle_.wait(lock, [&] { return !watch->running; });
    return CR_SUCCESS;
  }

 private:
  std::uint64_t LogSize() {
    struct stat st {};
    return ::stat(log_path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  bool Start() {
    if (started_) return true;
    try {
      std::thread thread([this] { Run(); });
      thread_id_ = thread.get_id();
      thread.detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }

  void Run() {
    int inotify = -1;
    std::optional<HandleEventReader> reader;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (restart_) {
          restart_ = false;
          // Watch the folder before reading, so that no append falls between the two.
          if (inotify >= 0) ::close(inotify);
          inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
          if (inotify >= 0)
            ::inotify_add_watch(inotify, folder_.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
          std::uint64_t from = LogSize();
          for (const auto& w : watches_)
            from = std::min(from, w->from_offset);
          reader.emplace(log_path_, from);
        }
      }
      if (reader) {
        for (const auto& entry : reader->ReadNew())
          Deliver(entry);
      }
      pollfd fds[1] = {{inotify, POLLIN, 0}};
      if (::poll(fds, inotify >= 0 ? 1 : 0, kFallbackPollMs) > 0) {
        alignas(inotify_event) char buffer[4096];
        while (::read(inotify, buffer, sizeof buffer) > 0) {
        }
      }
    }
  }

  void Deliver(const HandleEventReader::Entry& entry) {
    std::vector<std::shared_ptr<Watch>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& w : watches_)
        if (entry.offset >= w->from_offset && EqualNoCase(w->device, entry.event.device))
          targets.push_back(w);
    }
    CM_NOTIFY_EVENT_DATA data{};
    data.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    data.u.DeviceHandle.NameOffset = -1;
    for (const auto& w : targets) {
      RunCallbackUnlessRemoved(mutex_, idle_, *w, [&] {
        w->callback(reinterpret_cast<HCMNOTIFICATION>(w->id), w->context,
                    static_cast<CM_NOTIFY_ACTION>(entry.event.action), &data, sizeof data);
      });
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Watch>> watches_;
  std::uintptr_t next_id_ = 0x1000 | kHandleTag;
  std::string log_path_;
  std::string folder_;  // the log's folder, read where the environment is (not on the engine's thread)
  bool started_ = false;
  bool restart_ = false;
  std::thread::id thread_id_;
};

HandleEngine& Engine() {
  static NoDestructor<HandleEngine> engine;
  return *engine;
}

}  // namespace

CONFIGRET RegisterHandleNotification(HANDLE target, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                     HCMNOTIFICATION* handle) {
  auto file = LookupHandleAs<devio::DeviceFile>(target);
  if (!file || file->device_name().empty()) return CR_INVALID_DATA;
  return Engine().Register(file->device_name(), context, callback, handle);
}

bool IsHandleNotification(HCMNOTIFICATION handle) {
  return (reinterpret_cast<std::uintptr_t>(handle) & kTagMask) == kHandleTag;
}

CONFIGRET UnregisterHandleNotification(HCMNOTIFICATION handle) {
  return Engine().Unregister(handle);
}

}  // namespace winhost::devices

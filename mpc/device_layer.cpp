#include "mpc/device_layer.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devio/devio.h"
#include "platform/sync/sync.h"

namespace {

// Room for the device path, terminator included.
constexpr std::size_t kPathRoom = MAX_PATH;

// One record per interface class in use; records stay until the process ends.
struct InterfaceRecord {
  LONG users = 0;
  GUID interface_class{};
  std::u16string path;  // empty while no device of the class was found
};

// One kind of I/O on a device: its OVERLAPPED block with its manual-reset event. Operations of the
// same kind on one device take turns (`serial`), so that two writes never share one block.
struct IoBlock {
  std::mutex serial;
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
};

struct ModuleState {
  std::atomic<LONG> init_count{0};
  std::mutex device_lock;
  std::list<std::unique_ptr<DEVIO_DEVICE>> devices;
  std::mutex interface_lock;
  std::list<std::unique_ptr<InterfaceRecord>> interfaces;
  std::atomic<HANDLE> global_abort{nullptr};
};

// Never destroyed: device objects a process leaves open are still valid while it exits.
ModuleState& State() {
  static winhost::NoDestructor<ModuleState> state;
  return *state;
}

// The first present interface of the class, or empty when there is none (or its path does not fit).
std::u16string LookUpInterfacePath(const GUID& interface_class) {
  ULONG size = 0;
  GUID cls = interface_class;
  if (CM_Get_Device_Interface_List_Size(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
          CR_SUCCESS ||
      size == 0)
    return {};
  std::vector<WCHAR> list(size);
  if (CM_Get_Device_Interface_List(&cls, nullptr, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
      CR_SUCCESS)
    return {};
  list.back() = 0;
  std::u16string first(list.data());
  if (first.size() >= kPathRoom) return {};
  return first;
}

}  // namespace

struct DEVIO_DEVICE {
  std::mutex lock;  // guards the handle and was_closed
  InterfaceRecord* interface_record = nullptr;
  HANDLE handle = nullptr;
  bool reopen_allowed = false;
  bool was_closed = false;
  IoBlock read, write, control;
  std::atomic<HANDLE> abort_event{nullptr};

  ~DEVIO_DEVICE() {
    if (handle != nullptr) CloseHandle(handle);
    for (IoBlock* block : {&read, &write, &control}) {
      if (block->event != nullptr) CloseHandle(block->event);
    }
  }
};

namespace {

// The device path of the record. The path is looked up again while it is empty or when `refresh` asks,
// so that a device that appears after the record was made is found.
std::u16string CurrentPath(InterfaceRecord* record, bool refresh) {
  auto& state = State();
  std::lock_guard lock(state.interface_lock);
  if (record->path.empty() || refresh) {
    std::u16string path = LookUpInterfacePath(record->interface_class);
    if (!path.empty() || record->path.empty()) record->path = std::move(path);
  }
  return record->path;
}

HANDLE OpenPath(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// The device's handle, opened when needed. Called under the device's lock.
DWORD GetHandleLocked(DEVIO_DEVICE* device, HANDLE* handle) {
  if (device->handle != nullptr) {
    *handle = device->handle;
    return ERROR_SUCCESS;
  }
  std::u16string path = CurrentPath(device->interface_record, false);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (device->was_closed && !device->reopen_allowed) return ERROR_FILE_INVALID;
  HANDLE opened = OpenPath(path);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // The device may have gone and come back under another path: look again and try that once.
    std::u16string fresh = CurrentPath(device->interface_record, true);
    if (fresh.empty() || fresh == path) return error;
    opened = OpenPath(fresh);
    if (opened == INVALID_HANDLE_VALUE) return GetLastError();
  }
  device->handle = opened;
  device->was_closed = false;
  *handle = opened;
  return ERROR_SUCCESS;
}

// One overlapped operation: `issue` starts it on the handle and block (returning the Win32 result:
// TRUE, or FALSE with the last error), then the wait, the cancel on time-out or abort, the result.
template <class Issue>
DWORD RunIo(DEVIO_DEVICE* device, IoBlock DEVIO_DEVICE::*kind, DWORD* count, DWORD timeout_ms, Issue issue) {
  if (count != nullptr) *count = 0;
  if (device == nullptr) return ERROR_INVALID_PARAMETER;
  IoBlock& block = device->*kind;
  std::lock_guard serial(block.serial);
  ResetEvent(block.event);
  DWORD code;
  HANDLE handle = nullptr;
  {
    std::lock_guard lock(device->lock);
    if (DWORD error = GetHandleLocked(device, &handle); error != ERROR_SUCCESS) return error;
  }
  // Once open, the handle stays until the device object goes: the operation starts outside the
  // device's lock, so that a read and a write of one device never wait for each other to start.
  block.overlapped = OVERLAPPED{};
  block.overlapped.hEvent = block.event;
  code = issue(handle, &block.overlapped, count) ? ERROR_SUCCESS : GetLastError();
  if (code != ERROR_IO_PENDING) return code;

  HANDLE waits[3];
  DWORD n = 0;
  waits[n++] = block.event;
  if (HANDLE abort = device->abort_event.load(); abort != nullptr) waits[n++] = abort;
  if (HANDLE abort = State().global_abort.load(); abort != nullptr) waits[n++] = abort;
  if (WaitForMultipleObjects(n, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) {
    std::lock_guard lock(device->lock);
    if (device->handle != nullptr) CancelIoEx(device->handle, &block.overlapped);
  }
  DWORD transferred = 0;
  BOOL ok = GetOverlappedResult(handle, &block.overlapped, &transferred, TRUE);
  // The count also tells how much of a too-long packet arrived (ERROR_MORE_DATA).
  if (count != nullptr) *count = transferred;
  return ok ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

DWORD DevIoInitialize() {
  State().init_count.fetch_add(1);
  return ERROR_SUCCESS;
}

DWORD DevIoTerminate() {
  auto& state = State();
  LONG count = state.init_count.load();
  do {
    if (count <= 0) return ERROR_SUCCESS;
  } while (!state.init_count.compare_exchange_weak(count, count - 1));
  if (count != 1) return ERROR_SUCCESS;
  std::list<std::unique_ptr<DEVIO_DEVICE>> closing;
  {
    std::lock_guard lock(state.device_lock);
    closing.swap(state.devices);
  }
  {
    std::lock_guard lock(state.interface_lock);
    for (auto& device : closing)
      --device->interface_record->users;
  }
  return ERROR_SUCCESS;
}

DWORD DevIoStartNotifications() {
  return ERROR_GEN_FAILURE;
}

DWORD DevIoOpen(const GUID* interface_class, BOOL reopen_allowed, HDEVIO* device) {
  if (interface_class == nullptr || device == nullptr) return ERROR_INVALID_PARAMETER;
  auto& state = State();
  std::unique_ptr<DEVIO_DEVICE> object;
  InterfaceRecord* record = nullptr;
  try {
    object = std::make_unique<DEVIO_DEVICE>();
    std::lock_guard lock(state.interface_lock);
    auto it = std::find_if(state.interfaces.begin(), state.interfaces.end(),
                           [&](const auto& r) { return r->interface_class == *interface_class; });
    if (it == state.interfaces.end()) {
      auto fresh = std::make_unique<InterfaceRecord>();
      fresh->interface_class = *interface_class;
      fresh->path = LookUpInterfacePath(*interface_class);
      state.interfaces.push_back(std::move(fresh));
      it = std::prev(state.interfaces.end());
    }
    record = it->get();
    ++record->users;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  object->interface_record = record;
  object->reopen_allowed = reopen_allowed != FALSE;
  for (IoBlock* block : {&object->read, &object->write, &object->control}) {
    block->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (block->event == nullptr) {
      DWORD error = GetLastError();
      std::lock_guard lock(state.interface_lock);
      --record->users;
      return error != ERROR_SUCCESS ? error : ERROR_OUTOFMEMORY;
    }
  }
  HDEVIO result = object.get();
  try {
    std::lock_guard lock(state.device_lock);
    state.devices.push_back(std::move(object));
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(state.interface_lock);
    --record->users;
    return ERROR_OUTOFMEMORY;
  }
  *device = result;
  return ERROR_SUCCESS;
}

DWORD DevIoClose(HDEVIO device) {
  if (device == nullptr) return ERROR_SUCCESS;
  auto& state = State();
  std::unique_ptr<DEVIO_DEVICE> closing;
  {
    std::lock_guard lock(state.device_lock);
    auto it = std::find_if(state.devices.begin(), state.devices.end(),
                           [device](const auto& d) { return d.get() == device; });
    if (it == state.devices.end()) return ERROR_INVALID_HANDLE;
    closing = std::move(*it);
    state.devices.erase(it);
  }
  {
    std::lock_guard lock(state.interface_lock);
    --closing->interface_record->users;
  }
  return ERROR_SUCCESS;
}

DWORD DevIoReadWithTimeout(HDEVIO device, void* buffer, DWORD length, DWORD* bytes_read, DWORD timeout_ms) {
  return RunIo(device, &DEVIO_DEVICE::read, bytes_read, timeout_ms,
               [&](HANDLE handle, OVERLAPPED* overlapped, DWORD* count) {
                 return ReadFile(handle, buffer, length, count, overlapped);
               });
}

DWORD DevIoWriteWithTimeout(HDEVIO device, const void* buffer, DWORD length, DWORD* bytes_written,
                            DWORD timeout_ms) {
  return RunIo(device, &DEVIO_DEVICE::write, bytes_written, timeout_ms,
               [&](HANDLE handle, OVERLAPPED* overlapped, DWORD* count) {
                 return WriteFile(handle, buffer, length, count, overlapped);
               });
}

DWORD DevIoControlWithTimeout(HDEVIO device, DWORD control_code, const void* input, DWORD input_length,
                              void* output, DWORD output_length, DWORD* bytes_returned, DWORD timeout_ms) {
  return RunIo(device, &DEVIO_DEVICE::control, bytes_returned, timeout_ms,
               [&](HANDLE handle, OVERLAPPED* overlapped, DWORD* count) {
                 return DeviceIoControl(handle, control_code, const_cast<void*>(input), input_length, output,
                                        output_length, count, overlapped);
               });
}

DWORD DevIoSetAbortEvent(HDEVIO device, HANDLE event) {
  if (device == nullptr) {
    State().global_abort.store(event);
  } else {
    device->abort_event.store(event);
  }
  return ERROR_SUCCESS;
}

// CreateFile on device names, and the overlapped operations on device handles.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/endpoints.h"
#include "platform/devio/device_model.h"
#include "platform/devio/devio.h"
#include "platform/devio/packet_device.h"
#include "platform/files/file_api.h"
#include "platform/sync/sync.h"
#include "platform/sync/sync_object.h"

namespace winhost::devio {
namespace {

// Wakes GetOverlappedResult callers that wait for a completion. Never destroyed: device reader threads
// may complete operations while the process exits.
std::mutex& CompletionMutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}
// One condition variable serves the blocks of every handle, so a wake-up says only that some
// operation ended. Each waiter checks its own block again before it goes on.
std::condition_variable& CompletionSignal() {
  static NoDestructor<std::condition_variable> signal;
  return *signal;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The mutex guards both containers. It is held only to look up, copy or change them, not while a
// factory or resolver runs.
struct ModelRegistry {
  std::mutex mutex;
  std::map<std::string, DeviceFactory> factories;  // by lower-case device name
  std::vector<DeviceResolver> resolvers;
};
ModelRegistry& Models() {
  static NoDestructor<ModelRegistry> registry;
  return *registry;
}

// Folds case for ASCII letters only. Without the 0x80 check the cast would cut a wide character
// down to its low byte: U+0141 would become 0x41 and match "A".
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a == b) continue;
    if (a < 0x80 && b < 0x80 &&
        std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)))
      continue;
    return false;
  }
  return true;
}

// The device name in "\\.\[Global\]<name>" or in an interface path; empty when the text is neither.
std::string DeviceNameOf(std::u16string_view path) {
  if (StartsWithNoCase(path, u"\\\\.\\")) {
    // An interface path may be written with "\\.\" as well as "\\?\", as on Windows.
    if (auto name = devices::DeviceNameFromInterfacePath(u"\\\\?\\" + std::u16string(path.substr(4))))
      return *name;
    // As Windows normalises the path, repeated backslashes and "." parts drop: "\\.\\.\Disk" is "Disk".
    std::vector<std::u16string_view> parts;
    // Skips the four characters of "\\.\" and splits the rest. For "\\.\\.\Disk" the rest is
    // "\.\Disk", which splits into an empty part, "." and "Disk"; only "Disk" is kept.
    std::u16string_view rest = path.substr(4);
    while (!rest.empty()) {
      // find gives npos when no backslash is left, and min turns that into the length of the rest,
      // so the last part needs no case of its own.
      const std::size_t end = std::min(rest.find(u'\\'), rest.size());
      const std::u16string_view part = rest.substr(0, end);
      if (!part.empty() && part != u".") parts.push_back(part);
      rest = end < rest.size() ? rest.substr(end + 1) : std::u16string_view();
    }
    // The length check turns the prefix test into a whole-word match, so "GlobalX\Disk" keeps both
    // parts and is refused below. "Global" alone is not dropped either: it is then the device name
    // itself.
    if (!parts.empty() && parts.size() == 2 && StartsWithNoCase(parts[0], u"Global") && parts[0].size() == 6)
      parts.erase(parts.begin());
    // Exactly one part may remain. "\\.\Global\..\etc" leaves "..", "etc" behind "Global", three
    // parts in all, so the result is empty and CreateFileW reports ERROR_PATH_NOT_FOUND.
    if (parts.size() != 1 || parts[0].find(u'/') != std::u16string_view::npos) return {};
    return WideToUtf8(parts[0]);
  }
  if (StartsWithNoCase(path, u"\\\\?\\")) {
    auto name = devices::DeviceNameFromInterfacePath(path);
    return name ? *name : std::string();
  }
  return {};
}

// Tries a registered factory first, then the resolvers in the order they were added, then an
// endpoint of that name. The first source that knows the name decides: if its factory fails, that
// error is returned and no later source is tried.
DWORD OpenDevice(const std::string& name, std::shared_ptr<DeviceFile>* file) {
  DeviceFactory factory;
  std::vector<DeviceResolver> resolvers;
  {
    // The factory and the resolver list are copied so that they run without the mutex. A callback
    // may then register models itself without a deadlock, but a factory withdrawn meanwhile can
    // still run once from the copy.
    auto& models = Models();
    std::lock_guard lock(models.mutex);
    auto it = models.factories.find(Lower(name));
    if (it != models.factories.end()) factory = it->second;
    resolvers = models.resolvers;
  }
  for (std::size_t n = 0; !factory && n < resolvers.size(); ++n)
    factory = resolvers[n](name);
  if (factory) return factory(file);
  auto endpoint = devices::FindEndpoint(name);
  if (!endpoint) return ERROR_FILE_NOT_FOUND;
  return OpenPacketDevice(endpoint->socket_path, file);
}

// The tag keeps an error code from looking like a pending operation: code 0x103 equals
// STATUS_PENDING, but is stored as 0xE0000103. Success stays a plain 0.
ULONG_PTR EncodeStatus(DWORD status) {
  return status == 0 ? 0 : (kOverlappedFailureTag | status);
}
// Clears the three tag bits, so a code comes back unchanged only if its own top three bits are
// clear.
DWORD DecodeStatus(ULONG_PTR internal) {
  return static_cast<DWORD>(internal & ~kOverlappedFailureTag);
}

// Acquire pairs with the release store in CompleteRequest: whoever sees the final status also sees
// the byte count written before it.
ULONG_PTR LoadStatus(OVERLAPPED* overlapped) {
  return std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
}

// Waits until the operation is complete and reads its result (under the completion mutex).
DWORD WaitForCompletion(OVERLAPPED* overlapped, bool wait, DWORD* bytes) {
  std::unique_lock lock(CompletionMutex());
  if (LoadStatus(overlapped) == STATUS_PENDING) {
    // Leaves *bytes untouched, since there is no count to report yet.
    if (!wait) return ERROR_IO_INCOMPLETE;
    // The wait releases the mutex while it sleeps, which lets CompleteRequest take it. The
    // predicate sends the thread back to sleep after a spurious wake-up or another block's
    // completion.
    CompletionSignal().wait(lock, [overlapped] { return LoadStatus(overlapped) != STATUS_PENDING; });
  }
  *bytes = static_cast<DWORD>(overlapped->InternalHigh);
  return DecodeStatus(LoadStatus(overlapped));
}

// Must run before the operation starts. A model may complete the request inside its start call,
// and a reset or a pending mark made after that would wipe out the completion and leave the caller
// waiting.
void Prepare(OVERLAPPED* overlapped) {
  if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
  overlapped->InternalHigh = 0;
  std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
}

// Runs one operation the Windows way for the handle's mode. `start` begins it on the request.
template <class Start>
BOOL RunOperation(HANDLE handle, LPOVERLAPPED overlapped, void* buffer, DWORD capacity, LPDWORD bytes,
                  Start start) {
  // Cleared first, so the failures below and a pending return leave 0. The count of a pending
  // operation comes from GetOverlappedResult.
  if (bytes != nullptr) *bytes = 0;
  auto file = LookupHandleAs<DeviceFile>(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && capacity > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stands in for the caller's block on a handle without overlapped I/O; a block passed for such a
  // handle is neither read nor written. It may live on the stack because this function does not
  // return before the operation is complete.
  OVERLAPPED local{};
  const bool asynchronous = file->overlapped_io();
  if (asynchronous && overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OVERLAPPED* block = asynchronous ? overlapped : &local;
  Prepare(block);
  // Apart from ERROR_IO_PENDING, the value returned by start is not used: the result is read from
  // the block. A model that fails at once must therefore still call CompleteRequest, or the wait
  // below never ends.
  if (start(*file, IoRequest{block, buffer, capacity}) == ERROR_IO_PENDING && asynchronous) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // Done at once, or a handle without overlapped I/O that waits for its operation.
  DWORD transferred = 0;
  const DWORD result = WaitForCompletion(block, true, &transferred);
  if (bytes != nullptr) *bytes = transferred;
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void CompleteRequest(const IoRequest& request, DWORD status, DWORD bytes) {
  OVERLAPPED* overlapped = request.overlapped;
  sync::HeldSetEvent set_event;
  {
    // The status, the count and the event change together under the mutex: a caller that has seen the
    // operation complete (GetOverlappedResult reads under it) and reuses the block can't meet a late
    // SetEvent of this operation, and a waiter can't miss the signal between its check and its sleep.
    // The event's sleepers are woken after the mutex is released: a thread woken by the event goes on
    // to GetOverlappedResult, which would otherwise find the mutex still held and sleep on it.
    std::lock_guard lock(CompletionMutex());
    // Read before the status is stored, because nothing here touches the block after that store.
    // Its owner may poll with HasOverlappedIoCompleted, which takes no mutex, and reuse the block
    // as soon as the status changes.
    const HANDLE event = overlapped->hEvent;
    overlapped->InternalHigh = bytes;
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(EncodeStatus(status), std::memory_order_release);
    if (event != nullptr) set_event.Set(event);
  }
  set_event.Wake();
  // Must wake all: notify_one could pick a thread waiting for another block, which would sleep
  // again while the right one is never woken.
  CompletionSignal().notify_all();
}

void RegisterDeviceModel(std::string_view name, DeviceFactory factory) {
  auto& models = Models();
  std::lock_guard lock(models.mutex);
  if (factory) {
    models.factories[Lower(name)] = std::move(factory);
  } else {
    models.factories.erase(Lower(name));
  }
}

void AddDeviceResolver(DeviceResolver resolver) {
  auto& models = Models();
  std::lock_guard lock(models.mutex);
  models.resolvers.push_back(std::move(resolver));
}

std::optional<DWORD> NumberedDeviceName(std::string_view name, std::string_view prefix, bool colon) {
  // Only the name is lowered, so a prefix with capitals never matches. The length check demands at
  // least one character after the prefix.
  if (name.size() <= prefix.size() || Lower(name.substr(0, prefix.size())) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (colon) {
    if (digits.empty() || digits.back() != ':') return std::nullopt;
    digits.remove_suffix(1);
  }
  // Three digits keep the value at 999 or less, so the sum below can't overflow. "Scsi2:" with
  // prefix "scsi" and colon leaves "2" here and gives 2. Leading zeros are accepted: "007" gives
  // 7.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  DWORD value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<DWORD>(c - '0');
  }
  return value;
}

}  // namespace winhost::devio

using winhost::devio::DeviceFile;
using winhost::devio::IoRequest;

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name = winhost::devio::DeviceNameOf(file_name);
  if (name.empty()) {
    // Device names are served here; "\\.\" and "\\?\" names that are none name nothing, the rest
    // are files on the drives.
    if (file_name[0] == u'\\' && file_name[1] == u'\\' && (file_name[2] == u'.' || file_name[2] == u'?')) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return winhost::files::CreateDriveFile(file_name, desired_access, creation_disposition,
                                           flags_and_attributes);
  }
  // A device can only be opened, not created or truncated, so the other dispositions are refused
  // before any model is asked.
  if (creation_disposition != OPEN_EXISTING && creation_disposition != OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<DeviceFile> file;
  if (DWORD error = winhost::devio::OpenDevice(name, &file); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The mode and the name are set before InsertHandle, so no thread can reach the file through its
  // handle while they are still missing.
  file->set_overlapped_io((flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0);
  file->set_device_name(name);
  HANDLE handle = winhost::InsertHandle(std::move(file));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide = winhost::AnsiToWide(file_name);
  return CreateFileW(wide.c_str(), desired_access, share_mode, attributes, creation_disposition,
                     flags_and_attributes, template_file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  return winhost::devio::RunOperation(
      file, overlapped, buffer, bytes_to_read, bytes_read,
      [&](DeviceFile& device, const IoRequest& request) { return device.StartRead(request); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped) {
  // RunOperation checks only an output buffer, and a write passes it none, so the source data is
  // checked here. This comes before the handle lookup: a null buffer is reported even for a bad
  // handle, and *bytes_written is then left as it was.
  if (buffer == nullptr && bytes_to_write > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return winhost::devio::RunOperation(file, overlapped, nullptr, 0, bytes_written,
                                      [&](DeviceFile& device, const IoRequest& request) {
                                        return device.StartWrite(request, buffer, bytes_to_write);
                                      });
}

BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  if (in_buffer == nullptr && in_size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return winhost::devio::RunOperation(device, overlapped, out_buffer, out_size, bytes_returned,
                                      [&](DeviceFile& file, const IoRequest& request) {
                                        // The input goes straight to the model, while the output
                                        // buffer travels in the request, where its capacity tells
                                        // the model how much it may fill.
                                        return file.StartControl(request, control_code, in_buffer, in_size);
                                      });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD transferred = 0;
  // The result lies entirely in the block, so the handle is not looked up and a completed
  // operation can be collected after its handle was closed.
  const DWORD status = winhost::devio::WaitForCompletion(overlapped, wait != FALSE, &transferred);
  if (status == ERROR_IO_INCOMPLETE) {
    SetLastError(status);
    return FALSE;
  }
  // Written for failures too, because a failed operation can have moved data: a 12-byte packet
  // read into 8 bytes gives ERROR_MORE_DATA with a count of 8.
  if (bytes_transferred != nullptr) *bytes_transferred = transferred;
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  auto device = winhost::LookupHandleAs<DeviceFile>(file);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A cancelled operation is still completed through its block, so the caller collects
  // ERROR_OPERATION_ABORTED from GetOverlappedResult as with any other result.
  if (!device->Cancel(overlapped)) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  // Null stands for every pending operation of the handle, whichever thread started it.
  return CancelIoEx(file, nullptr);
}

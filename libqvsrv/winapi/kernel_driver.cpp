/*
 * Registers a kernel driver as a service, starts it, opens its device, sends it requests and takes
 * the service away again. LegacyWinDriver does the general work; SystemIoDriver packs its requests
 * into byte blocks and passes them through IoControl. The atomics at the top are shared by the
 * process's SystemIoDriver objects: a user count, whether the install worked, and whether the
 * service was created here. Construction runs Install then Open, destruction Close then Remove,
 * and each Install needs one Remove to keep the count right.
 */
#include "libqvsrv/winapi/kernel_driver.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/records/sysio_requests.h"
#include "libqvsrv/util/path.h"
#include "libqvsrv/util/system_folders.h"
#include "libqvsrv/util/text.h"
#include "libqvsrv/winapi/win_service.h"
#include "platform/files/file_api.h"
#include "platform/sync/sync.h"

namespace qvsrv {
namespace {

constexpr DWORD kServiceWaitMs = 30000;
constexpr DWORD kNoTimeLimit = 0xFFFFFFFFu;

std::atomic<long> g_users{0};
std::atomic<bool> g_available{false};
std::atomic<bool> g_installed_here{false};

// The size test keeps a shorter text from matching. Remove passes a prefix that ends in a
// backslash, so a file in a folder named drivers2 is not taken for one in drivers.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool LegacyWinDriver::Open(const WCHAR* device_path) {
  // Closing first lets one object be opened repeatedly without leaking handles. After a failed
  // CreateFileW the device is INVALID_HANDLE_VALUE, which IsValid rejects; the event then stays
  // until the next Close.
  Close();
  std::memset(&overlapped_, 0, sizeof overlapped_);
  overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped_.hEvent == nullptr) return false;
  device_ = CreateFileW(device_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return IsValid();
}

void LegacyWinDriver::Close() {
  if (IsValid()) CloseHandle(device_);
  device_ = nullptr;
  if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
  overlapped_.hEvent = nullptr;
}

DWORD LegacyWinDriver::IoControl(DWORD code, const void* input, DWORD input_size, void* output,
                                 DWORD output_size, DWORD* returned, DWORD timeout_ms) {
  if (!IsValid()) return ERROR_INVALID_PARAMETER;
  DWORD local = 0;
  DWORD* count = returned != nullptr ? returned : &local;
  // The object has a single event and OVERLAPPED for its requests, so only one request may be in
  // flight at a time.
  ResetEvent(overlapped_.hEvent);
  if (DeviceIoControl(device_, code, const_cast<void*>(input), input_size, output, output_size, count,
                      &overlapped_))
    return 0;
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) return error;
  // A time-out only asks for cancellation. The GetOverlappedResult call below still waits for the
  // request to end, because until then the output buffer and overlapped_ may be written to.
  if (WaitForSingleObject(overlapped_.hEvent, timeout_ms) != WAIT_OBJECT_0) CancelIo(device_);
  if (!GetOverlappedResult(device_, &overlapped_, count, TRUE)) return GetLastError();
  return 0;
}

DWORD LegacyWinDriver::Install(const WCHAR* driver_file, const WCHAR* service_name, bool copy,
                               bool* created) {
  if (created != nullptr) *created = false;
  const std::u16string name =
      service_name != nullptr ? std::u16string(service_name) : Path::GetFileNameWithoutExtension(driver_file);
  WinService service;
  const bool opened = service.Open(name.c_str());
  // Stopped before the copy, since the file of a loaded driver cannot be overwritten, and so that
  // Start below loads the driver anew. A service that was not running is no error.
  if (opened && !service.Stop(kServiceWaitMs)) {
    const DWORD error = GetLastError();
    if (error != 0 && error != ERROR_SERVICE_NOT_ACTIVE) return error;
  }
  std::u16string image_path;
  if (copy) {
    const std::u16string drivers = System::GetSystem32Drivers();
    if (!System::CopyFileW(driver_file, drivers.c_str())) return GetLastError();
    // Relative to the Windows folder: C:\tools\abc.sys becomes system32\drivers\abc.sys.
    image_path = u"system32\\drivers\\" + Path::GetFileName(driver_file);
  } else {
    image_path = Path::Normalize(driver_file);
  }
  const std::u16string display_name = name + u" driver";
  bool configured = false;
  if (opened && service.UpdateStatus()) {
    configured =
        service.ChangeConfig(SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             image_path.c_str(), u"", nullptr, u"\0", nullptr, nullptr, display_name.c_str());
  } else {
    service.Close();
    WinServiceInfo& info = service.Info();
    info.SetServiceName(name.c_str());
    info.SetImagePath(image_path.c_str());
    info.SetDisplayName(display_name.c_str());
    info.SetServiceType(SERVICE_KERNEL_DRIVER);
    info.SetStartType(SERVICE_DEMAND_START);
    info.SetErrorControl(SERVICE_ERROR_NORMAL);
    configured = service.Create();
    // Set before the start is tried, so a caller can get 1062 together with *created true and know
    // that there is a service to remove.
    if (configured && created != nullptr) *created = true;
  }
  if (!configured) return GetLastError();
  if (service.Start(kServiceWaitMs)) return 0;
  const DWORD error = GetLastError();
  return error == 0 || error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD LegacyWinDriver::Remove(const WCHAR* driver_file_or_service, bool delete_file) {
  const std::u16string name = Path::GetFileNameWithoutExtension(driver_file_or_service);
  WinService service;
  if (!service.Open(name.c_str())) return 0;
  // Read while the service still exists, because its configuration goes with it.
  const std::u16string image = service.Info().GetAbsoluteImagePath();
  if (!service.Stop(kServiceWaitMs)) {
    const DWORD error = GetLastError();
    if (error != 0 && error != ERROR_SERVICE_NOT_ACTIVE) return error;
  }
  if (!service.Delete(false)) return GetLastError();
  // Files elsewhere belong to whoever put them there.
  if (delete_file && StartsWithIgnoringCase(image, System::GetSystem32Drivers() + u"\\"))
    DeleteFileW(image.c_str());
  return 0;
}

SystemIoDriver::SystemIoDriver() {
  if (Install()) Open(SYSIO_DEVICE_PATH);
}

SystemIoDriver::~SystemIoDriver() {
  // The device handle has to go first, since an open handle keeps the driver from unloading.
  // Remove runs even after a failed install, because Install counted this object either way.
  Close();
  Remove(false);
}

bool SystemIoDriver::ReadPhysicalMemory(std::uint64_t address, void* buffer, DWORD length) {
  BYTE request[SYSIO_READ_REQUEST_SIZE] = {};
  std::memcpy(request + SYSIO_READ_ADDRESS_OFFSET, &address, 8);
  std::memcpy(request + SYSIO_READ_LENGTH_OFFSET, &length, 4);
  DWORD returned = 0;
  return IoControl(SYSIO_IOCTL_READ_PHYSICAL_MEMORY, request, sizeof request, buffer, length, &returned,
                   kNoTimeLimit) == 0 &&
         returned == length;
}

bool SystemIoDriver::AllocatePhysicalMemory(DWORD size, std::uint64_t* address,
                                            std::uint64_t* physical_address) {
  BYTE block[SYSIO_ALLOCATE_REQUEST_SIZE] = {};
  std::memcpy(block + SYSIO_ALLOCATE_SIZE_OFFSET, &size, 4);
  DWORD returned = 0;
  // The block is both input and output: the size goes in, and the reply brings back the two
  // addresses. The caller's variables are written only after a reply of full length.
  if (IoControl(SYSIO_IOCTL_ALLOCATE_PHYSICAL_MEMORY, block, sizeof block, block, sizeof block, &returned,
                kNoTimeLimit) != 0 ||
      returned != sizeof block)
    return false;
  if (physical_address != nullptr) std::memcpy(physical_address, block + SYSIO_ALLOCATE_PHYSICAL_OFFSET, 8);
  if (address != nullptr) std::memcpy(address, block + SYSIO_ALLOCATE_PROCESS_OFFSET, 8);
  return true;
}

void SystemIoDriver::FreePhysicalMemory() {
  IoControl(SYSIO_IOCTL_FREE_PHYSICAL_MEMORY, nullptr, 0, nullptr, 0, nullptr, kNoTimeLimit);
}

bool SystemIoDriver::Install() {
  // fetch_add gives the count before the call: 0 makes this caller the installer, 1 or more
  // returns the stored outcome. A failure is not retried until the count has fallen to 0 again.
  if (g_users.fetch_add(1) > 0) return g_available.load();
  const std::u16string driver_file =
      Path::Combine(System::GetApplicationDirectory().c_str(), SYSIO_DRIVER_FILE);
  bool created = false;
  const DWORD result = LegacyWinDriver::Install(driver_file.c_str(), SYSIO_SERVICE_NAME, false, &created);
  g_available.store(result == 0);
  // Only a service this process created is this process's to remove.
  g_installed_here.store(created && (result == 0 || result == ERROR_SERVICE_NOT_ACTIVE));
  return g_available.load();
}

void SystemIoDriver::Remove(bool force) {
  // With two users fetch_sub returns 2, so left is 1 and the driver stays unless forced.
  const long left = g_users.fetch_sub(1) - 1;
  if ((left == 0 || force) && g_installed_here.load()) {
    // Install left the file where it was, beside the program, so the request to delete it takes
    // effect only if that folder lies under the system drivers folder.
    LegacyWinDriver::Remove(SYSIO_SERVICE_NAME, true);
    g_available.store(false);
    g_installed_here.store(false);
  }
}

}  // namespace qvsrv

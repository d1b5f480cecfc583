// Kernel drivers for tools on the library: LegacyWinDriver opens a driver's device for overlapped
// device controls and installs or removes a driver as a kernel-driver service; SystemIoDriver is the
// system I/O driver ("\\.\global\KPZSYSIO", service "kpzsysio", file "kpzsysio64.sys" beside the
// program), which reads physical memory and allocates physically contiguous blocks.
//
// The process installs the system I/O driver on first use and removes it when its last user is gone,
// but only when this process created the driver's service: a service that existed before (another
// tool's, or an administrator's) is reconfigured and started, never deleted. Nothing here logs; the
// service classes log their own failures.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/devio/devio.h"

namespace qvsrv {

class LegacyWinDriver {
 public:
  LegacyWinDriver() = default;
  explicit LegacyWinDriver(const WCHAR* device_path) { Open(device_path); }
  ~LegacyWinDriver() { Close(); }
  LegacyWinDriver(const LegacyWinDriver&) = delete;
  LegacyWinDriver& operator=(const LegacyWinDriver&) = delete;

  bool Open(const WCHAR* device_path);
  void Close();
  bool IsValid() const { return device_ != nullptr && device_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return IsValid(); }
  bool operator!() const { return !IsValid(); }

  // A Win32 code: 87 on a closed object; a request still pending at the time-out is cancelled and its
  // final outcome returned.
  DWORD IoControl(DWORD code, const void* input, DWORD input_size, void* output, DWORD output_size,
                  DWORD* returned, DWORD timeout_ms);

  // Installs and starts the driver of `driver_file` as a kernel-driver service (the file's name without
  // extension when `service_name` is null), copied into the system drivers folder first when asked.
  // 0, or 1062 when the service is configured but did not start, or the error of the failed step.
  // *created (may be null) tells whether this call created the service.
  static DWORD Install(const WCHAR* driver_file, const WCHAR* service_name, bool copy,
                       bool* created = nullptr);
  // Stops and deletes the driver's service (0 when there is none); with `delete_file` its file is
  // deleted too, only when it lies in the system drivers folder.
  static DWORD Remove(const WCHAR* driver_file_or_service, bool delete_file);

 protected:
  HANDLE device_ = nullptr;
  OVERLAPPED overlapped_{};
};

class SystemIoDriver : public LegacyWinDriver {
 public:
  SystemIoDriver();
  ~SystemIoDriver();

  // Exactly `length` bytes of physical memory from `address`.
  bool ReadPhysicalMemory(std::uint64_t address, void* buffer, DWORD length);
  bool AllocatePhysicalMemory(DWORD size, std::uint64_t* address, std::uint64_t* physical_address);
  void FreePhysicalMemory();

  // The first call of the process installs the driver; later ones return whether that worked.
  static bool Install();
  // The call that brings the user count to 0 (or any call with `force`) removes the driver when this
  // process created its service.
  static void Remove(bool force);
};

}  // namespace qvsrv

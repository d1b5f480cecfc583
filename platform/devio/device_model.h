// Device models: what stands behind a device handle.
//
// CreateFile resolves a device name to a model, which makes one DeviceFile per open handle. A model
// starts each operation and completes it, at once or later from any thread, through the IoRequest it
// was given. Models of devices inside the process (storage devices of the machine description, ...)
// register a factory by device name; devices outside the process are endpoints (packet_device.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/object.h"
#include "platform/devio/devio.h"

namespace winhost::devio {

// One started operation. The model fills the data buffer (reads, controls) and calls Complete once;
// after that it must not touch the buffer again.
struct IoRequest {
  OVERLAPPED* overlapped = nullptr;
  void* buffer = nullptr;  // read buffer or control output
  DWORD capacity = 0;      // its size
};

// Marks the operation done: status (a Win32 code) and byte count into the OVERLAPPED block, then the
// block's event is set and GetOverlappedResult waiters wake.
void CompleteRequest(const IoRequest& request, DWORD status, DWORD bytes);

class DeviceFile : public KernelObject {
 public:
  const char* Kind() const override { return "device"; }

  // Each start returns ERROR_IO_PENDING when the model will complete the request later, or the
  // result of an operation it completed at once (having called CompleteRequest).
  virtual DWORD StartRead(const IoRequest& request) = 0;
  virtual DWORD StartWrite(const IoRequest& request, const void* data, DWORD length) = 0;
  virtual DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) = 0;
  // Completes the pending operation of that block (every pending one for null) with
  // ERROR_OPERATION_ABORTED; false when none was pending.
  virtual bool Cancel(const OVERLAPPED* overlapped) = 0;

  bool overlapped_io() const { return overlapped_io_; }
  void set_overlapped_io(bool value) { overlapped_io_ = value; }

  // The device name the handle was opened by ("XMCMPC"), as device-handle notifications name it.
  const std::string& device_name() const { return device_name_; }
  void set_device_name(std::string name) { device_name_ = std::move(name); }

 private:
  bool overlapped_io_ = false;
  std::string device_name_;
};

// Opens a device; a Win32 error code when it can't (ERROR_FILE_NOT_FOUND when no such device).
using DeviceFactory = std::function<DWORD(std::shared_ptr<DeviceFile>* file)>;

// Registers an in-process device model under a device name (compared without case); replaces an
// earlier one of that name. A null factory withdraws the name.
void RegisterDeviceModel(std::string_view name, DeviceFactory factory);

// A family of in-process devices that are not registered one by one (the network adapters' miniports,
// named by the machine description): given a device name, the factory of the family's device of that
// name, or a null factory for a name that is not the family's. Asked, in the order they were added,
// for names no registered model has.
using DeviceResolver = std::function<DeviceFactory(std::string_view name)>;
void AddDeviceResolver(DeviceResolver resolver);

// The number of a numbered device name, for resolvers: "<prefix><digits>" ("PhysicalDrive3") or, with
// `colon`, "<prefix><digits>:" ("Scsi2:"); the prefix (given in lower case) in any case, one to three
// digits. Nothing for any other name.
std::optional<DWORD> NumberedDeviceName(std::string_view name, std::string_view prefix, bool colon);

}  // namespace winhost::devio

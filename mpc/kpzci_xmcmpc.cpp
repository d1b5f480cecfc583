// The XMCMPC driver kind: a device object of the device layer, opened by the driver's interface class
// without reopening, set up with the driver's controls and read and written one packet at a time.
#include <cstdint>

#include "mpc/device_layer.h"
#include "mpc/kpzci_driver.h"
#include "mpc/status_tables.h"
#include "platform/base/errors.h"
#include "platform/thread/thread.h"
#include "tornel_config.h"

namespace kpzci {
namespace {

constexpr GUID kXmcMpcInterface = TORNEL_XMCMPC_INTERFACE_GUID;

// Create issues the first three controls in this order, and Reset issues the last on a device that
// is already open.
constexpr DWORD kSetPriority = 0x223208;
constexpr DWORD kSetBuffers = 0x22320C;
constexpr DWORD kCreateChannel = 0x223210;
constexpr DWORD kResetChannel = 0x223214;

// Send takes no time-out from its caller, so this bounds how long one write may block: 30 seconds.
constexpr DWORD kSendTimeoutMs = 30000;

// Stores the low byte first whatever the host's byte order, and p needs no alignment: 4096
// (0x1000) becomes the bytes 00 10 00 00.
void StoreU32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

// A channel handle is the device object itself. The driver keeps no state per channel, so one
// XmcMpc object can serve them all.
HDEVIO AsDevice(HKPZCI handle) {
  return static_cast<HDEVIO>(handle);
}

// Runs a control that returns no data. The wait has no time limit, so the calling thread is held
// until the device layer returns.
DWORD Control(HDEVIO device, DWORD code, const void* input, DWORD input_length) {
  return mpc_tables::DriverStatusFromWin32(
      DevIoControlWithTimeout(device, code, input, input_length, nullptr, 0, nullptr, INFINITE));
}

class XmcMpc final : public Driver {
 public:
  DWORD Initialize(void*) override { return mpc_tables::DriverStatusFromWin32(DevIoInitialize()); }
  void Terminate() override { DevIoTerminate(); }

  // The channel name and the priority wait are ignored. The caller's handle is written only on
  // success, so after a failure it keeps its old value.
  DWORD Create(BYTE*, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
               DWORD receive_size, DWORD priority, DWORD*) override {
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    HDEVIO device = nullptr;
    if (DWORD error = DevIoOpen(&kXmcMpcInterface, FALSE, &device); error != ERROR_SUCCESS)
      return mpc_tables::DriverStatusFromWin32(error);
    BYTE priority_input[4];
    StoreU32(priority_input, priority);
    // Four 32-bit values without padding, the send pair before the receive pair, each pair as
    // count then size.
    BYTE buffers_input[16];
    StoreU32(buffers_input, send_count);
    StoreU32(buffers_input + 4, send_size);
    StoreU32(buffers_input + 8, receive_count);
    StoreU32(buffers_input + 12, receive_size);
    // Each control runs only if the one before it succeeded, so status ends up as the first
    // failure.
    DWORD status = Control(device, kSetPriority, priority_input, sizeof priority_input);
    if (status == KPZCI_SUCCESS) status = Control(device, kSetBuffers, buffers_input, sizeof buffers_input);
    if (status == KPZCI_SUCCESS) status = Control(device, kCreateChannel, nullptr, 0);
    if (status != KPZCI_SUCCESS) {
      // The caller gets no handle on this path, so the device must be closed here or it would stay
      // open.
      DevIoClose(device);
      return status;
    }
    *handle = device;
    return KPZCI_SUCCESS;
  }

  DWORD Close(HKPZCI handle) override {
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    DevIoClose(AsDevice(handle));
    return KPZCI_SUCCESS;
  }

  DWORD Reset(HKPZCI handle) override {
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    return Control(AsDevice(handle), kResetChannel, nullptr, 0);
  }

  // Returns the bytes written; the outcome goes to status, which may be null. Refused calls never
  // reach the device and return 0.
  DWORD Send(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD options) override {
    DWORD result = KPZCI_SUCCESS, written = 0;
    if (handle == nullptr) {
      result = KPZCI_INVALID_PARAMETER;
    } else if (options != 0) {
      result = KPZCI_NOT_IMPLEMENTED;
    } else {
      result = mpc_tables::DriverStatusFromWin32(
          DevIoWriteWithTimeout(AsDevice(handle), packet, length, &written, kSendTimeoutMs));
    }
    if (status != nullptr) *status = result;
    return written;
  }

  DWORD Recv(HKPZCI handle, void* buffer, DWORD capacity, DWORD* status, const DWORD* timeout_ms) override {
    DWORD result = KPZCI_SUCCESS, received = 0;
    if (handle == nullptr) {
      result = KPZCI_INVALID_PARAMETER;
    } else {
      // A null time-out becomes 0, so the read does not wait.
      result = mpc_tables::DriverStatusFromWin32(DevIoReadWithTimeout(AsDevice(handle), buffer, capacity, &received,
                                                         timeout_ms != nullptr ? *timeout_ms : 0));
      // A time-out and an empty read both mean that no packet came. Merging them ensures that
      // KPZCI_SUCCESS comes with at least one byte.
      if (result == KPZCI_TIMEOUT || (result == KPZCI_SUCCESS && received == 0))
        result = KPZCI_RECEIVE_QUEUE_EMPTY;
      // Only a too-long packet keeps its (cut) bytes; other failures deliver nothing.
      if (result != KPZCI_SUCCESS && result != KPZCI_MESSAGE_TOO_LARGE) received = 0;
    }
    if (status != nullptr) *status = result;
    return received;
  }

  DWORD SetAbortEvent(HKPZCI handle, HANDLE event) override {
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    return mpc_tables::DriverStatusFromWin32(DevIoSetAbortEvent(AsDevice(handle), event));
  }

  // The device tells nobody when it takes writes again: the whole pause passes.
  DWORD WaitSendRoom(HKPZCI handle, DWORD timeout_ms) override {
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    // ExchangeLocked passes 50 ms and pauses at most ten times between its eleven attempts, about
    // 500 ms in all.
    Sleep(timeout_ms);
    return KPZCI_SUCCESS;
  }
};

}  // namespace

// Built on the first call, which is thread-safe for a local static; every caller shares the same
// object.
Driver& XmcMpcDriver() {
  static XmcMpc driver;
  return driver;
}

}  // namespace kpzci

/*
 * Turns channel calls into device controls, overlapped reads and writes of the device I/O layer,
 * and turns the Win32 results back into driver statuses. A channel handle is the device handle
 * itself, so no record is kept here; the one shared state is the initialisation count. KpzCiCreate
 * opens the device and runs the controls that make the channel, after which sends and receives
 * move whole packets on it until KpzCiClose. KpzCiSend and KpzCiRecv return a byte count and put
 * the status in an out parameter, while the other calls that can fail return the status.
 */
#include "libqvsrv/mpc/kpzci.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "libqvsrv/console/debug_line.h"
#include "mpc/status_tables.h"
#include "platform/base/errors.h"
#include "tornel_config.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogRequest;
using qvsrv::kLogTrace;

constexpr GUID kChannelDriverInterface = TORNEL_XMCMPC_INTERFACE_GUID;

// Initialise calls not yet matched by a terminate; only the steps from 0 to 1 and from 1 to 0
// reach the device I/O layer.
std::atomic<LONG> g_init_count{0};

// Indexed by the status value, so the order is the numbering and a text can't be moved or
// inserted: index 21 is the empty receive fifo, index 39 the invalid parameter. The last entry is
// the fallback for values that are no status.
constexpr const char* kStatusTexts[] = {
    "Successful.",
    "MPC driver is not loaded.",
    "Unable to locate the device on this system.",
    "Memory allocation error.",
    "Bad name for the target connection object.",
    "The requested number of descriptors is not supported.",
    "The requested descriptor size is not supported.",
    "Unable to map device's base address register (BAR).",
    "Unable to map device's doorbell base address.",
    "Unable to map device's shared ram base address.",
    "The device is not reporting a shared memory region.",
    "The requested channel priority is not supported.",
    "All channels are currently in use for the requested priority.",
    "All connection objects are currently in use.",
    "Unable to allocate host memory for the target channel.",
    "Unable to map channel's host memory into caller's address space.",
    "Unable to map channel's send descriptor pool into caller's address space.",
    "Unable to map channel's recv descriptor pool into caller's address space.",
    "Unable to map channel's doorbell aperature into caller's address space.",
    "The driver is unable to process the specified object type.",
    "The send fifo is full.",
    "The receive fifo is empty.",
    "The requested message size is larger than the target descriptor size.",
    "The channel is still in use by 1 or more processes.",
    "Access to the requested channel is denied.",
    "The requested channel cannot be opened because it is marked for deletion.",
    "A valid key must be specified to open a channel.",
    "The device signature does not match this version of the KPZCIDRV driver.",
    "There are no channels pending service of the receive fifo.",
    "A signal event could not be created for a channel.",
    "A connection to the channel's event signal could not be obtained.",
    "The requested function is not implemented.",
    "The channel has no more pending waiters to alert.",
    "The requested function for the target channel only supports polling.",
    "The routine timed out without completing the request.",
    "The channel interface is not initialized.",
    "The adapter is not responding to a channel request.",
    "The caller's environment context is not valid for this function.",
    "The target channel has been disconnected due to an adapter reset.",
    "An invalid parameter was passed to this routine.",
    "The connection is still in use by 1 or more processes.",
    "The channel interface function failed.",
    "Error code not supported.",
};
// Statuses 0 to 41 make 42 texts, and the fallback at index 42 makes 43.
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == 43);

// One device control with an infinite time-out, as a driver status.
DWORD Control(HKPZCI handle, DWORD code, const void* input, DWORD input_size, void* output, DWORD output_size,
              DWORD* returned) {
  return KpzCiMapWin32Error(
      DevIoControlWithTimeout(handle, code, input, input_size, output, output_size, returned, INFINITE));
}

// Writes the low byte first whatever the host's byte order: 4096 (0x1000) becomes 00 10 00 00.
void StoreU32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(value >> (8 * i));
}

// Each byte is widened to DWORD before its shift, since p[3] shifted by 24 as a signed int could
// run into the sign bit.
DWORD LoadU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

extern "C" {

DWORD KpzCiInitialize(void* reserved) {
  DebugLine(kLogTrace, u"KpzCiInitialize: Reserved = %p\n", reserved);
  if (g_init_count.fetch_add(1) == 0) DevIoInitialize();
  return KPZCI_SUCCESS;
}

void KpzCiTerminate() {
  LONG count = g_init_count.load();
  // A compare-and-swap loop instead of a plain decrement, so that a surplus call never takes the
  // count below 0. A failed swap reloads `count` and the test runs again; after a successful one
  // `count` still holds the value before the decrement, so 1 marks the last user.
  do {
    if (count <= 0) {
      DebugLine(kLogFailure, u"KpzCiTerminate: Negative init count!\n");
      return;
    }
  } while (!g_init_count.compare_exchange_weak(count, count - 1));
  if (count == 1) DevIoTerminate();
}

DWORD KpzCiCreate(void*, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
                  DWORD receive_size, DWORD priority) {
  if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
  *handle = nullptr;
  DebugLine(kLogRequest, u"KpzCiCreate: Send = %d/%d, Recv = %d/%d, Priority = %d\n",
            static_cast<int>(send_count), static_cast<int>(send_size), static_cast<int>(receive_count),
            static_cast<int>(receive_size), static_cast<int>(priority));
  HKPZCI device = nullptr;
  // No automatic reopening: a file opened again after a removal would not have been through the
  // three controls below, so later I/O fails instead of running without a channel.
  if (const DWORD error = DevIoOpen(&kChannelDriverInterface, FALSE, &device); error != ERROR_SUCCESS)
    return KpzCiMapWin32Error(error);
  BYTE priority_input[4];
  StoreU32(priority_input, priority);
  // Four u32 values back to back; a send count of 2 and a send size of 4096 start it with 02 00 00
  // 00 00 10 00 00.
  BYTE buffers[16];
  StoreU32(buffers, send_count);
  StoreU32(buffers + 4, send_size);
  StoreU32(buffers + 8, receive_count);
  StoreU32(buffers + 12, receive_size);
  struct Step {
    DWORD code;
    const WCHAR* name;
    const BYTE* input;
    DWORD input_size;
  };
  // Run in this order: priority and buffers are set before the channel is created. The names serve
  // the failure log.
  const Step steps[] = {
      {XMCMPC_IOCTL_SET_PRIORITY, u"XMCMPC_IOCTL_SET_PRIORITY", priority_input, 4},
      {XMCMPC_IOCTL_SET_BUFFERS, u"XMCMPC_IOCTL_SET_BUFFERS", buffers, 16},
      {XMCMPC_IOCTL_CREATE_CHANNEL, u"XMCMPC_IOCTL_CREATE_CHANNEL", nullptr, 0},
  };
  for (const Step& step : steps) {
    // Calls the device layer directly, not through Control, so that the log shows the Win32 code
    // before it is mapped to a status.
    const DWORD win32 = DevIoControlWithTimeout(device, step.code, step.input, step.input_size, nullptr, 0,
                                                nullptr, INFINITE);
    if (win32 != ERROR_SUCCESS) {
      DebugLine(kLogFailure, u"KpzCiCreate: %s failed (%08lX)\n", step.name, win32);
      // The caller's handle is still null here, so nobody else could close the device after a
      // failed step.
      DevIoClose(device);
      return KpzCiMapWin32Error(win32);
    }
  }
  *handle = device;
  return KPZCI_SUCCESS;
}

DWORD KpzCiOpen(void*, HKPZCI* handle) {
  if (handle != nullptr) *handle = nullptr;
  return KPZCI_NOT_IMPLEMENTED;
}

DWORD KpzCiClose(HKPZCI handle) {
  if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
  DevIoClose(handle);
  return KPZCI_SUCCESS;
}

DWORD KpzCiReset(HKPZCI handle) {
  if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
  return Control(handle, XMCMPC_IOCTL_RESET_CHANNEL, nullptr, 0, nullptr, 0, nullptr);
}

DWORD KpzCiSend(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD reserved) {
  // Without a place for the status the caller could not tell a failure from an empty write, so
  // nothing is sent.
  if (status == nullptr) return 0;
  if (handle == nullptr) {
    *status = KPZCI_INVALID_PARAMETER;
    return 0;
  }
  if (reserved != 0) {
    *status = KPZCI_NOT_IMPLEMENTED;
    return 0;
  }
  DWORD written = 0;
  *status =
      KpzCiMapWin32Error(DevIoWriteWithTimeout(handle, packet, length, &written, KPZCI_SEND_TIMEOUT_MS));
  // Returned whatever the status is, so a caller has to look at the status before it relies on the
  // count.
  return written;
}

DWORD KpzCiRecv(HKPZCI handle, void* buffer, DWORD length, DWORD* status, const DWORD* timeout_ms) {
  if (status == nullptr) return 0;
  if (handle == nullptr) {
    *status = KPZCI_INVALID_PARAMETER;
    return 0;
  }
  DWORD received = 0;
  *status = KpzCiMapWin32Error(
      DevIoReadWithTimeout(handle, buffer, length, &received, timeout_ms != nullptr ? *timeout_ms : 0));
  // A read that succeeds with 0 bytes and one that times out both mean that no packet came;
  // callers get the single status 21 for either.
  if ((*status == KPZCI_SUCCESS && received == 0) || *status == KPZCI_TIMEOUT)
    *status = KPZCI_RECEIVE_QUEUE_EMPTY;
  return received;
}

DWORD KpzCiGetDriverVersion(HKPZCI handle, DWORD* version0, DWORD* version1, DWORD* version2, DWORD* version3,
                            char* text) {
  if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
  BYTE reply[KPZCI_VERSION_REPLY_SIZE] = {};
  DWORD returned = 0;
  const DWORD status = Control(handle, XMCMPC_IOCTL_GET_VERSION, nullptr, 0, reply, sizeof reply, &returned);
  if (status != KPZCI_SUCCESS) return status;
  // Keeps the bounds below inside the reply buffer whatever count the driver reports.
  returned = std::min<DWORD>(returned, sizeof reply);
  DWORD* outs[] = {version0, version1, version2, version3};
  for (DWORD i = 0; i < 4; ++i) {
    // A number counts only when all its four bytes arrived: a reply of 10 bytes gives the first
    // two numbers and stores 0 for the other two.
    if (outs[i] != nullptr) *outs[i] = returned >= 4 * (i + 1) ? LoadU32(reply + 4 * i) : 0;
  }
  if (text != nullptr) {
    // Only up to the end of the reply, and always terminated.
    DWORD length = 0;
    // Stops at the end of the reply, at the first zero byte, or at 127 characters, which leaves
    // one of the 128 bytes for the terminator.
    while (KPZCI_VERSION_TEXT_OFFSET + length < returned && length + 1 < KPZCI_VERSION_TEXT_ROOM &&
           reply[KPZCI_VERSION_TEXT_OFFSET + length] != 0)
      ++length;
    // For a reply that ends before offset 32 the length is 0, and the smaller offset keeps the
    // source pointer inside the returned bytes.
    std::memcpy(text, reply + std::min<DWORD>(KPZCI_VERSION_TEXT_OFFSET, returned), length);
    text[length] = 0;
  }
  return KPZCI_SUCCESS;
}

void KpzCiSetAbortEvent(HKPZCI handle, HANDLE event) {
  if (handle != nullptr) DevIoSetAbortEvent(handle, event);
}

const char* KpzCiStatusMessage(DWORD status) {
  // The status is unsigned, so one comparison catches all bad values: 41 gives its own text, 42
  // and 0xFFFFFFFF both give entry 42.
  return kStatusTexts[status > 41 ? 42 : status];
}

DWORD KpzCiMapWin32Error(DWORD win32_error) {
  return mpc_tables::DriverStatusFromWin32(win32_error);
}

}  // extern "C"

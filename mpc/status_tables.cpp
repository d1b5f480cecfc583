/*
 * Translates in both directions between Win32 errors and channel driver statuses: a switch picks
 * the status, a table lookup picks the error. Neither function keeps state or fails, so an
 * unlisted input still gets a general answer. The two are not inverses, because several inputs
 * share a result: 1006 has a case in the switch, but no table entry gives it back.
 */
#include "mpc/status_tables.h"

#include <array>

#include "mpc/kpzci_status.h"
#include "platform/base/errors.h"

namespace mpc_tables {

DWORD DriverStatusFromWin32(DWORD win32_error) {
  switch (win32_error) {
    case ERROR_SUCCESS:
      return KPZCI_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case 1006:  // the open handle's device went away
      return KPZCI_DRIVER_NOT_LOADED;
    case ERROR_ACCESS_DENIED:
      return KPZCI_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case 1450:  // no system resources
      return KPZCI_NO_MEMORY;
    case 18:  // no more files
      return KPZCI_PRIORITY_IN_USE;
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return KPZCI_ADAPTER_RESET;
    case 38:  // end of file
    case ERROR_NO_DATA:
      return KPZCI_RECEIVE_QUEUE_EMPTY;
    case ERROR_NOT_SUPPORTED:
      return KPZCI_NOT_IMPLEMENTED;
    case 56:  // too many commands
      return KPZCI_DESCRIPTOR_SIZE;
    case ERROR_INVALID_PARAMETER:
      return KPZCI_INVALID_PARAMETER;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_OPERATION_ABORTED:
      return KPZCI_TIMEOUT;
    case 124:  // invalid level
      return KPZCI_PRIORITY_NOT_SUPPORTED;
    case ERROR_BUSY:
      return KPZCI_SEND_QUEUE_FULL;
    case ERROR_MORE_DATA:
      return KPZCI_MESSAGE_TOO_LARGE;
    // Any error without a case above, 6 or 997 for instance, ends here and can't be told apart
    // afterwards.
    default:
      return KPZCI_FAILURE;
  }
}

DWORD Win32FromDriverStatus(DWORD driver_status) {
  // Indexed by driver status 0..41.
  static constexpr std::array<DWORD, 42> kTable = {
      0,   2,   2,  8,  31,  56,  56,  8,  8,   8,   // 0-9
      8,   124, 18, 18, 8,   8,   8,   8,  8,   31,  // 10-19
      170, 232, 31, 31, 5,   109, 31,  31, 31,  31,  // 20-29
      31,  50,  31, 31, 121, 31,  109, 31, 109, 87,  // 30-39
      31,  31,                                       // 40-41
  };
  // The clamp keeps the index inside the 42 entries: 25 reads 109, while 42 and 0xFFFFFFFF both
  // read entry 41, which is 31. Its bound has to change together with the array size.
  return kTable[driver_status > 41 ? 41 : driver_status];
}

}  // namespace mpc_tables

/*
 * Turns a Win32 error code into the sentence a command prints. The texts sit in one constant table
 * ordered by code, which the lookup searches by halves and the compiler checks for order. A code
 * without an entry still yields a printable sentence carrying its number, so callers need no
 * failure path. Nothing here changes at run time, so calls share no mutable state.
 */
#include "tools/winhost/win32_errors.h"

#include <algorithm>
#include <iterator>

#include "platform/base/errors.h"
#include "platform/service/service_db.h"

namespace winhost::tool {
namespace {

// One row of the table. The text points at a string literal, so it lives as long as the program
// and is never freed.
struct ErrorText {
  DWORD code;
  const char* text;
};

// Sorted by code.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT,
     "The structure of one of the files containing registry data is corrupted, or the system's memory image "
     "of the file is corrupted, or the file could not be recovered because the alternate copy or log was "
     "absent or corrupted."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_CHILD_MUST_BE_VOLATILE, "Cannot create a stable subkey under a volatile parent key."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {winhost::service::kErrorServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the service controller."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// The binary search in Win32ErrorText is only valid on ordered rows, so a new row put in the wrong
// place stops the build instead of making some codes unfindable. The table must stay constexpr for
// this to be evaluated. The comparison is a strict less-than, so two rows with the same code would
// pass, and the lookup would return the first of them.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const ErrorText& a, const ErrorText& b) { return a.code < b.code; }));

}  // namespace

// Finds the first row whose code is not below the wanted one, then checks that it is an exact
// match. For 5 the search lands on the ERROR_ACCESS_DENIED row and returns "Access is denied.";
// for 4, which has no row, it lands on that same row, the codes differ, and the result is "Unknown
// error (4).".
std::string Win32ErrorText(DWORD code) {
  const auto found =
      std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                       [](const ErrorText& entry, DWORD wanted) { return entry.code < wanted; });
  // The end test has to come first: a code above the last row's makes the search return the end of
  // the table, which must not be dereferenced.
  if (found != std::end(kTexts) && found->code == code) return found->text;
  return "Unknown error (" + std::to_string(code) + ").";
}

}  // namespace winhost::tool

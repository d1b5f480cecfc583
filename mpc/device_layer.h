// The device layer: opens a device by its device-interface class and runs overlapped reads, writes and
// device controls with a time-out and optional abort events. A process-wide, reference-counted module:
// DevIoInitialize before use, DevIoTerminate after. Every function returns a Win32 error code (0 for
// success) unless stated.
#pragma once

#include "platform/base/types.h"

struct DEVIO_DEVICE;
using HDEVIO = DEVIO_DEVICE*;

// The first call initialises the module; later calls count.
DWORD DevIoInitialize();
// The call that lowers the count to 0 closes every device object still open. Nothing while not
// initialised.
DWORD DevIoTerminate();
// Device arrival and removal notifications are not supported: ERROR_GEN_FAILURE (31), always.
DWORD DevIoStartNotifications();

// Makes a device object for the first present interface of the class; the device itself is opened by
// the first I/O. ERROR_OUTOFMEMORY (14) when the object can't be made; *device is written only on
// success. With reopen_allowed, an I/O after the handle was closed opens the device again.
DWORD DevIoOpen(const GUID* interface_class, BOOL reopen_allowed, HDEVIO* device);
// Closes the device's handle and frees the object; a null device is ignored.
DWORD DevIoClose(HDEVIO device);

// One overlapped operation each; the count out is set to 0 first. A time-out of INFINITE waits without
// limit. ERROR_FILE_NOT_FOUND (2) while no device of the class is present; ERROR_OPERATION_ABORTED
// (995) when the wait ended by time-out or an abort event.
DWORD DevIoReadWithTimeout(HDEVIO device, void* buffer, DWORD length, DWORD* bytes_read, DWORD timeout_ms);
DWORD DevIoWriteWithTimeout(HDEVIO device, const void* buffer, DWORD length, DWORD* bytes_written,
                            DWORD timeout_ms);
DWORD DevIoControlWithTimeout(HDEVIO device, DWORD control_code, const void* input, DWORD input_length,
                              void* output, DWORD output_length, DWORD* bytes_returned, DWORD timeout_ms);

// Sets the abort event of one device, or with a null device the global abort event that every wait of
// every device watches; a null event removes it. Signalling it ends pending waits early.
DWORD DevIoSetAbortEvent(HDEVIO device, HANDLE event);

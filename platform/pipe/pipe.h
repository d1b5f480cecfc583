// Named pipes: the server side's creation. A pipe "\\.\pipe\NAME" is a Unix socket
// $WINHOST_ROOT/pipes/NAME (mode 0600) held by the process that created it; further instances past the
// maximum fail with ERROR_PIPE_BUSY while the holder lives, and the socket of a holder that has died
// is taken over. Closing the handle closes the socket and removes its file.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

// INVALID_HANDLE_VALUE on failure (GetLastError: ERROR_PIPE_BUSY, ERROR_INVALID_NAME,
// ERROR_INVALID_PARAMETER or the system's error).
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security_attributes);
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security_attributes);

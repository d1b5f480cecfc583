// The C runtime's wide-character functions as Windows programs know them, over WCHAR (UTF-16).
//
// The names live in namespace crt, so they never stand in for the C library's own functions of the
// same names (time, snprintf, ...) in the rest of the process: callers write crt::_wfopen,
// crt::swprintf and so on.
//
// printf family, with the Windows rules:
//   - "l" is 32 bits ("%lu" takes a DWORD); "ll", "I64" and "q" are 64 bits, "I", "z", "t" and "j" the
//     pointer size, "I32" 32 bits;
//   - in a wide format "%s" and "%c" take wide text, in a narrow format narrow text; "%hs"/"%hc" are
//     always narrow, "%ls", "%ws", "%lc", "%wc" always wide, and "%S"/"%C" the other kind than the
//     format's;
//   - "*" takes a width or precision from the arguments (a negative width aligns left);
//   - a null text prints "(null)"; "%p" prints 16 upper-case hexadecimal digits; "%n" is refused
//     (nothing printed for it).
// Narrow text is UTF-8 (the runtime's code page on this host) and converts to and from wide text as such.
//
// Files: _wfopen names files on the host's drives (platform/files); the translation mode is text unless
// the mode holds "b": a text stream writes "\n" as "\r\n" and reads "\r\n" as "\n". The streams are
// ordinary FILE streams (fwrite, fflush, fclose, fseek, ftell work on them).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/base/types.h"

namespace crt {

// Windows: -1 when the text did not fit (the buffer then holds `count` characters without a NUL, or
// with one when the text was exactly `count - 1` long).
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);
// ISO: the text cut to fit, always terminated when `count` > 0; -1 when it was cut.
int vswprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);
// The length the text would have.
int _vscwprintf(const WCHAR* format, va_list args);
int vfwprintf(std::FILE* stream, const WCHAR* format, va_list args);
int fwprintf(std::FILE* stream, const WCHAR* format, ...);
int wprintf(const WCHAR* format, ...);
int fputws(const WCHAR* text, std::FILE* stream);

// Narrow forms with the same rules. vsnprintf returns the length the text would have (C99).
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int _snprintf(char* buffer, std::size_t count, const char* format, ...);
int vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int snprintf(char* buffer, std::size_t count, const char* format, ...);
int _vscprintf(const char* format, va_list args);
int vfprintf(std::FILE* stream, const char* format, va_list args);
int fprintf(std::FILE* stream, const char* format, ...);
int printf(const char* format, ...);

// Mode letters: "r", "w", "a", "+", "t", "b", "x" (exclusive create); "N", "S", "R", "T", "D" and a
// ", ccs=..." part are accepted and ignored. Null with errno set when the file can't be opened.
std::FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
// A stream over a descriptor of _open_osfhandle; "a" makes every write go to the end.
std::FILE* _wfdopen(int fd, const WCHAR* mode);
// A descriptor for a file handle (CreateFileW on a drive file). The descriptor owns the file from
// then on: the handle is closed. -1 (errno EBADF) for anything else.
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
int _open_osfhandle(std::intptr_t handle, int flags);

// The Windows environment (platform/files/windows_environment.h). The text stays valid for the life
// of the process.
WCHAR* _wgetenv(const WCHAR* name);
// 0 when the file or folder exists (mode 0), and is writable (2) or readable (4, 6); -1 with errno
// ENOENT or EACCES.
int _waccess(const WCHAR* path, int mode);
// Runs "cmd.exe /c COMMAND" (platform/process/create_process.h) and waits for it: the interpreter's exit
// code, or -1 with errno ENOENT when it can't be started. A null command asks whether an interpreter is
// there (nonzero). The narrow form takes UTF-8.
int _wsystem(const WCHAR* command);
int system(const char* command);
// The current folder (of a drive: 1 = A, 0 = the current one). A null buffer is allocated with malloc.
// Null with errno ERANGE when it does not fit, EACCES for a drive the host lacks.
WCHAR* _wgetcwd(WCHAR* buffer, int max_length);
WCHAR* _wgetdcwd(int drive, WCHAR* buffer, int max_length);

// Seconds since 1970 from the platform clock.
std::time_t time(std::time_t* out);

// UTF-8 <-> UTF-16. The length without the NUL (at most `count` written; the NUL only when there is
// room), or (size_t)-1 for text that does not convert. A null destination asks for the length.
std::size_t mbstowcs(WCHAR* destination, const char* source, std::size_t count);
std::size_t wcstombs(char* destination, const WCHAR* source, std::size_t count);

// The C locale's white space: tab, line feed, vertical tab, form feed, carriage return, blank.
int iswspace(WCHAR c);
std::size_t wcslen(const WCHAR* text);

// Our own: the formatted text as a string (the same rules as the printf family).
std::u16string FormatV(const WCHAR* format, va_list args);
std::string FormatV(const char* format, va_list args);

}  // namespace crt

// The library's debug log: one per process, off until _DebugPrintInitialize.
//
// Each line goes to the debugger output (OutputDebugStringW) and to a log file, by default
// "%TEMP%\server.debug.log", shared by every program on the library; the environment variables
// <prefix>DEBUGLOG (a file, or "none", "nul", "null", "/dev/null" for none) and <prefix>DEBUGLEVEL (a
// number, or E 2, W 4, T 6, I 8, S 10) choose the file and the level. The prefix is "QVE" unless the
// program gives its own.
//
// A level word holds the level in bits 0-3 and the module (0 to 63) in bits 8-13; call sites test
// _DebugPrintEnabled with their word and then write with _DebugPrint, whose formats end with "\n".
// Levels: 2 failures, 4 warnings, 6 requests, 8 and 10 tracing.
//
// Any thread may log: the lazy opening of the file and each line are serialised. The file is opened
// for appending without following a final link, only when it is a regular file, and created for its
// owner alone. Logging never changes the thread's last error.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/base/types.h"

extern "C" {
// Null arguments leave the defaults; terminates first, then reads the environment.
void _DebugPrintInitialize(const WCHAR* prefix, const WCHAR* log_file_template, const WCHAR* title);
// Closes the file (after a newline) and restores every default; nothing when never initialised.
void _DebugPrintTerminate();
int _DebugPrintEnabled(int level_word);
// -1: every module gets the new level (result 0); else the word's module (result its previous level).
int _DebugPrintSetMaxLevel(int level_word, int level);
void _DebugPrintDisableDebuggerOutput();
void _DebugPrint(const WCHAR* format, ...);
void _DebugPrintV(const WCHAR* format, va_list args);
// 16 bytes a line: "%04X: ", the bytes, two blanks and their characters.
void _DebugPrintHexDump(const void* buffer, int length);
// The standard CRC-32 (zlib's), continued from `crc` (0 to start).
std::uint32_t CRC32(const void* buffer, int length, std::uint32_t crc);
}

// Small utilities the storage libraries share (the SAS topology, the IDE and iSCSI libraries): zeroed
// buffers, text trimming and hex text, and the error reporter.
#pragma once

#include "platform/base/types.h"

// Allocates `size` zero-filled bytes into *block. 0, or the Win32 error (ERROR_NOT_ENOUGH_MEMORY) with
// *block null.
DWORD StorageAlloc(DWORD size, void** block);
// Frees a block of StorageAlloc (null is allowed); returns null so that callers can write it back.
void* StorageFree(void* block);

// Overwrites the trailing blanks of a NUL-terminated text with NULs, in place; returns the text.
char* TrimTrailingBlanks(char* text);
// Copies the characters of source[0, source_length) that are not blanks, at most capacity - 1 of them
// and up to a NUL, into destination and terminates it; returns destination. Capacity 0 writes nothing.
char* CopyWithoutBlanks(char* destination, DWORD capacity, const char* source, DWORD source_length);
// Writes each byte as two upper-case hex digits, 2 x count characters and a NUL.
void BytesToHex(char* destination, const BYTE* bytes, DWORD count);

// The storage libraries' error reporter: callers pass the code of the failing step, the key name
// concerned (or null) and the Win32 status. It reports nothing and returns 0.
DWORD StorageReportError(DWORD code, const char* text, DWORD status);

// The codes the SAS topology passes.
constexpr DWORD kSasErrorBase = 0x84351200u;
constexpr DWORD kSasErrorSystemKey = 0x84351201u;  // HKLM\SYSTEM did not open
constexpr DWORD kSasErrorTableKey = 0x84351203u;   // a table key could not be opened or re-created
constexpr DWORD kSasErrorBoxListFull = 0x8435120Fu;

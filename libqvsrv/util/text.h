// Text conversions from narrow text, GUID texts and the hex-dump formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

extern "C" {
// New wide texts from UTF-8 / from the ANSI code page (Windows-1252), allocated with umalloc and freed
// by the caller with ufree; null for a null text or a failed conversion.
WCHAR* UTF8toTSTR(const char* text);
WCHAR* ASCIItoTSTR(const char* text);
}

namespace qvsrv {

// The wide text of UTF-8; empty for a null text or a failed conversion.
std::u16string UTF8toCStrW(const char* text);

// Whether two wide texts are equal when letters of either case count alike (ASCII and Latin-1 letters,
// as device names use them).
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case (36 characters), in braces when asked (38). A
// buffer needs room for the text and its NUL; a shorter one receives the text's beginning, cut to its
// size, without a NUL.
char* GUIDtoStringA(const GUID& guid, char* buffer, std::size_t size, bool braces);
WCHAR* GUIDtoStringW(const GUID& guid, WCHAR* buffer, std::size_t size, bool braces);
std::string GUIDtoCStrA(const GUID& guid, bool braces);
std::u16string GUIDtoCStrW(const GUID& guid, bool braces);

// The text of a wide printf format (the runtime's rules, platform/crt/crt.h).
std::u16string FormatText(const WCHAR* format, ...);

// Lines of 16 bytes: the prefix (default "%04llX: ", given the line's offset from `start_offset` as a
// 64-bit number; it must make fewer than 32 characters), the bytes as " XX" ("-XX" before the ninth),
// two blanks and the bytes as characters ("." for what is not printable). No lines for no bytes.
std::vector<std::u16string> HexDump(const void* data, std::size_t length, std::uint64_t start_offset = 0,
                                    const WCHAR* prefix_format = nullptr);

}  // namespace qvsrv

// Text formatting helpers over std::string: printf-style formatting with a bounded result, version and
// date-time texts, lower-casing and left substrings.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// Formats into `out` (its content replaced). The result holds at most the format's length plus 1023
// characters (longer output is cut there) and ends at the first NUL the formatting produced.
void StrFormatV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void StrFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// StrFormat with the four 16-bit values, each widened to unsigned int ("%u.%u.%u.%u").
void StrFormatVersion(std::string& out, const char* format, const WORD* v1, const WORD* v2, const WORD* v3,
                      const WORD* v4);
// StrFormat with the six 16-bit values, each widened to int
// ("%04d/%02d/%02d %02d:%02d:%02d": year, month, day, hour, minute, second).
void StrFormatDateTime(std::string& out, const char* format, const WORD* year, const WORD* month,
                       const WORD* day, const WORD* hour, const WORD* minute, const WORD* second);

// Lower-cases every character in place through the global locale.
void StrToLower(std::string& text);
// out := the first max(0, min(n, length)) characters of text.
void StrLeft(const std::string& text, std::string& out, int n);

// The wide text in the ANSI code page, as WideCharToMultiByte(CP_ACP) gives it; empty for an empty text.
void WideToAnsiString(std::string& out, const std::u16string& wide);

// The longest start of a UTF-8 text that holds at most `max_bytes` bytes and ends on a character
// boundary (a character cut in two is left out whole).
std::string Utf8Prefix(std::string_view text, std::size_t max_bytes);

// The position of the first occurrence of `pattern` in `text`, or -1 when it does not occur (or the
// pattern is null).
int StringFind(const std::string& text, const char* pattern);

// Text conversion between UTF-16 (WCHAR) and multi-byte text: UTF-8 (CP_UTF8) and the one fixed
// ANSI code page of this host, Windows-1252 (CP_ACP).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008u;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080u;
constexpr DWORD MB_PRECOMPOSED = 0x00000001u;
constexpr DWORD MB_COMPOSITE = 0x00000002u;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004u;
constexpr DWORD WC_DISCARDNS = 0x00000010u;
constexpr DWORD WC_SEPCHARS = 0x00000020u;
constexpr DWORD WC_DEFAULTCHAR = 0x00000040u;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200u;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400u;

// As on Windows: a length of -1 means "up to and including the terminating NUL"; a destination size of
// 0 asks for the size needed; a short destination fails with ERROR_INSUFFICIENT_BUFFER.
//
// CP_ACP, CP_OEMCP and 1252 are all Windows-1252 here; the five bytes that 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so every byte round-trips.
// Invalid UTF-8 (and unpaired surrogates in UTF-16) become U+FFFD (EF BF BD), one per maximal invalid
// subsequence, unless MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for failure with
// ERROR_NO_UNICODE_TRANSLATION. Characters that 1252 cannot hold become `default_char` (default '?')
// without best-fit substitutions, and set *used_default_char.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length, LPWSTR destination,
                        int destination_length);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR source, int source_length, LPSTR destination,
                        int destination_length, LPCSTR default_char, BOOL* used_default_char);

namespace winhost {

// Convenience forms for our own code. Invalid sequences become U+FFFD (UTF-8) or '?' (ANSI).
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

// Length of a NUL-terminated wide string (null counts as empty).
std::size_t WideLength(LPCWSTR text);

}  // namespace winhost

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

// As on Windows: a length of -1 means "up to and including the terminating NUL"; a destination size of
// 0 asks for the size needed; a short destination fails with ERROR_INSUFFICIENT_BUFFER.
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

// Version resources of the images on the host's drives: GetFileVersionInfoSizeA, GetFileVersionInfoA and
// VerQueryValueA over the RT_VERSION resource of a PE file (the public PE/COFF and VS_VERSIONINFO
// layouts: section table, resource directory type 16, first name, first language).
//
// The block GetFileVersionInfoA fills holds the resource as it is in the file, then room where
// VerQueryValueA puts the ANSI (Windows-1252) form of a text it hands out, as Windows' ANSI calls do; the
// size GetFileVersionInfoSizeA gives includes that room. A file that is no PE image, has no resources or
// no version resource, or whose offsets, lengths or directories lead outside it, has none: size 0 with
// ERROR_BAD_EXE_FORMAT, ERROR_RESOURCE_DATA_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND. Every read
// stays inside the file and the block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/types.h"

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// VS_FIXEDFILEINFO: the root block "\" of a version resource.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

using PUINT = UINT*;

// The size of the block for the file's version resource; 0 with the last error set when it has none.
// `handle` (optional) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
// Fills `data` (`length` bytes, the size above) with the block; FALSE with ERROR_INSUFFICIENT_BUFFER when
// it is smaller, or the errors above.
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
// `sub_block`: "\" (the VS_FIXEDFILEINFO; length 52), "\VarFileInfo\Translation" (the language and code
// page pairs; length in bytes), "\StringFileInfo\llllcccc\Name" (the text in ANSI; length in characters
// as the resource states it, 0 for a text stored empty). Names compare without case. FALSE when the block
// holds no such value or is malformed.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length);

namespace winhost::files {

// The version resource of a PE image's bytes, or none with the error above in `error`.
std::optional<std::vector<BYTE>> VersionResourceOfImage(std::span<const BYTE> image, DWORD* error);

// The block GetFileVersionInfoA makes of a resource.
std::vector<BYTE> VersionBlockOf(std::span<const BYTE> resource);

}  // namespace winhost::files

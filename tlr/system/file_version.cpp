/*
 * Reads a file's version resource into one buffer owned by the object and answers queries with
 * pointers into that buffer. Load fills it and notes where the fixed part and the translation list
 * lie; either may be missing without making Load fail. FindString builds on QueryString, and
 * GetString copies the result out. Free clears the buffer and both pointers together, so a pointer
 * returned by FindString or QueryString is valid only until Free or destruction.
 */
#include "tlr/system/file_version.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "common/strformat.h"
#include "platform/files/version.h"

namespace {

// The fixed part's words used here: file version high and low, product version high and low.
constexpr std::size_t kFileVersionMs = 8;
constexpr std::size_t kFileVersionLs = 12;
constexpr std::size_t kProductVersionMs = 16;
constexpr std::size_t kProductVersionLs = 20;

// Copying the bytes avoids reading a DWORD through a pointer that may not be aligned for it.
DWORD Word32(const BYTE* at) {
  DWORD value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

WORD Word16(const BYTE* at) {
  WORD value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void FormatVersion(const BYTE* fixed, std::size_t high_offset, std::size_t low_offset, std::string& text) {
  if (fixed == nullptr) {
    text.clear();
    return;
  }
  const DWORD high = Word32(fixed + high_offset);
  const DWORD low = Word32(fixed + low_offset);
  const WORD parts[4] = {static_cast<WORD>(high >> 16), static_cast<WORD>(high), static_cast<WORD>(low >> 16),
                         static_cast<WORD>(low)};
  StrFormatVersion(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
}

}  // namespace

std::string StrFormatted(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  StrFormatV(text, format, args);
  va_end(args);
  return text;
}

WinFileVersion::WinFileVersion(const char* file_path) : file_path_(file_path) {}

WinFileVersion::~WinFileVersion() {
  Free();
}

bool WinFileVersion::Load() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(file_path_, &handle);
  // A size of 0 means there is no version information to read.
  if (size == 0) return false;
  buffer_.reset(new (std::nothrow) BYTE[size]);
  if (!buffer_) return false;
  if (!GetFileVersionInfoA(file_path_, 0, size, buffer_.get())) {
    // Dropping the unfilled buffer makes later queries return null instead of searching it.
    Free();
    return false;
  }
  LPVOID value = nullptr;
  UINT length = 0;
  // The length check guarantees that the words read later, up to byte 23, lie inside the fixed
  // part.
  if (VerQueryValueA(buffer_.get(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO))
    fixed_part_ = static_cast<const BYTE*>(value);
  if (VerQueryValueA(buffer_.get(), "\\VarFileInfo\\Translation", &value, &length)) {
    translation_ = static_cast<const BYTE*>(value);
    translation_length_ = length;
  }
  return true;
}

void WinFileVersion::Free() {
  buffer_.reset();
  fixed_part_ = nullptr;
  translation_ = nullptr;
  translation_length_ = 0;
}

const char* WinFileVersion::QueryString(WORD language, WORD code_page, const char* name) {
  if (!buffer_) return nullptr;
  // Language 0409 and code page 04B0 give "\StringFileInfo\040904B0\ProductName"; both numbers
  // need four padded digits to match the table's name.
  const std::string path = StrFormatted("\\StringFileInfo\\%04X%04X\\%s", language, code_page, name);
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(buffer_.get(), path.c_str(), &value, &length) || length == 0) return nullptr;
  return static_cast<const char*>(value);
}

const char* WinFileVersion::FindString(const char* name) {
  // Only the first translation counts, and only a whole one.
  if (translation_ != nullptr && translation_length_ >= 4) {
    // The language is the first word and the code page the second. A name missing from this table
    // still gets the fallback lookups below.
    if (const char* text = QueryString(Word16(translation_), Word16(translation_ + 2), name)) return text;
  }
  for (const WORD code_page : {WORD{0x04B0}, WORD{0x04E4}, WORD{0x0000}}) {
    if (const char* text = QueryString(0x0409, code_page, name)) return text;
  }
  return nullptr;
}

void WinFileVersion::GetString(const char* name, std::string& text) {
  const char* found = FindString(name);
  // A name that is not found replaces the caller's text with an empty one.
  text = found != nullptr ? found : "";
}

void WinFileVersion::GetFixedFileVersion(std::string& text) {
  FormatVersion(fixed_part_, kFileVersionMs, kFileVersionLs, text);
}

void WinFileVersion::GetFixedProductVersion(std::string& text) {
  FormatVersion(fixed_part_, kProductVersionMs, kProductVersionLs, text);
}

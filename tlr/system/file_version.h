// A file's version resource for the software inventory: the fixed part's file and product versions as
// dotted texts and the named texts of its string table, looked up under the file's own first
// translation and then under United States English code pages 04B0, 04E4 and 0000.
//
// Construct with a path (not copied: the caller keeps it alive), Load, and only when Load gave true use
// the getters. A text stored with length 0 counts as absent; a translation list shorter than one
// element (4 bytes) counts as none; without a fixed part the fixed versions are empty.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"

// printf-style formatting into a new text (at most the format's length plus 1023 characters).
std::string StrFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

class WinFileVersion {
 public:
  explicit WinFileVersion(const char* file_path);
  ~WinFileVersion();
  WinFileVersion(const WinFileVersion&) = delete;
  WinFileVersion& operator=(const WinFileVersion&) = delete;

  bool Load();
  void Free();

  void GetString(const char* name, std::string& text);
  const char* FindString(const char* name);
  const char* QueryString(WORD language, WORD code_page, const char* name);

  void GetFileDescription(std::string& text) { GetString("FileDescription", text); }
  void GetProductName(std::string& text) { GetString("ProductName", text); }
  void GetCompanyName(std::string& text) { GetString("CompanyName", text); }
  void GetProductVersion(std::string& text) { GetString("ProductVersion", text); }
  void GetFileVersion(std::string& text) { GetString("FileVersion", text); }
  void GetFixedFileVersion(std::string& text);
  void GetFixedProductVersion(std::string& text);

 private:
  const char* file_path_;
  std::unique_ptr<BYTE[]> buffer_;
  const BYTE* fixed_part_ = nullptr;   // VS_FIXEDFILEINFO inside the buffer
  const BYTE* translation_ = nullptr;  // {language, code page} pairs inside the buffer
  UINT translation_length_ = 0;
};

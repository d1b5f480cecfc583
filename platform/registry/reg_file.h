// The registration-file text format (".reg") that `winhost reg export` writes and `import` reads.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Example]
//   @="default value"
//   "Text"="a \"quoted\" C:\\path"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "Other"=hex(b):2a,00,00,00,00,00,00,00
//   "Gone"=-
//
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Obsolete]
//
// Files are written as UTF-16LE with a byte-order mark and CRLF line ends; reading also accepts UTF-8
// (with or without a mark) and the older "REGEDIT4" header. Long hex data continues on the next line
// after a trailing backslash. Values keep their exact bytes: data that a quoted string or dword: can't
// carry exactly is written in hex(type) form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace winhost::registry {

struct RegFileValue {
  std::string name;  // UTF-8; empty for the default value (@)
  bool remove = false;
  DWORD type = 0;
  std::string data;
};

struct RegFileKey {
  std::string path;  // UTF-8, the full path with its root ("HKEY_LOCAL_MACHINE\SOFTWARE\X")
  bool remove = false;
  std::vector<RegFileValue> values;
};

// The whole file, as UTF-16LE bytes with a byte-order mark.
std::string FormatRegFile(const std::vector<RegFileKey>& keys);

// Parses a file's bytes; on failure returns nullopt and sets `error` to "line N: reason".
std::optional<std::vector<RegFileKey>> ParseRegFile(std::string_view bytes, std::string& error);

}  // namespace winhost::registry

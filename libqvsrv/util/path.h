// Path functions on Windows paths (wide texts, "\" or "/" as separators). Results are new strings.
// Path arguments are not null, except the parts of Combine.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace qvsrv {

class Path {
 public:
  // Assignment does nothing: the class has only static functions.
  Path& operator=(const Path&) { return *this; }

  // Joins the parts with "\" (none after a part ending in "\", "/" or ":"); null and empty parts are
  // skipped, and a rooted part discards what comes before it.
  static std::u16string Combine(const WCHAR* a, const WCHAR* b);
  static std::u16string Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c);
  static std::u16string Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d);
  static std::u16string Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d,
                                const WCHAR* e);
  static std::u16string Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d,
                                const WCHAR* e, const WCHAR* f);
  // Starts with "/" or "\", or with a letter and ":".
  static bool IsRooted(const WCHAR* path);
  // Starts with a letter, ":" and a separator, or with the same separator twice.
  static bool IsAbsolute(const WCHAR* path);
  // Splits at the last "/", "\" or ":" (the folder keeps it); either output may be null.
  static void SplitPath(const WCHAR* path, std::u16string* folder, std::u16string* name);
  static std::u16string GetDirectoryName(const WCHAR* path);
  static std::u16string GetFileName(const WCHAR* path);
  static std::u16string GetFileNameWithoutExtension(const WCHAR* path);
  static std::u16string GetExtension(const WCHAR* path);
  // Replaces the extension (removes it for a null or empty one); a leading "." of `extension` is optional.
  static std::u16string ChangeExtension(const WCHAR* path, const WCHAR* extension);
  static bool HasExtension(const WCHAR* path);
  // Relative paths against the current folder (of their drive, for "X:name").
  static std::u16string GetFullPath(const WCHAR* path);
  // Full, with "\" only, "." and ".." resolved and no empty parts.
  static std::u16string Normalize(const WCHAR* path);
  static std::u16string FileInApplicationDirectory(const WCHAR* name);
  // From the file attributes: any item, a file, a folder.
  static bool Exists(const WCHAR* path);
  static bool IsFile(const WCHAR* path);
  static bool IsDirectory(const WCHAR* path);

 private:
  static std::u16string Combine(int count, const WCHAR* const* parts);
};

}  // namespace qvsrv

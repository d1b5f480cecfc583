/*
 * Takes Windows paths apart, joins them and makes them absolute, working on the text; only the
 * checks at the end of the class read file attributes. Incoming pointers mostly become views
 * through View, so a null path reads as an empty one. The functions for folders and file names
 * share one split at the last separator or colon, and the public Combine overloads pack their
 * arguments into an array for the counted form. Normalize starts from GetFullPath, which joins a
 * relative path to a current folder taken from System. Nothing is kept between calls, but results
 * for relative paths change with the process's current folder.
 */
#include "libqvsrv/util/path.h"

#include <string_view>
#include <vector>

#include "libqvsrv/util/system_folders.h"
#include "platform/files/file_api.h"

namespace qvsrv {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string_view View(const WCHAR* path) {
  return path == nullptr ? std::u16string_view() : std::u16string_view(path);
}

// The position of the last of the given characters, or npos.
std::size_t LastOf(std::u16string_view path, std::u16string_view characters) {
  return path.find_last_of(characters);
}

// Null gives the same value as a failed lookup, so callers need one test for both.
DWORD Attributes(const WCHAR* path) {
  return path == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
}

}  // namespace

std::u16string Path::Combine(int count, const WCHAR* const* parts) {
  int first = 0;
  // The search runs from the end, so the last rooted part wins: for "a", "C:\x", "y" it stops at
  // index 1 and "a" is left out. With no rooted part, joining starts at index 0.
  for (int i = count - 1; i >= 0; --i) {
    if (parts[i] != nullptr && parts[i][0] != 0 && IsRooted(parts[i])) {
      first = i;
      break;
    }
  }
  std::u16string out;
  for (int i = first; i < count; ++i) {
    if (parts[i] == nullptr || parts[i][0] == 0) continue;
    // No separator goes after ":", because "E:" and "x" must give the drive-relative "E:x", which
    // is a different path from "E:\x".
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/' && out.back() != u':') out.push_back(u'\\');
    out.append(parts[i]);
  }
  return out;
}

std::u16string Path::Combine(const WCHAR* a, const WCHAR* b) {
  const WCHAR* parts[] = {a, b};
  return Combine(2, parts);
}

std::u16string Path::Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c) {
  const WCHAR* parts[] = {a, b, c};
  return Combine(3, parts);
}

std::u16string Path::Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d) {
  const WCHAR* parts[] = {a, b, c, d};
  return Combine(4, parts);
}

std::u16string Path::Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d, const WCHAR* e) {
  const WCHAR* parts[] = {a, b, c, d, e};
  return Combine(5, parts);
}

std::u16string Path::Combine(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d, const WCHAR* e,
                             const WCHAR* f) {
  const WCHAR* parts[] = {a, b, c, d, e, f};
  return Combine(6, parts);
}

bool Path::IsRooted(const WCHAR* path) {
  const std::u16string_view text = View(path);
  if (!text.empty() && IsSeparator(text[0])) return true;
  return text.size() >= 2 && IsLetter(text[0]) && text[1] == u':';
}

// "C:x" and "\x" are rooted but not absolute: they still depend on a current folder, so
// GetFullPath has to complete them.
bool Path::IsAbsolute(const WCHAR* path) {
  const std::u16string_view text = View(path);
  if (text.size() >= 3 && IsLetter(text[0]) && text[1] == u':' && IsSeparator(text[2])) return true;
  return text.size() >= 2 && IsSeparator(text[0]) && text[1] == text[0];
}

// Neither output may own the memory behind path: name_part still points into it after folder has
// been assigned.
void Path::SplitPath(const WCHAR* path, std::u16string* folder, std::u16string* name) {
  const std::u16string_view text = View(path);
  const std::size_t last = LastOf(text, u"/\\:");
  std::u16string_view folder_part;
  std::u16string_view name_part = text;
  if (last != std::u16string_view::npos) {
    folder_part = text.substr(0, last + 1);
    name_part = text.substr(last + 1);
  }
  if (folder != nullptr) folder->assign(folder_part);
  if (name != nullptr) name->assign(name_part);
}

std::u16string Path::GetDirectoryName(const WCHAR* path) {
  std::u16string folder;
  SplitPath(path, &folder, nullptr);
  return folder;
}

std::u16string Path::GetFileName(const WCHAR* path) {
  std::u16string name;
  SplitPath(path, nullptr, &name);
  return name;
}

std::u16string Path::GetFileNameWithoutExtension(const WCHAR* path) {
  std::u16string name = GetFileName(path);
  // The last dot counts, so "b.tar.gz" gives "b.tar" and ".profile" gives an empty text.
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

std::u16string Path::GetExtension(const WCHAR* path) {
  const std::u16string name = GetFileName(path);
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

bool Path::HasExtension(const WCHAR* path) {
  const std::u16string_view text = View(path);
  // Separators are part of the search so that a dot in a folder name doesn't count: in
  // "E:\a.b\file" the last hit is "\", not ".".
  const std::size_t last = LastOf(text, u".:/\\");
  return last != std::u16string_view::npos && text[last] == u'.';
}

std::u16string Path::ChangeExtension(const WCHAR* path, const WCHAR* extension) {
  std::u16string out(View(path));
  const std::size_t last = LastOf(out, u".:/\\");
  if (last != std::u16string::npos && out[last] == u'.') out.resize(last);
  if (extension != nullptr && extension[0] != 0) {
    out.push_back(u'.');
    out.append(extension[0] == u'.' ? extension + 1 : extension);
  }
  return out;
}

std::u16string Path::GetFullPath(const WCHAR* path) {
  const std::u16string_view text = View(path);
  if (IsAbsolute(path)) return std::u16string(text);
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == u':') {
    // Clearing bit 0x20 makes the letter upper case: "d" (0x64) becomes "D" (0x44), which gives
    // drive number 4.
    const int drive = (text[0] & ~0x20) - u'A' + 1;
    const std::u16string folder = System::GetCurrentDir(drive);
    if (folder.empty() || folder.size() >= MAX_PATH) return std::u16string(text);
    const std::u16string rest(text.substr(2));
    return Combine(folder.c_str(), rest.c_str());
  }
  const std::u16string current = System::GetCurrentDir();
  if (current.empty() || current.size() >= MAX_PATH) return std::u16string(text);
  if (!text.empty() && IsSeparator(text[0])) {
    const std::u16string root = current.substr(0, 3);
    // The leading separator has to go, since Combine would take "\x" as rooted and discard the
    // drive root before it.
    const std::u16string rest(text.substr(1));
    return Combine(root.c_str(), rest.c_str());
  }
  return Combine(current.c_str(), path);
}

std::u16string Path::Normalize(const WCHAR* path) {
  std::u16string full = GetFullPath(path);
  for (char16_t& c : full)
    if (c == u'/') c = u'\\';
  // The root is set apart so that ".." can't remove it: it is 3 characters for "E:\a", 2 for "E:a"
  // and 2 for "\\server".
  std::size_t root_end = 0;
  if (full.size() >= 2 && IsLetter(full[0]) && full[1] == u':') {
    root_end = (full.size() >= 3 && full[2] == u'\\') ? 3 : 2;
  } else {
    while (root_end < 2 && root_end < full.size() && full[root_end] == u'\\')
      ++root_end;
  }
  std::u16string out = full.substr(0, root_end);
  // The kept parts are views into full, so full must not change until out is built.
  std::vector<std::u16string_view> kept;
  const std::u16string_view rest = std::u16string_view(full).substr(root_end);
  std::size_t start = 0;
  // A pass may start exactly at rest.size(), where the part is empty and skipped; the next start
  // lies past the end and stops the loop.
  while (start <= rest.size()) {
    std::size_t end = rest.find(u'\\', start);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // For "E:\x\y\..\z\" the list goes x; x, y; x; x, z. With nothing left to remove, ".." is
      // dropped, so "E:\..\a" gives "E:\a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back(u'\\');
    out.append(kept[i]);
  }
  return out;
}

std::u16string Path::FileInApplicationDirectory(const WCHAR* name) {
  const std::u16string folder = System::GetApplicationDirectory();
  return Combine(folder.c_str(), name);
}

bool Path::Exists(const WCHAR* path) {
  return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool Path::IsFile(const WCHAR* path) {
  const DWORD attributes = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // before a bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Path::IsDirectory(const WCHAR* path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace qvsrv

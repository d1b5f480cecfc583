// The runtime's environment, access check, current folders, time and text conversions.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"
#include "platform/files/windows_environment.h"

namespace crt {
namespace {

// Every value _wgetenv handed out, kept for the life of the process; a name that reads the same
// value again gets the same text.
struct EnvironmentTexts {
  // Guards `values`; _wgetenv holds it from the lookup of a name until it has the pointer it
  // returns.
  std::mutex mutex;
  // A deque's push_back leaves its elements where they are, so a pointer handed out earlier stays
  // good. A vector would move its strings as it grows, and short texts stored inside them would
  // move too.
  std::map<std::u16string, std::deque<std::u16string>> values;  // by upper-case name
};

EnvironmentTexts& Texts() {
  static winhost::NoDestructor<EnvironmentTexts> texts;
  return *texts;
}

// With a null buffer the result is allocated to the exact size, `max_length` is ignored and the
// caller frees it. Otherwise the text and its NUL must both fit: a folder of 3 characters needs a
// `max_length` of at least 4, or the call fails with ERANGE and writes nothing.
WCHAR* CopyFolder(const std::u16string& folder, WCHAR* buffer, int max_length) {
  if (buffer == nullptr) {
    auto* out = static_cast<WCHAR*>(std::malloc((folder.size() + 1) * sizeof(WCHAR)));
    if (out == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    buffer = out;
  } else if (max_length <= 0 || folder.size() + 1 > static_cast<std::size_t>(max_length)) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return buffer;
}

}  // namespace

// Returns null for a null name or an unset variable. The pointer comes from the kept texts, so a
// later call for the same or another name doesn't invalidate it.
WCHAR* _wgetenv(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  std::optional<std::u16string> value =
      winhost::files::WindowsVariable(std::u16string_view(name, wcslen(name)));
  if (!value) return nullptr;
  // Only a to z are folded, so "Path" and "PATH" share one list, while names that differ in the
  // case of other letters get separate ones.
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  EnvironmentTexts& texts = Texts();
  std::lock_guard lock(texts.mutex);
  std::deque<std::u16string>& kept = texts.values[key];
  // Reusing an equal text bounds the growth: memory rises with the number of different values
  // seen, not with the number of calls.
  for (std::u16string& text : kept) {
    if (text == *value) return text.data();
  }
  kept.push_back(std::move(*value));
  return kept.back().data();
}

// Only bit 2 (write) is tested beyond existence: modes 0 and 4 succeed for whatever has
// attributes, while 2 and 6 also need the read-only attribute to be clear.
int _waccess(const WCHAR* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return -1;
  }
  if ((mode & 2) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

WCHAR* _wgetcwd(WCHAR* buffer, int max_length) {
  return CopyFolder(winhost::files::CurrentFolder(), buffer, max_length);
}

// Drive 0 is the current one and 1 to 26 are A to Z. Drive 3 gives 'c' for the host folder
// "/drives/c" and u'C' for the lookup of that drive's current folder.
WCHAR* _wgetdcwd(int drive, WCHAR* buffer, int max_length) {
  if (drive == 0) return _wgetcwd(buffer, max_length);
  if (drive < 1 || drive > 26) {
    errno = EACCES;
    return nullptr;
  }
  const char letter = static_cast<char>('a' + drive - 1);
  // With an error_code, is_directory reports a failure as false instead of throwing, so an
  // unreadable folder counts as a missing drive.
  std::error_code error;
  if (!std::filesystem::is_directory(winhost::HostRoot() + "/drives/" + letter, error)) {
    errno = EACCES;
    return nullptr;
  }
  return CopyFolder(winhost::files::CurrentFolderOfDrive(static_cast<char16_t>(u'A' + drive - 1)), buffer,
                    max_length);
}

std::time_t time(std::time_t* out) {
  // File times count 100-nanosecond steps from 1601; this is 1970 on that scale. A time 25,000,000
  // steps after it gives 2 seconds, the fraction being dropped.
  constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  const std::uint64_t now = winhost::clock::NowFileTime();
  const auto seconds = static_cast<std::time_t>((now - kUnixEpochAsFileTime) / 10000000ull);
  if (out != nullptr) *out = seconds;
  return seconds;
}

// Returns the length without the NUL, or -1 for a null source or invalid UTF-8. A null destination
// only measures, and `count` is then ignored.
std::size_t mbstowcs(WCHAR* destination, const char* source, std::size_t count) {
  if (source == nullptr) return static_cast<std::size_t>(-1);
  // A source length of -1 includes the NUL in the result, so even an empty text gives 1 and 0 can
  // only mean failure.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, -1, nullptr, 0);
  if (length <= 0) return static_cast<std::size_t>(-1);
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, -1, wide.data(), length);
  wide.pop_back();
  if (destination == nullptr) return wide.size();
  // The NUL is written only if there is room: "abc" with a count of 4 is terminated, with 3 it
  // fills the buffer and has no terminator.
  const std::size_t copied = wide.size() < count ? wide.size() : count;
  std::memcpy(destination, wide.data(), copied * sizeof(WCHAR));
  if (copied < count) destination[copied] = u'\0';
  return copied;
}

std::size_t wcstombs(char* destination, const WCHAR* source, std::size_t count) {
  if (source == nullptr) return static_cast<std::size_t>(-1);
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, source, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return static_cast<std::size_t>(-1);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, source, -1, narrow.data(), length, nullptr, nullptr);
  narrow.pop_back();
  if (destination == nullptr) return narrow.size();
  // Whole characters only.
  std::size_t copied = narrow.size() < count ? narrow.size() : count;
  // Steps back while the first byte left out is a UTF-8 continuation byte. For 61 C3 A9 and a
  // count of 2, byte 2 is A9, so `copied` drops to 1; byte 1 is C3, a lead byte, and the loop
  // stops.
  while (copied > 0 && copied < narrow.size() && (static_cast<unsigned char>(narrow[copied]) & 0xC0) == 0x80)
    --copied;
  std::memcpy(destination, narrow.data(), copied);
  if (copied < count) destination[copied] = '\0';
  return copied;
}

int iswspace(WCHAR c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
}

std::size_t wcslen(const WCHAR* text) {
  return winhost::WideLength(text);
}

}  // namespace crt

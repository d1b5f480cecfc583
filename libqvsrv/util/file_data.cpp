/*
 * Loads whole files into memory, as raw data or as text handed out line by line, and offers
 * helpers for listing files, making temporary names and testing paths. Both loaders read through
 * one size-limited function and add their own zero terminators. The text reader hands out pointers
 * into its buffer, cuts lines in place, and overwrites its contents before letting them go.
 */
#include "libqvsrv/util/file_data.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>

#include "libqvsrv/util/path.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"

namespace qvsrv {
namespace {

// Closes a runtime stream.
struct StreamCloser {
  // unique_ptr calls this only for a non-null stream, so a failed open closes nothing.
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Reads a whole file into `out` after `keep` bytes already there; false when it can't be opened or
// `keep` plus its size passes the limit. `out` holds the bytes read (maybe fewer than the size in text
// mode) on success.
bool ReadWhole(const WCHAR* path, const WCHAR* mode, std::size_t keep, std::vector<std::uint8_t>& out) {
  if (path == nullptr) return false;
  Stream stream(crt::_wfopen(path, mode));
  if (!stream) return false;
  if (std::fseek(stream.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(stream.get());
  // ftell reports failure as a negative size. Capping keep at the limit stops the unsigned
  // subtraction from wrapping when the caller already holds more than that.
  if (size < 0 || static_cast<std::size_t>(size) > kMaxFileData - std::min(keep, kMaxFileData)) return false;
  if (std::fseek(stream.get(), 0, SEEK_SET) != 0) return false;
  out.reserve(keep + static_cast<std::size_t>(size) + 2);  // room for the callers' two zero bytes
  out.resize(keep + static_cast<std::size_t>(size));
  const std::size_t read = std::fread(out.data() + keep, 1, static_cast<std::size_t>(size), stream.get());
  // Text mode can turn line ends into fewer characters, so the buffer is cut to what was read.
  out.resize(keep + read);
  return true;
}

// Overwrites bytes in a way the compiler keeps.
void Wipe(void* data, std::size_t size) {
  // Writes through a volatile pointer can't be dropped, even though the memory is about to be
  // freed.
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = 0;
}

bool IsSpace(char c) {
  // isspace is undefined for negative values, which a plain char can hold for bytes above 127.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::atomic<long> g_fallback_counter{1};

}  // namespace

// The buffer ends in two zero bytes even when empty, enough to terminate 8-bit or 16-bit text.
// LoadAndAppend relies on them being there.
FileData::FileData(const WCHAR* mode) : mode_(mode != nullptr ? mode : u"rb"), buffer_(2, 0) {}

void FileData::Clear() {
  buffer_.assign(2, 0);
}

bool FileData::Load(const WCHAR* path) {
  // The old content goes first, so a failed load leaves empty data.
  Clear();
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(path, mode_.c_str(), 0, bytes)) return false;
  bytes.push_back(0);
  bytes.push_back(0);
  buffer_ = std::move(bytes);
  return true;
}

bool FileData::LoadAndAppend(const WCHAR* path) {
  // Copies the data without its two zeros, which are added again behind the new bytes. Holding 5
  // bytes and appending 3 gives 8 and the terminator. On failure the old buffer is untouched.
  std::vector<std::uint8_t> bytes(buffer_.begin(), buffer_.end() - 2);
  if (!ReadWhole(path, mode_.c_str(), bytes.size(), bytes)) return false;
  bytes.push_back(0);
  bytes.push_back(0);
  buffer_ = std::move(bytes);
  return true;
}

bool TextFileReader::Load(const WCHAR* path) {
  Close();
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(path, u"rb", 0, bytes)) return false;
  // Room for the terminator is reserved up front, because a reallocation in push_back would free a
  // copy of the text that was never overwritten.
  buffer_.reserve(bytes.size() + 1);
  buffer_.assign(bytes.begin(), bytes.end());
  Wipe(bytes.data(), bytes.size());
  // Taken before the terminator is added, so ReadLine stops in front of it.
  end_ = buffer_.size();
  buffer_.push_back('\0');
  return true;
}

void TextFileReader::Close() {
  // Has to come before clear, after which the size would be 0. Pointers from ReadLine are invalid
  // from here on.
  Wipe(buffer_.data(), buffer_.size());
  buffer_.clear();
  buffer_.shrink_to_fit();
  end_ = 0;
  cursor_ = 0;
}

char* TextFileReader::ReadLine() {
  if (buffer_.empty() || cursor_ >= end_) return nullptr;
  char* line = buffer_.data() + cursor_;
  while (cursor_ < end_) {
    const char c = buffer_[cursor_];
    // Line ends become terminators inside the buffer: "ab\r\ncd" gives "ab", then "cd". An empty
    // line gives an empty string, while null means the end.
    if (c == '\r' || c == '\n') buffer_[cursor_] = '\0';
    ++cursor_;
    if (c == '\n') break;
  }
  return line;
}

// Cuts at the first separator and trims both parts in place, so key and value point into line: " a
// = b=c " gives "a" and "b=c". Either part may be empty. A line without a separator is left
// unchanged.
bool TextFileReader::Split(char* line, char** key, char** value, char separator) {
  if (key != nullptr) *key = nullptr;
  if (value != nullptr) *value = nullptr;
  if (line == nullptr) return false;
  while (*line != '\0' && IsSpace(*line))
    ++line;
  if (*line == '\0') return false;
  char* at = line;
  while (*at != '\0' && *at != separator)
    ++at;
  if (*at == '\0') return false;
  *at = '\0';
  for (char* back = at; back > line && IsSpace(back[-1]); --back)
    back[-1] = '\0';
  char* text = at + 1;
  while (*text != '\0' && IsSpace(*text))
    ++text;
  char* end = text;
  while (*end != '\0')
    ++end;
  while (end > text && IsSpace(end[-1]))
    *--end = '\0';
  if (key != nullptr) *key = line;
  if (value != nullptr) *value = text;
  return true;
}

std::vector<std::u16string> GetFileList(const WCHAR* pattern) {
  std::vector<std::u16string> list;
  if (pattern == nullptr) return list;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return list;
  // The search returns bare names, so the folder of the pattern is put in front of each.
  const std::u16string folder = Path::GetDirectoryName(pattern);
  do {
    list.push_back(Path::Combine(folder.c_str(), data.cFileName));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return list;
}

std::u16string FindFirstMatchingFile(const WCHAR* pattern) {
  std::vector<std::u16string> list = GetFileList(pattern);
  return list.empty() ? std::u16string() : std::move(list.front());
}

std::u16string GenerateTempFileName() {
  WCHAR folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length > 0 && length < MAX_PATH) {
    WCHAR name[MAX_PATH];
    // With 0 as the number, the call picks a free name and creates the file, so the name is
    // already taken on disk.
    if (GetTempFileNameW(folder, u"QVE", 0, name) != 0) return name;
  }
  // The fallback name is created exclusively, so that it is never one that somebody else made (or
  // planted) already; a taken name moves on to the next number.
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    WCHAR name[32];
    crt::swprintf(name, 32, u"qve%06ld.tmp", static_cast<LONG>(g_fallback_counter.fetch_add(1)));
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // Only the handle is closed; the empty file stays and keeps the name reserved.
      CloseHandle(file);
      return name;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return name;
  }
  return {};
}

}  // namespace qvsrv

BOOL FileExists(const WCHAR* path) {
  // Mode 0 asks only whether the path exists, so a directory counts too.
  return crt::_waccess(path, 0) == 0 ? TRUE : FALSE;
}

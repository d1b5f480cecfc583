// Whole files in memory, a line reader for simple text files, file lists and temporary file names.
// Files larger than 64 MiB are refused by every loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qvsrv {

constexpr std::size_t kMaxFileData = 0x4000000;

// The bytes of a file, always followed by two zero bytes (not counted), so that they read as a
// terminated narrow or wide text. The mode is the runtime's open mode ("rt": carriage-return/line-feed
// pairs arrive as line feeds; "rb": the bytes as they are).
class FileData {
 public:
  explicit FileData(const WCHAR* mode);
  // Empties the buffer, then reads the whole file; false (the buffer empty) when it can't be opened or
  // is larger than 64 MiB.
  bool Load(const WCHAR* path);
  // Appends the whole file; false (the buffer unchanged) when it can't be opened or the old and new
  // bytes together pass 64 MiB.
  bool LoadAndAppend(const WCHAR* path);
  void Clear();

  const std::uint8_t* Data() const { return buffer_.data(); }
  std::size_t Length() const { return buffer_.size() - 2; }
  const char* Text() const { return reinterpret_cast<const char*>(buffer_.data()); }

 protected:
  // The bytes for a reader that parses them in place (they stay terminated).
  char* MutableText() { return reinterpret_cast<char*>(buffer_.data()); }

 private:
  std::u16string mode_;
  std::vector<std::uint8_t> buffer_;
};

// The bytes of a binary file ("rb"), as the secure flash image parser takes them.
class BinaryFileData : public FileData {
 public:
  BinaryFileData() : FileData(u"rb") {}
};

// Reads a whole file ("rb") and hands out its lines, cut in place.
// The bytes are overwritten before they are given back (Close, destruction), since such files may hold
// secrets (the credentials file).
class TextFileReader {
 public:
  TextFileReader() = default;
  ~TextFileReader() { Close(); }
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;
  // Close, then reads the file; false when it can't be opened or is larger than 64 MiB.
  bool Load(const WCHAR* path);
  void Close();
  // The next line: every carriage return and line feed passed becomes a zero, the line ends after a
  // line feed. Null at the end or when nothing is loaded.
  char* ReadLine();
  // Splits a line in place at the first `separator`: the key without surrounding white space, the
  // value without leading and trailing white space. False (both null) for a blank line or one without
  // the separator.
  static bool Split(char* line, char** key, char** value, char separator);

 private:
  std::vector<char> buffer_;  // the file and a zero
  std::size_t end_ = 0;
  std::size_t cursor_ = 0;
};

// The full paths of every item a directory search of the pattern returns ("." and ".." included when
// they match), in the search's order.
std::vector<std::u16string> GetFileList(const WCHAR* pattern);
// The first of them, or empty.
std::u16string FindFirstMatchingFile(const WCHAR* pattern);
// A new, empty file in the temporary folder with the prefix "QVE", or, when that can't be had, a new
// "qveNNNNNN.tmp" created (exclusively) in the current folder.
std::u16string GenerateTempFileName();

}  // namespace qvsrv

extern "C" {
// True when the file or folder exists (the runtime's access check).
BOOL FileExists(const WCHAR* path);
}

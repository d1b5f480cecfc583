// Zip archives through Windows file handles: ZIP_File is an archive, ZIP_FileEntry one member. Entries
// are stored or compressed with raw deflate (Debian's zlib); content added to an archive is compressed
// into a temporary file of its own (a GUID-named file of the temporary folder) and copied into the
// archive when it is saved. Data moves through 16384-byte buffers.
//
// Results: 0 success; -1 no end record, a zlib failure, a comment write failure, a folder that can't be
// made, nothing removed; -2 stream end with no output; -3 a file position that can't be set; -4 a file
// that can't be opened, created or copied, an entry in the wrong state; -5 out of memory; -6 read-only
// or entries removed (save), a CRC mismatch; -7 a malformed archive or entry, a damaged deflate stream,
// an unsupported method when extracting; -8 a bad argument: an entry name that would leave the
// destination (absolute, drive, UNC, ".."), a path of 260 characters or more, sizes, offsets or counts
// past the format's 32 and 16 bits; -9 an archive file that can't be opened, no open file, an index out
// of range.
//
// Beyond the classic behaviour: an extraction is written to a temporary file beside its target and
// renamed into place only when its data and CRC were right, so an existing file survives a bad entry;
// save writes the whole archive to a temporary file renamed over the old one, so a failed save leaves
// the archive as it was; entries are never extracted without a destination folder. Archives and
// entries are move-only (a copy would share handles and texts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace kpzzip {

constexpr int kZipOk = 0;
constexpr int kZipError = -1;
constexpr int kZipStreamEnd = -2;
constexpr int kZipSeekError = -3;
constexpr int kZipFileError = -4;
constexpr int kZipNoMemory = -5;
constexpr int kZipCrcError = -6;
constexpr int kZipBadArchive = -7;
constexpr int kZipBadArgument = -8;
constexpr int kZipNoArchive = -9;

constexpr std::size_t kBufferSize = 16384;

struct PROGRESS_CALLBACK_DATA {
  std::uint64_t entryNumber;  // from 1
  std::uint64_t entryCount;
  const WCHAR* path;
};
using PROGRESS_CALLBACK = bool (*)(void* user_data, const PROGRESS_CALLBACK_DATA* data);

class ZIP_FileEntry {
 public:
  enum State { kEmpty = 0, kNew = 1, kStored = 2 };

  ZIP_FileEntry() = default;
  virtual ~ZIP_FileEntry();
  ZIP_FileEntry(const ZIP_FileEntry&) = delete;
  ZIP_FileEntry& operator=(const ZIP_FileEntry&) = delete;

  int compress(const WCHAR* path, int level);
  int compress(HANDLE file, std::uint64_t size, int level);
  int compress(const void* buffer, std::uint64_t size, int level);

  // To a file: null path or a folder entry gives -8.
  int extract(const WCHAR* path, bool fail_if_exists);
  int extract(HANDLE file);
  // Into memory: at most `size` bytes; 0 when the buffer was filled (a shorter buffer than the entry
  // is not an error), -6 for a CRC mismatch of a whole entry, -7 for a damaged stream.
  int extract(void* buffer, DWORD size);
  int copyCompressed(HANDLE file);

  bool isDirectoryEntry() const;
  std::uint64_t getLocalSize() const;
  std::uint64_t getCDEntrySize() const;
  int writeLocalHeader(HANDLE file) const;
  int writeCentralDirEntry(HANDLE file) const;

  DWORD versionMadeBy = 0;
  DWORD versionNeeded = 20;
  DWORD bitFlags = 0;
  DWORD compressionMethod = 8;
  DWORD modTime = 0;
  DWORD modDate = 0;
  DWORD crc = 0;
  DWORD compressedSize = 0;
  DWORD uncompressedSize = 0;
  DWORD diskNumberStart = 0;
  DWORD internalAttributes = 0;
  DWORD externalAttributes = 0;
  DWORD localHeaderOffset = 0;
  std::string entryName;
  std::vector<BYTE> extraField;
  std::string entryComment;
  State entryState = kEmpty;
  HANDLE archiveHandle = nullptr;  // state 2: the archive's (not owned)
  DWORD dataOffset = 0;
  DWORD dataSize = 0;
  std::u16string tempFilePath;  // state 1

 private:
  friend class ZIP_File;
  struct Extraction;
  int commonCompressSetup(int level);
  int commonExtractSetup(Extraction& x);
  // The bytes produced into `out` (at most `size`); negative on failure; sets *finished at stream end.
  int commonExtract(Extraction& x, BYTE* out, DWORD size, DWORD* produced);
  int commonExtractCleanup(Extraction& x, bool whole);
};

class ZIP_File {
 public:
  ZIP_File() = default;
  ZIP_File(const WCHAR* path, bool read_only);
  virtual ~ZIP_File();
  ZIP_File(const ZIP_File&) = delete;
  ZIP_File& operator=(const ZIP_File&) = delete;
  ZIP_File(ZIP_File&&) noexcept;
  ZIP_File& operator=(ZIP_File&&) noexcept;

  int close() { return init(); }
  int init();
  int open(const WCHAR* path, bool read_only);
  int save();
  int saveAs(const WCHAR* path, bool reopen);
  int extractAll(const WCHAR* destination, PROGRESS_CALLBACK callback, void* user_data);

  std::size_t getCount() const { return entries_.size(); }
  ZIP_FileEntry* getEntry(std::size_t index) const;
  ZIP_FileEntry* findFirstFile(const WCHAR* name) const;
  int removeFirstFile(const WCHAR* name);
  int removeEntry(std::size_t index);
  ZIP_FileEntry* addEntry(const WCHAR* name);
  void setComment(const char* comment);
  const char* getComment() const { return hasComment_ ? archiveComment_.c_str() : nullptr; }
  void setStartingOffset(std::uint64_t offset) { startingOffset_ = static_cast<DWORD>(offset); }
  DWORD getStartingOffset() const { return startingOffset_; }
  bool hasPrefix() const { return hasPrefix_; }
  bool isReadOnly() const { return readOnly_; }

  // Enumeration: a cursor over the entries.
  void* enumBegin() const;
  ZIP_FileEntry* enumGetNext(void* cursor) const;
  void enumCleanup(void* cursor) const;

  // Assigns the local header offsets from startingOffset and the central directory's offset; -8 when
  // the archive would pass 4 GiB.
  int updateEntryOffsets();

 protected:
  // The end record's offset, 0 when none.
  std::uint64_t findCentralDirStartOffset(HANDLE file);
  int readCentralDirectory(HANDLE file);
  int writeCentralDirectory(HANDLE file);
  std::uint64_t getCentralDirTotalSize() const;

 private:
  int writeArchive(HANDLE out);

  std::vector<std::unique_ptr<ZIP_FileEntry>> entries_;
  std::string archiveComment_;
  bool hasComment_ = false;
  HANDLE archiveHandle_ = nullptr;
  std::u16string archivePath_;
  bool entriesRemoved_ = false;
  bool readOnly_ = true;
  bool hasPrefix_ = false;
  DWORD startingOffset_ = 0;
  DWORD centralDirOffset_ = 0;
};

// Whether an entry name may become a path under a destination folder: not empty, not absolute, no
// drive or UNC form, no ".." part.
bool IsSafeEntryName(const std::string& name);

}  // namespace kpzzip

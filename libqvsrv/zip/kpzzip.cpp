/*
 * Reads, changes and writes ZIP archives over Windows file handles, with zlib for deflate and
 * CRC-32. Opening finds the end record, walks the central directory and builds one entry per
 * record; such an entry holds no data, only its offset, and reads through the archive's handle,
 * which must therefore outlive it. An added entry is first compressed into a temporary file of its
 * own. Writing copies both kinds as already compressed bytes and puts the directory last, with
 * offsets worked out before the first header goes out. Entry sizes and offsets are limited to what
 * 32-bit fields can hold.
 */
#include "libqvsrv/zip/kpzzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "libqvsrv/zip/zip_layout.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/files/file_api.h"
#include "platform/rpc/rpc.h"

namespace kpzzip {
namespace {

namespace L = layout;

// The largest size or offset a 32-bit header field can hold.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
// The end record counts the entries in 16 bits.
constexpr std::size_t kMaxEntries = 65535;
// Paths must stay shorter than this, which leaves room for the terminating null.
constexpr std::size_t kMaxPath = 260;
// The end record starts at most this far from the end of the file: its fixed part plus the longest
// comment a 16-bit length can name.
constexpr std::uint64_t kEndSearchSpan = 65535 + L::kEndRecordSize;
// 1024 new bytes per step and 4 shared with the window before, so a signature lying across the
// border is still seen whole.
constexpr std::size_t kSearchWindow = 1028;

// Owns one file handle. Null and INVALID_HANDLE_VALUE both count as no handle, and Close leaves
// the latter behind, so the destructor can follow an explicit Close without closing twice.
struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileHandle() = default;
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

bool Seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool FileSize(HANDLE file, std::uint64_t* size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file, &value)) return false;
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

// Exactly `size` bytes, or false.
bool ReadAll(HANDLE file, void* buffer, DWORD size) {
  DWORD got = 0;
  return ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

// Writing 0 bytes succeeds without a call; a short write counts as a failure.
bool WriteAll(HANDLE file, const void* buffer, DWORD size) {
  DWORD put = 0;
  return size == 0 || (WriteFile(file, buffer, size, &put, nullptr) && put == size);
}

// A fresh GUID-named file path in the temporary folder; empty when none can be made.
std::u16string TempPath() {
  WCHAR folder[kMaxPath + 1] = {};
  const DWORD length = GetTempPathW(kMaxPath, folder);
  // GetTempPathW returns 0 on failure and the length it needs when the buffer is too small, so a
  // larger number means that folder holds no path.
  if (length == 0 || length > kMaxPath) return {};
  GUID g{};
  if (UuidCreate(&g) != 0 && UuidCreate(&g) != RPC_S_UUID_LOCAL_ONLY) return {};
  char name[64];
  std::snprintf(name, sizeof name, "%08lx-%04lx-%04lx-%02x%02x-%02x%02x%02x%02x%02x%02x.tmp",
                static_cast<unsigned long>(g.Data1), static_cast<unsigned long>(g.Data2),
                static_cast<unsigned long>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  std::u16string path(folder, length);
  return path + winhost::Utf8ToWide(name);
}

// A sibling of `path` to write before renaming into place.
std::u16string SiblingTempPath(const std::u16string& path) {
  // The name stays in the target's folder because MoveFileExW, without MOVEFILE_COPY_ALLOWED,
  // can't move a file to another volume. The tail adds 13 characters.
  GUID g{};
  UuidCreate(&g);
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%08lx.tmp", static_cast<unsigned long>(g.Data1));
  return path + winhost::Utf8ToWide(tail);
}

// Setting bit 0x20 folds an ASCII capital to its small letter: C is 0x43 and becomes 0x63.
// Relative and network paths fail the test.
bool IsDriveRooted(const std::u16string& path) {
  return path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') && path[1] == u':' &&
         (path[2] == u'\\' || path[2] == u'/');
}

// Creates a folder and its parents (a drive path); errors 80, 183 and 206 count as done.
bool CreateFolderTree(std::u16string path) {
  if (!IsDriveRooted(path) || path.size() >= kMaxPath) return false;
  const auto make = [](const std::u16string& p) {
    if (CreateDirectoryW(p.c_str(), nullptr)) return true;
    const DWORD e = GetLastError();
    return e == 80 || e == 183 || e == 206;
  };
  if (make(path)) return true;
  if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') {
      if (!make(path.substr(0, i))) return false;
    }
  }
  return true;
}

// Packs a local time into the two DOS words: 14:30:10 gives 14 << 11 | 30 << 5 | 5 = 29637.
// Seconds are halved, so an odd one loses 1. A time that can't be converted, or lies before 1980,
// becomes the earliest date the format can express: year 0, month 1, day 1, which is 33.
void ToDosTime(const FILETIME& local, DWORD* time, DWORD* date) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&local, &st) || st.wYear < 1980) {
    *time = 0;
    *date = (0u << 9) | (1u << 5) | 1u;
    return;
  }
  *date = static_cast<DWORD>(((st.wYear - 1980) & 0x7F) << 9 | (st.wMonth & 0xF) << 5 | (st.wDay & 0x1F));
  *time = static_cast<DWORD>((st.wHour & 0x1F) << 11 | (st.wMinute & 0x3F) << 5 | ((st.wSecond / 2) & 0x1F));
}

bool FromDosTime(DWORD time, DWORD date, FILETIME* local) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + ((date >> 9) & 0x7F));
  st.wMonth = static_cast<WORD>((date >> 5) & 0xF);
  st.wDay = static_cast<WORD>(date & 0x1F);
  st.wHour = static_cast<WORD>((time >> 11) & 0x1F);
  st.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((time & 0x1F) * 2);
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1) return false;
  return SystemTimeToFileTime(&st, local) != FALSE;
}

// The bytes go through unsigned char because tolower isn't defined for negative values other than
// EOF.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Turns down a name that is empty, starts with a separator, contains a colon or a null character,
// or has a component that is exactly two dots. Both slashes part components, so a/../b fails at
// its second one while a..b passes.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;  // drives and alternate streams
  if (name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // The <= lets what follows the last separator be tested too; for a/ that is an empty component.
  // min turns npos into the end of the name.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// ZIP_FileEntry

struct ZIP_FileEntry::Extraction {
  // Open only for a kNew entry; for a kStored one source is the archive's handle, which isn't
  // closed here.
  FileHandle temp;
  HANDLE source = nullptr;
  z_stream stream{};
  // Set once inflateInit2 has succeeded, so cleanup can also follow a setup that failed before it.
  bool inflating = false;
  std::vector<BYTE> input;
  std::uint32_t crc = 0;
  std::uint64_t compressed_left = 0;
  std::uint64_t uncompressed_left = 0;
  // The next byte to read from source. The entries of an archive share one handle, so each read
  // seeks here first instead of relying on the file pointer.
  std::uint64_t position = 0;
  std::uint64_t produced = 0;
  // inflate has reported the end of the stream; calling it again would give nothing more.
  bool ended = false;
};

// Only a kNew entry has a temporary file, so removing the entry or clearing the archive's list
// also deletes that file.
ZIP_FileEntry::~ZIP_FileEntry() {
  if (entryState == kNew && !tempFilePath.empty()) DeleteFileW(tempFilePath.c_str());
}

// A trailing slash is enough by itself; a trailing backslash counts only when the entry carries no
// data.
bool ZIP_FileEntry::isDirectoryEntry() const {
  if (entryName.empty()) return false;
  return entryName.back() == '/' ||
         (entryName.back() == '\\' && compressedSize == 0 && uncompressedSize == 0);
}

// Must equal what writeLocalHeader and copyCompressed write together, because updateEntryOffsets
// places the next entry by it. A 5-byte name, no extra field and 10 data bytes take 30 + 5 + 10 =
// 45.
std::uint64_t ZIP_FileEntry::getLocalSize() const {
  return L::kLocalHeaderSize + entryName.size() + extraField.size() + dataSize;
}

// Must match the bytes writeCentralDirEntry writes; the directory size in the end record is the
// sum of these.
std::uint64_t ZIP_FileEntry::getCDEntrySize() const {
  return L::kCentralHeaderSize + entryName.size() + extraField.size() + entryComment.size();
}

// The fixed part, name and extra field go out as one block. Their lengths are stored in 16 bits,
// which is why writeArchive checks them before it calls this.
int ZIP_FileEntry::writeLocalHeader(HANDLE file) const {
  std::vector<BYTE> record(L::kLocalHeaderSize);
  BYTE* r = record.data();
  L::Store32(r, L::kLocalSignature);
  L::Store16(r + L::kLocalVersionNeeded, versionNeeded);
  L::Store16(r + L::kLocalFlags, bitFlags);
  L::Store16(r + L::kLocalMethod, compressionMethod);
  L::Store16(r + L::kLocalTime, modTime);
  L::Store16(r + L::kLocalDate, modDate);
  L::Store32(r + L::kLocalCrc, crc);
  L::Store32(r + L::kLocalCompressedSize, compressedSize);
  L::Store32(r + L::kLocalUncompressedSize, uncompressedSize);
  L::Store16(r + L::kLocalNameLength, static_cast<DWORD>(entryName.size()));
  L::Store16(r + L::kLocalExtraLength, static_cast<DWORD>(extraField.size()));
  record.insert(record.end(), entryName.begin(), entryName.end());
  record.insert(record.end(), extraField.begin(), extraField.end());
  return WriteAll(file, record.data(), static_cast<DWORD>(record.size())) ? kZipOk : kZipFileError;
}

// localHeaderOffset must already be the one updateEntryOffsets worked out for the file being
// written; reading an archive doesn't fill it in.
int ZIP_FileEntry::writeCentralDirEntry(HANDLE file) const {
  std::vector<BYTE> record(L::kCentralHeaderSize);
  BYTE* r = record.data();
  L::Store32(r, L::kCentralSignature);
  L::Store16(r + L::kCentralVersionMadeBy, versionMadeBy);
  L::Store16(r + L::kCentralVersionNeeded, versionNeeded);
  L::Store16(r + L::kCentralFlags, bitFlags);
  L::Store16(r + L::kCentralMethod, compressionMethod);
  L::Store16(r + L::kCentralTime, modTime);
  L::Store16(r + L::kCentralDate, modDate);
  L::Store32(r + L::kCentralCrc, crc);
  L::Store32(r + L::kCentralCompressedSize, compressedSize);
  L::Store32(r + L::kCentralUncompressedSize, uncompressedSize);
  L::Store16(r + L::kCentralNameLength, static_cast<DWORD>(entryName.size()));
  L::Store16(r + L::kCentralExtraLength, static_cast<DWORD>(extraField.size()));
  L::Store16(r + L::kCentralCommentLength, static_cast<DWORD>(entryComment.size()));
  L::Store16(r + L::kCentralDiskStart, diskNumberStart);
  L::Store16(r + L::kCentralInternalAttributes, internalAttributes);
  L::Store32(r + L::kCentralExternalAttributes, externalAttributes);
  L::Store32(r + L::kCentralLocalHeaderOffset, localHeaderOffset);
  record.insert(record.end(), entryName.begin(), entryName.end());
  record.insert(record.end(), extraField.begin(), extraField.end());
  record.insert(record.end(), entryComment.begin(), entryComment.end());
  return WriteAll(file, record.data(), static_cast<DWORD>(record.size())) ? kZipOk : kZipFileError;
}

// Only a kNew entry has a temporary file to compress into, so others are refused. The flag bits
// just record the deflate level for readers: 8 and 9 set 2, level 2 sets 4, level 1 sets 6 and the
// rest set none. The level itself reaches deflate through Compressor.
int ZIP_FileEntry::commonCompressSetup(int level) {
  if (compressionMethod != 0 && compressionMethod != 8) return kZipBadArgument;
  if (entryState != kNew) return kZipFileError;
  if (compressionMethod == 8) {
    if (level == 8 || level == 9) bitFlags |= 2;
    if (level == 2) bitFlags |= 4;
    if (level == 1) bitFlags |= 6;
  } else {
    bitFlags = 0;
  }
  return kZipOk;
}

namespace {

// One compression into an entry's temporary file.
class Compressor {
 public:
  // Call Setup, then Block for each piece of input, then Finish. The entry's sizes and CRC don't
  // change until Finish has the whole stream.
  Compressor(ZIP_FileEntry& entry, int level) : entry_(entry), level_(level) {}
  ~Compressor() {
    // For the early returns; Finish ends the stream itself and clears deflating_.
    if (deflating_) deflateEnd(&stream_);
  }
  int Setup() {
    // addEntry has already created this file. CREATE_ALWAYS empties it, so a second compression of
    // the entry doesn't leave bytes of the first behind.
    file_.handle = CreateFileW(entry_.tempFilePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (!file_.valid()) return kZipFileError;
    out_.resize(kBufferSize);
    if (entry_.compressionMethod == 8) {
      // Negative window bits ask for raw deflate: a ZIP entry has no zlib header or trailer, and
      // its checksum is kept in the ZIP headers instead.
      if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return kZipError;
      deflating_ = true;
    }
    return kZipOk;
  }
  int Block(const BYTE* data, std::uint64_t size) {
    if (data == nullptr || size == 0) return kZipBadArgument;
    if (consumed_ + size > kMax32) return kZipBadArgument;  // no zip64: entries stay below 4 GiB
    // The limit above also keeps size within uInt, so the casts here and below lose nothing.
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    consumed_ += size;
    if (!deflating_) {
      if (!Put(data, size)) return kZipFileError;
      return kZipOk;
    }
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    // Each round empties the output buffer into the file. deflate may still hold output back when
    // the input is used up; that comes out in a later Block or in Finish.
    while (stream_.avail_in > 0) {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      if (deflate(&stream_, Z_NO_FLUSH) == Z_STREAM_ERROR) return kZipError;
      if (!Put(out_.data(), out_.size() - stream_.avail_out)) return kZipFileError;
    }
    return kZipOk;
  }
  int Finish() {
    if (deflating_) {
      int rc = Z_OK;
      // Z_FINISH is repeated with an emptied buffer until deflate reports the end. An empty input
      // file gets here without any Block, and deflate still writes a 2-byte stream: compressedSize
      // is then 2 and uncompressedSize 0.
      do {
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        rc = deflate(&stream_, Z_FINISH);
        if (rc == Z_STREAM_ERROR) return kZipError;
        if (!Put(out_.data(), out_.size() - stream_.avail_out)) return kZipError;
      } while (rc != Z_STREAM_END);
      deflateEnd(&stream_);
      deflating_ = false;
    }
    // Data that doesn't compress can come out longer than it went in, so the output needs a check
    // of its own.
    if (produced_ > kMax32) return kZipBadArgument;
    entry_.crc = crc_;
    entry_.compressedSize = static_cast<DWORD>(produced_);
    entry_.uncompressedSize = static_cast<DWORD>(consumed_);
    entry_.dataSize = entry_.compressedSize;
    file_.Close();
    return kZipOk;
  }

 private:
  bool Put(const BYTE* data, std::uint64_t size) {
    produced_ += size;
    return WriteAll(file_.handle, data, static_cast<DWORD>(size));
  }
  ZIP_FileEntry& entry_;
  int level_;
  FileHandle file_;
  z_stream stream_{};
  bool deflating_ = false;
  std::vector<BYTE> out_;
  std::uint32_t crc_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
};

}  // namespace

// The whole buffer goes through as a single Block, which refuses a null or empty one.
int ZIP_FileEntry::compress(const void* buffer, std::uint64_t size, int level) {
  if (int rc = commonCompressSetup(level); rc != kZipOk) return rc;
  Compressor c(*this, level);
  if (int rc = c.Setup(); rc != kZipOk) return rc;
  if (int rc = c.Block(static_cast<const BYTE*>(buffer), size); rc != kZipOk) return rc;
  return c.Finish();
}

// Reads from the handle's current position. size is an upper bound: a file that ends sooner makes
// a shorter entry, and the sizes in the headers come from what was really read.
int ZIP_FileEntry::compress(HANDLE file, std::uint64_t size, int level) {
  if (int rc = commonCompressSetup(level); rc != kZipOk) return rc;
  Compressor c(*this, level);
  if (int rc = c.Setup(); rc != kZipOk) return rc;
  std::vector<BYTE> block(kBufferSize);
  std::uint64_t left = size;
  while (left > 0) {
    DWORD got = 0;
    if (!ReadFile(file, block.data(), static_cast<DWORD>(std::min<std::uint64_t>(left, kBufferSize)), &got,
                  nullptr))
      return kZipFileError;
    if (got == 0) break;
    if (int rc = c.Block(block.data(), got); rc != kZipOk) return rc;
    left -= got;
  }
  return c.Finish();
}

// Besides the data, the entry takes over the file's modification time and attributes, but only
// after the compression has succeeded.
int ZIP_FileEntry::compress(const WCHAR* path, int level) {
  if (path == nullptr) return kZipBadArgument;
  FileHandle source(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!source.valid()) return kZipFileError;
  std::uint64_t size = 0;
  if (!FileSize(source.handle, &size)) return kZipFileError;
  if (size > kMax32) return kZipBadArgument;
  const int rc = compress(source.handle, size, level);
  if (rc != kZipOk) return rc;
  FILETIME written{};
  FILETIME local{};
  // DOS times are local times without a zone, hence the conversion before packing. If a call
  // fails, the entry keeps the time it had.
  if (GetFileTime(source.handle, nullptr, nullptr, &written) && FileTimeToLocalFileTime(&written, &local))
    ToDosTime(local, &modTime, &modDate);
  const DWORD attributes = GetFileAttributesW(path);
  // 0xFFFFFFFF is how GetFileAttributesW reports failure, not a set of attributes.
  externalAttributes = attributes == 0xFFFFFFFFu ? 0 : attributes;
  return kZipOk;
}

// Chooses where the compressed bytes come from and starts the inflater if one is needed. Both
// extract loops run commonExtractCleanup whatever this returns.
int ZIP_FileEntry::commonExtractSetup(Extraction& x) {
  x.compressed_left = compressedSize;
  x.uncompressed_left = uncompressedSize;
  if (entryState == kStored) {
    x.source = archiveHandle;
    x.position = dataOffset;
  } else if (entryState == kNew) {
    x.temp.handle = CreateFileW(tempFilePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!x.temp.valid()) return kZipFileError;
    x.source = x.temp.handle;
    x.position = 0;
  } else {
    return kZipFileError;
  }
  if (compressionMethod != 0 && compressionMethod != 8) return kZipBadArchive;
  if (compressionMethod == 8) {
    if (inflateInit2(&x.stream, -15) != Z_OK) return kZipError;
    x.inflating = true;
  }
  x.input.resize(kBufferSize);
  return kZipOk;
}

// Produces the next piece of the entry, at most size bytes, and moves the counters in x along, so
// repeated calls walk through the data. kZipStreamEnd means that nothing was produced because the
// data is at its end.
int ZIP_FileEntry::commonExtract(Extraction& x, BYTE* out, DWORD size, DWORD* produced) {
  *produced = 0;
  if (out == nullptr || size == 0) return kZipBadArgument;
  // The declared size caps the output: with 10 bytes left and room for 64, only 10 are asked for,
  // whatever the stream still holds.
  const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(size, x.uncompressed_left));
  if (compressionMethod == 0) {
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(want, x.compressed_left));
    if (n == 0) return kZipStreamEnd;
    if (!Seek(x.source, x.position) || !ReadAll(x.source, out, n)) return kZipError;
    x.position += n;
    x.compressed_left -= n;
    x.uncompressed_left -= n;
    x.crc = crc32(x.crc, out, n);
    x.produced += n;
    *produced = n;
    return kZipOk;
  }
  if (x.ended || want == 0) return kZipStreamEnd;
  x.stream.next_out = out;
  x.stream.avail_out = want;
  while (x.stream.avail_out > 0) {
    // Refills only when inflate has used up its input. The bound by compressed_left keeps the read
    // from running into the next entry's record.
    if (x.stream.avail_in == 0 && x.compressed_left > 0) {
      const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(x.compressed_left, kBufferSize));
      if (!Seek(x.source, x.position) || !ReadAll(x.source, x.input.data(), n)) return kZipError;
      x.position += n;
      x.compressed_left -= n;
      x.stream.next_in = x.input.data();
      x.stream.avail_in = n;
    }
    const uInt before_in = x.stream.avail_in;
    const uInt before_out = x.stream.avail_out;
    const int rc = inflate(&x.stream, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) {
      x.ended = true;
      break;
    }
    // Z_BUF_ERROR only says that no progress was possible with the present buffers; the next round
    // may bring more input.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return kZipBadArchive;
    // No progress and nothing left to read: the stream is cut short.
    if (before_in == x.stream.avail_in && before_out == x.stream.avail_out && x.compressed_left == 0)
      return kZipBadArchive;
  }
  // avail_out started at want, so the difference is what inflate wrote in this call.
  const DWORD n = want - x.stream.avail_out;
  x.crc = crc32(x.crc, out, n);
  x.produced += n;
  x.uncompressed_left -= n;
  *produced = n;
  // Bytes that came with the end of the stream are handed over as kZipOk; the next call then
  // reports the end.
  if (n == 0 && x.ended) return kZipStreamEnd;
  return kZipOk;
}

// The CRC covers the whole entry, so it is compared only when all of it was produced. After the
// first 100 of 500 bytes, x.crc couldn't match and isn't looked at.
int ZIP_FileEntry::commonExtractCleanup(Extraction& x, bool whole) {
  if (x.inflating) inflateEnd(&x.stream);
  x.inflating = false;
  x.temp.Close();
  if (whole && x.produced == uncompressedSize && x.crc != crc) return kZipCrcError;
  return kZipOk;
}

// A buffer smaller than the entry gets just its first size bytes and still succeeds.
int ZIP_FileEntry::extract(void* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return kZipBadArgument;
  Extraction x;
  int rc = commonExtractSetup(x);
  if (rc == kZipOk) {
    DWORD produced = 0;
    BYTE* out = static_cast<BYTE*>(buffer);
    DWORD total = 0;
    // One call may take several reads of the input: fill what the caller asked for.
    while (total < size && x.uncompressed_left > 0) {
      rc = commonExtract(x, out + total, size - total, &produced);
      if (rc != kZipOk) break;
      total += produced;
      if (produced == 0) break;
    }
    // Reaching the end after some output isn't an error yet; the test below decides whether too
    // little came out.
    if (rc == kZipStreamEnd && total > 0) rc = kZipOk;
    if (rc == kZipStreamEnd && uncompressedSize == 0) rc = kZipOk;
    if (rc == kZipOk && x.uncompressed_left > 0 && total < size) rc = kZipBadArchive;  // cut short
  }
  const int cleanup = commonExtractCleanup(x, true);
  // An extraction error takes precedence over the CRC result, but cleanup has to run in either
  // case.
  return rc != kZipOk ? rc : cleanup;
}

// Writes at the handle's current position, a block at a time. What was written before an error
// stays there; the overload for a path discards it.
int ZIP_FileEntry::extract(HANDLE file) {
  Extraction x;
  int rc = commonExtractSetup(x);
  if (rc == kZipOk) {
    std::vector<BYTE> block(kBufferSize);
    while (x.uncompressed_left > 0) {
      DWORD produced = 0;
      rc = commonExtract(x, block.data(), kBufferSize, &produced);
      if (rc == kZipStreamEnd) break;
      if (rc != kZipOk) break;
      if (produced == 0) break;
      if (!WriteAll(file, block.data(), produced)) {
        rc = kZipFileError;
        break;
      }
    }
    if (rc == kZipStreamEnd) rc = kZipOk;
    // The stream may end before the declared size is reached, and only this comparison notices.
    if (rc == kZipOk && x.produced != uncompressedSize) rc = kZipBadArchive;
  }
  const int cleanup = commonExtractCleanup(x, true);
  return rc != kZipOk ? rc : cleanup;
}

int ZIP_FileEntry::extract(const WCHAR* path, bool fail_if_exists) {
  if (path == nullptr || isDirectoryEntry()) return kZipBadArgument;
  const std::u16string target = path;
  if (target.size() >= kMaxPath) return kZipBadArgument;
  const std::size_t cut = target.find_last_of(u"\\/");
  // With cut at 2 the folder is the drive root and needs no making. A folder that couldn't be made
  // shows when the temporary file is created below.
  if (cut != std::u16string::npos && IsDriveRooted(target) && cut > 2)
    CreateFolderTree(target.substr(0, cut));
  if (fail_if_exists && GetFileAttributesW(path) != 0xFFFFFFFFu) return kZipFileError;
  // Written beside the target and renamed into place only when whole and right.
  const std::u16string temp = SiblingTempPath(target);
  // The tail makes this limit tighter than the target's own: 246 characters become 259 and pass,
  // 247 don't.
  if (temp.size() >= kMaxPath) return kZipBadArgument;
  int rc = kZipOk;
  {
    // The inner block closes the file before the rename; it is open without sharing and couldn't
    // be moved.
    FileHandle out(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return kZipFileError;
    rc = extract(out.handle);
    FILETIME local{};
    FILETIME utc{};
    // A time that is missing or can't be set isn't an error; the file then keeps the time of its
    // extraction.
    if (rc == kZipOk && FromDosTime(modTime, modDate, &local) && LocalFileTimeToFileTime(&local, &utc))
      SetFileTime(out.handle, &utc, nullptr, &utc);
  }
  if (rc != kZipOk) {
    DeleteFileW(temp.c_str());
    return rc;
  }
  // Without the replace flag the move itself fails when the target exists, which also covers a
  // file that appeared after the check above.
  if (!MoveFileExW(temp.c_str(), path, fail_if_exists ? 0 : MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    return kZipFileError;
  }
  const DWORD attributes = externalAttributes & 0x27u;  // read-only, hidden, system, archive
  if (attributes != 0) SetFileAttributesW(path, attributes);
  return kZipOk;
}

// Copies the entry's data as it is, without inflating it, so the method, sizes and CRC in its
// headers stay true in the new archive.
int ZIP_FileEntry::copyCompressed(HANDLE file) {
  HANDLE source = archiveHandle;
  FileHandle temp;
  std::uint64_t position = 0;
  if (entryState == kNew) {
    temp.handle = CreateFileW(tempFilePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!temp.valid()) return kZipFileError;
    source = temp.handle;
  } else if (entryState == kStored) {
    // dataOffset belongs to the archive being read, so this works even after updateEntryOffsets
    // has given the entry its place in the new file.
    position = dataOffset;
  } else {
    return kZipBadArchive;
  }
  if (!Seek(source, position)) return kZipSeekError;
  std::vector<BYTE> block(kBufferSize);
  std::uint64_t left = dataSize;
  while (left > 0) {
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, kBufferSize));
    if (!ReadAll(source, block.data(), n) || !WriteAll(file, block.data(), n)) return kZipFileError;
    left -= n;
  }
  return kZipOk;
}

// ZIP_File

ZIP_File::ZIP_File(const WCHAR* path, bool read_only) {
  open(path, read_only);
}

ZIP_File::~ZIP_File() {
  // Deletes the temporary files of added entries that were not saved, then closes the archive.
  init();
}

ZIP_File::ZIP_File(ZIP_File&& other) noexcept {
  *this = std::move(other);
}

ZIP_File& ZIP_File::operator=(ZIP_File&& other) noexcept {
  if (this == &other) return *this;
  init();
  // The entries are heap objects and only their owners move, so pointers to them stay valid, as
  // does the archive handle they read through.
  entries_ = std::move(other.entries_);
  archiveComment_ = std::move(other.archiveComment_);
  hasComment_ = other.hasComment_;
  archiveHandle_ = other.archiveHandle_;
  archivePath_ = std::move(other.archivePath_);
  entriesRemoved_ = other.entriesRemoved_;
  readOnly_ = other.readOnly_;
  hasPrefix_ = other.hasPrefix_;
  startingOffset_ = other.startingOffset_;
  centralDirOffset_ = other.centralDirOffset_;
  other.entries_.clear();
  // Cleared before init, which would otherwise close the handle that now belongs to this object.
  other.archiveHandle_ = nullptr;
  other.init();
  return *this;
}

int ZIP_File::init() {
  // Destroys the entries, and with them any temporary files, so pointers from getEntry,
  // findFirstFile or addEntry end here.
  entries_.clear();
  archiveComment_.clear();
  hasComment_ = false;
  if (archiveHandle_ != nullptr && archiveHandle_ != INVALID_HANDLE_VALUE) CloseHandle(archiveHandle_);
  archiveHandle_ = nullptr;
  archivePath_.clear();
  entriesRemoved_ = false;
  readOnly_ = true;
  hasPrefix_ = false;
  startingOffset_ = 0;
  centralDirOffset_ = 0;
  return kZipOk;
}

// Drops whatever was open before, even if the new archive then fails to open. On success the
// handle stays open, because entries read their data only when asked.
int ZIP_File::open(const WCHAR* path, bool read_only) {
  init();
  if (path == nullptr) return kZipNoArchive;
  readOnly_ = read_only;
  // A read-only archive can be shared with other readers; one opened for writing is held
  // exclusively.
  HANDLE file = CreateFileW(path, read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                            read_only ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    readOnly_ = true;
    return kZipNoArchive;
  }
  archiveHandle_ = file;
  const int rc = readCentralDirectory(file);
  if (rc != kZipOk) {
    init();
    return rc;
  }
  archivePath_ = path;
  // Bytes before the first local header, such as a self-extractor's program, are to be kept when
  // the archive is written again.
  hasPrefix_ = startingOffset_ != 0;
  return kZipOk;
}

// Searches backwards for the end record, since only its distance from the end of the file is
// bounded. The answer 0 means that none was found.
std::uint64_t ZIP_File::findCentralDirStartOffset(HANDLE file) {
  std::uint64_t size = 0;
  if (!FileSize(file, &size) || size < L::kEndRecordSize) return 0;
  const std::uint64_t span = std::min(size, kEndSearchSpan);
  const std::uint64_t lowest = size - span;
  std::vector<BYTE> window(kSearchWindow);
  // Windows from the end, each 1024 bytes earlier (4 bytes of overlap), positions tried backwards.
  std::uint64_t end = size;
  while (end > lowest) {
    // In a 5000-byte file the first window covers 3972 to 5000 and the next 2948 to 3976.
    const std::uint64_t start = end - std::min<std::uint64_t>(kSearchWindow, end - lowest);
    const DWORD length = static_cast<DWORD>(end - start);
    if (!Seek(file, start) || !ReadAll(file, window.data(), length)) return 0;
    // A full window is tried from position 1024 down, the last place where 4 bytes still fit.
    for (DWORD i = length >= 4 ? length - 4 + 1 : 0; i-- > 0;) {
      if (L::Load32(window.data() + i) != L::kEndSignature) continue;
      const std::uint64_t at = start + i;
      if (at == 0) return 0;
      // A record must fit, with the comment it names, in the file.
      if (at + L::kEndRecordSize > size) continue;
      BYTE length_bytes[2];
      if (!Seek(file, at + L::kEndCommentLength) || !ReadAll(file, length_bytes, 2)) return 0;
      // The signature's bytes can also occur by chance, so a match whose comment would run past
      // the end of the file is passed over and the search goes on.
      if (at + L::kEndRecordSize + L::Load16(length_bytes) > size) continue;
      return at;
    }
    if (start == lowest) break;
    end = start + 4;
  }
  return 0;
}

// Builds the entries from the directory and compares each central record with its local header.
// Offsets are taken as positions from the start of the file, also when something precedes the
// archive. On failure the list may be partly filled; open then clears it.
int ZIP_File::readCentralDirectory(HANDLE file) {
  const std::uint64_t end_at = findCentralDirStartOffset(file);
  if (end_at == 0) return kZipError;
  std::uint64_t size = 0;
  if (!FileSize(file, &size)) return kZipError;
  BYTE end[L::kEndRecordSize];
  if (!Seek(file, end_at) || !ReadAll(file, end, sizeof end)) return kZipError;
  const DWORD comment_length = L::Load16(end + L::kEndCommentLength);
  std::string comment(comment_length, '\0');
  // No seek is needed: the comment follows the record that was just read.
  if (comment_length > 0 && !ReadAll(file, comment.data(), comment_length)) return kZipBadArchive;
  archiveComment_ = comment;
  hasComment_ = true;
  const DWORD on_disk = L::Load16(end + L::kEndEntriesOnDisk);
  const DWORD total = L::Load16(end + L::kEndTotalEntries);
  // Archives split over several disks are refused.
  if (on_disk != total || L::Load16(end + L::kEndDiskNumber) != 0 ||
      L::Load16(end + L::kEndDirectoryDisk) != 0)
    return kZipBadArchive;
  centralDirOffset_ = L::Load32(end + L::kEndDirectoryOffset);
  if (centralDirOffset_ == 0) {
    // An empty archive whose directory would sit at 0: nothing to read.
    startingOffset_ = 0;
    return total == 0 ? kZipOk : kZipBadArchive;
  }
  if (centralDirOffset_ > end_at) return kZipBadArchive;
  // Ends up as the lowest local header offset, or the directory's own offset when there are no
  // entries. With local headers at 5000 and 7000 it becomes 5000, and writeArchive copies the
  // first 5000 bytes unchanged.
  std::uint64_t smallest = centralDirOffset_;
  std::uint64_t at = centralDirOffset_;
  // The entries' local records (header, name, extra field, data) lie apart in the file: records that
  // share bytes would let a small file claim a great deal of memory and output. Start -> end.
  std::map<std::uint64_t, std::uint64_t> local_records;
  for (DWORD i = 0; i < total; ++i) {
    BYTE c[L::kCentralHeaderSize];
    // The directory has to lie wholly before the end record, so each record is checked against
    // end_at and not against the file size.
    if (at + sizeof c > end_at || !Seek(file, at) || !ReadAll(file, c, sizeof c)) return kZipBadArchive;
    if (L::Load32(c) != L::kCentralSignature) return kZipBadArchive;
    const DWORD n = L::Load16(c + L::kCentralNameLength);
    const DWORD m = L::Load16(c + L::kCentralExtraLength);
    const DWORD k = L::Load16(c + L::kCentralCommentLength);
    if (at + sizeof c + n + m + k > end_at) return kZipBadArchive;
    std::string name(n, '\0');
    if (n > 0 && !ReadAll(file, name.data(), n)) return kZipBadArchive;
    const std::uint64_t next = at + sizeof c + n + m + k;
    auto entry = std::make_unique<ZIP_FileEntry>();
    const DWORD local_at = L::Load32(c + L::kCentralLocalHeaderOffset);
    BYTE h[L::kLocalHeaderSize];
    // Widened before the addition: in 32 bits, 0xFFFFFFF0 + 30 would wrap to 14 and pass.
    if (std::uint64_t{local_at} + sizeof h > size || !Seek(file, local_at) || !ReadAll(file, h, sizeof h))
      return kZipBadArchive;
    if (L::Load32(h) != L::kLocalSignature) return kZipBadArchive;
    smallest = std::min<std::uint64_t>(smallest, local_at);
    const DWORD ln = L::Load16(h + L::kLocalNameLength);
    const DWORD lm = L::Load16(h + L::kLocalExtraLength);
    if (std::uint64_t{local_at} + sizeof h + ln + lm > size) return kZipBadArchive;
    std::string local_name(ln, '\0');
    if (ln > 0 && !ReadAll(file, local_name.data(), ln)) return kZipBadArchive;
    entry->extraField.resize(lm);
    if (lm > 0 && !ReadAll(file, entry->extraField.data(), lm)) return kZipBadArchive;
    entry->versionNeeded = L::Load16(h + L::kLocalVersionNeeded);
    entry->bitFlags = L::Load16(h + L::kLocalFlags);
    entry->compressionMethod = L::Load16(h + L::kLocalMethod);
    entry->modTime = L::Load16(h + L::kLocalTime);
    entry->modDate = L::Load16(h + L::kLocalDate);
    entry->crc = L::Load32(h + L::kLocalCrc);
    entry->compressedSize = L::Load32(h + L::kLocalCompressedSize);
    entry->uncompressedSize = L::Load32(h + L::kLocalUncompressedSize);
    entry->entryName = local_name;
    entry->versionMadeBy = L::Load16(c + L::kCentralVersionMadeBy);
    entry->diskNumberStart = L::Load16(c + L::kCentralDiskStart);
    entry->internalAttributes = L::Load16(c + L::kCentralInternalAttributes);
    entry->externalAttributes = L::Load32(c + L::kCentralExternalAttributes);
    entry->entryState = ZIP_FileEntry::kStored;
    entry->archiveHandle = file;
    const std::uint64_t data_at = std::uint64_t{local_at} + sizeof h + ln + lm;
    // Narrowed here, but the comparison below refuses a data_at beyond 32 bits before the entry is
    // kept.
    entry->dataOffset = static_cast<DWORD>(data_at);
    entry->dataSize = entry->compressedSize;
    // The central header must say what the local one says, and the data must be in the file.
    if (entry->versionNeeded != L::Load16(c + L::kCentralVersionNeeded) ||
        entry->bitFlags != L::Load16(c + L::kCentralFlags) ||
        entry->compressionMethod != L::Load16(c + L::kCentralMethod) ||
        entry->modTime != L::Load16(c + L::kCentralTime) ||
        entry->modDate != L::Load16(c + L::kCentralDate) || entry->crc != L::Load32(c + L::kCentralCrc) ||
        entry->compressedSize != L::Load32(c + L::kCentralCompressedSize) ||
        entry->uncompressedSize != L::Load32(c + L::kCentralUncompressedSize) || local_name != name ||
        name.empty() || data_at + entry->compressedSize > size || data_at > kMax32)
      return kZipBadArchive;
    const std::uint64_t record_end = data_at + entry->compressedSize;
    // The ranges already listed don't overlap, so checking the two neighbours is enough. With 100
    // to 200 listed, a record starting at 150 fails against the one before it, one starting at 200
    // passes, and a repeated start fails against the one found here.
    const auto next_record = local_records.lower_bound(local_at);
    if (next_record != local_records.end() && next_record->first < record_end) return kZipBadArchive;
    if (next_record != local_records.begin() && std::prev(next_record)->second > local_at)
      return kZipBadArchive;
    local_records.emplace(local_at, record_end);
    entries_.push_back(std::move(entry));
    at = next;
  }
  startingOffset_ = static_cast<DWORD>(smallest);
  return kZipOk;
}

// Lays the entries end to end from startingOffset_, with the directory right behind them, and
// refuses a layout whose last byte would pass the 32-bit range. It must run before the headers and
// the directory are written.
int ZIP_File::updateEntryOffsets() {
  std::uint64_t at = startingOffset_;
  for (auto& entry : entries_) {
    if (at > kMax32) return kZipBadArgument;
    entry->localHeaderOffset = static_cast<DWORD>(at);
    at += entry->getLocalSize();
  }
  if (at > kMax32 || at + getCentralDirTotalSize() + L::kEndRecordSize + archiveComment_.size() > kMax32)
    return kZipBadArgument;
  centralDirOffset_ = static_cast<DWORD>(at);
  return kZipOk;
}

std::uint64_t ZIP_File::getCentralDirTotalSize() const {
  std::uint64_t total = 0;
  for (const auto& entry : entries_)
    total += entry->getCDEntrySize();
  return total;
}

// Expects the file pointer at centralDirOffset_, which is where writeArchive stands after the last
// entry's data. The disk numbers stay 0 from the initialiser.
int ZIP_File::writeCentralDirectory(HANDLE file) {
  for (const auto& entry : entries_)
    if (int rc = entry->writeCentralDirEntry(file); rc != kZipOk) return rc;
  BYTE end[L::kEndRecordSize] = {};
  L::Store32(end, L::kEndSignature);
  L::Store16(end + L::kEndEntriesOnDisk, static_cast<DWORD>(entries_.size()));
  L::Store16(end + L::kEndTotalEntries, static_cast<DWORD>(entries_.size()));
  L::Store32(end + L::kEndDirectorySize, static_cast<DWORD>(getCentralDirTotalSize()));
  L::Store32(end + L::kEndDirectoryOffset, centralDirOffset_);
  L::Store16(end + L::kEndCommentLength, static_cast<DWORD>(archiveComment_.size()));
  if (!WriteAll(file, end, sizeof end)) return kZipFileError;
  if (!WriteAll(file, archiveComment_.data(), static_cast<DWORD>(archiveComment_.size()))) return kZipError;
  return kZipOk;
}

// The whole archive into `out`: the prefix, every entry, the directory. Stops at the first failure.
int ZIP_File::writeArchive(HANDLE out) {
  if (entries_.size() > kMaxEntries || archiveComment_.size() > 0xFFFF) return kZipBadArgument;
  for (const auto& entry : entries_)
    if (entry->entryName.empty() || entry->entryName.size() > 0xFFFF || entry->extraField.size() > 0xFFFF ||
        entry->entryComment.size() > 0xFFFF)
      return kZipBadArgument;
  // Settles startingOffset_ before the offsets are worked out from it: the length of the copied
  // prefix, or 0 without one.
  if (hasPrefix_ && archiveHandle_ != nullptr && startingOffset_ > 0) {
    if (!Seek(archiveHandle_, 0)) return kZipSeekError;
    std::vector<BYTE> block(kBufferSize);
    std::uint64_t left = startingOffset_;
    while (left > 0) {
      const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, kBufferSize));
      if (!ReadAll(archiveHandle_, block.data(), n) || !WriteAll(out, block.data(), n)) return kZipFileError;
      left -= n;
    }
  } else {
    startingOffset_ = 0;
  }
  if (int rc = updateEntryOffsets(); rc != kZipOk) return rc;
  for (const auto& entry : entries_) {
    if (entry->entryState == ZIP_FileEntry::kEmpty) return kZipBadArchive;
    if (int rc = entry->writeLocalHeader(out); rc != kZipOk) return rc;
    if (int rc = entry->copyCompressed(out); rc != kZipOk) return rc;
  }
  return writeCentralDirectory(out);
}

// Leaves the opened archive's own file untouched, so it also serves read-only archives and those
// with entries removed. On success the object moves to the new file, or becomes empty without
// reopen; either way, earlier entry pointers are gone.
int ZIP_File::saveAs(const WCHAR* path, bool reopen) {
  if (path == nullptr) return kZipBadArgument;
  int rc = kZipOk;
  {
    FileHandle out(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!out.valid()) return kZipFileError;
    rc = writeArchive(out.handle);
  }
  // The output is closed by now; it was open without sharing, so open couldn't have read it
  // before.
  if (rc != kZipOk) return rc;
  const bool read_only = readOnly_;
  if (reopen) return open(path, read_only);
  init();
  return kZipOk;
}

int ZIP_File::save() {
  if (archiveHandle_ == nullptr) return kZipNoArchive;
  // save rewrites the archive in place only when it was opened for writing and no entry has been
  // removed since.
  if (readOnly_ || entriesRemoved_) return kZipCrcError;
  // Through a temporary file renamed over the archive: a failure leaves the archive as it was.
  const std::u16string path = archivePath_;
  const std::u16string temp = SiblingTempPath(path);
  int rc = kZipOk;
  {
    FileHandle out(
        CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!out.valid()) return kZipFileError;
    rc = writeArchive(out.handle);
    // Flushed so that the new contents reach the disk before the rename puts them in the archive's
    // place.
    if (rc == kZipOk && !FlushFileBuffers(out.handle)) rc = kZipFileError;
  }
  if (rc != kZipOk) {
    DeleteFileW(temp.c_str());
    return rc;
  }
  // The new entries' temporary files go with their entries when the archive is read again.
  CloseHandle(archiveHandle_);
  // The archive had to be closed before it could be replaced. Null keeps init, which open runs
  // first, from closing the handle a second time.
  archiveHandle_ = nullptr;
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    // The old archive is opened again without the entries that were added, and the caller still
    // gets an error.
    const int reopened = open(path.c_str(), false);
    return reopened != kZipOk ? reopened : kZipFileError;
  }
  // open clears archivePath_ on its way, so it is given the local copy.
  return open(path.c_str(), false);
}

int ZIP_File::extractAll(const WCHAR* destination, PROGRESS_CALLBACK callback, void* user_data) {
  // Entry names never become paths of their own: a destination folder is required.
  if (destination == nullptr || destination[0] == 0) return kZipBadArgument;
  std::u16string folder = destination;
  while (folder.size() > 3 && (folder.back() == u'\\' || folder.back() == u'/'))
    folder.pop_back();
  if (!CreateFolderTree(folder)) return kZipOk;
  // Every name is checked before anything is written.
  for (const auto& entry : entries_)
    if (!IsSafeEntryName(entry->entryName)) return kZipBadArgument;
  const std::uint64_t count = entries_.size();
  std::uint64_t number = 0;
  for (const auto& entry : entries_) {
    ++number;
    std::u16string name = winhost::AnsiToWide(entry->entryName);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    const std::u16string path = folder + u"\\" + name;
    if (path.size() >= kMaxPath) return kZipBadArgument;
    if (callback != nullptr) {
      const PROGRESS_CALLBACK_DATA data{number, count, path.c_str()};
      // The callback hears of each entry before it is extracted, numbered from 1. Returning false
      // stops there; what was already extracted stays, and the result is kZipOk.
      if (!callback(user_data, &data)) return kZipOk;
    }
    // The entry named a folder: its last separator is dropped and the tree made, with no data to
    // extract.
    if (path.back() == u'\\') {
      if (!CreateFolderTree(path.substr(0, path.size() - 1))) return kZipError;
      continue;
    }
    // An existing file of that name is replaced.
    if (int rc = entry->extract(path.c_str(), false); rc != kZipOk) return rc;
  }
  return kZipOk;
}

// The archive keeps ownership of the entry; an index past the end gives null.
ZIP_FileEntry* ZIP_File::getEntry(std::size_t index) const {
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

// Returns the first match in archive order, ignoring case. Separators aren't converted, so
// dir\a.txt doesn't find an entry stored as dir/a.txt.
ZIP_FileEntry* ZIP_File::findFirstFile(const WCHAR* name) const {
  if (name == nullptr) return nullptr;
  const std::string narrow = winhost::WideToAnsi(name);
  for (const auto& entry : entries_)
    if (EqualsIgnoringCase(entry->entryName, narrow)) return entry.get();
  return nullptr;
}

// Destroys the entry, so pointers to it end here, and later entries move down by one index. The
// flag set here makes save refuse until an archive is opened again.
int ZIP_File::removeEntry(std::size_t index) {
  if (index >= entries_.size()) return kZipNoArchive;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  entriesRemoved_ = true;
  return kZipOk;
}

int ZIP_File::removeFirstFile(const WCHAR* name) {
  ZIP_FileEntry* found = findFirstFile(name);
  if (found != nullptr) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].get() == found) {
        removeEntry(i);
        break;
      }
  }
  return entriesRemoved_ ? kZipOk : kZipError;
}

// The new entry has no data until one of its compress methods fills the temporary file. The
// returned pointer survives further additions, as the list holds entries by pointer. A name
// already present isn't looked for.
ZIP_FileEntry* ZIP_File::addEntry(const WCHAR* name) {
  if (name == nullptr || entries_.size() >= kMaxEntries) return nullptr;
  auto entry = std::make_unique<ZIP_FileEntry>();
  entry->entryName = winhost::WideToAnsi(name);
  if (entry->entryName.empty() || entry->entryName.size() > 0xFFFF) return nullptr;
  entry->entryState = ZIP_FileEntry::kNew;
  entry->tempFilePath = TempPath();
  if (entry->tempFilePath.empty()) return nullptr;
  // Creating the file now reserves its name. The handle closes on return, which it must:
  // Compressor opens the file again, without sharing.
  FileHandle made(CreateFileW(entry->tempFilePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!made.valid()) {
    // The file isn't this entry's, so the state is changed to keep the destructor from deleting
    // it.
    entry->entryState = ZIP_FileEntry::kEmpty;
    return nullptr;
  }
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

// Null leaves the comment as it is. The 65535-byte limit is checked only when the archive is
// written.
void ZIP_File::setComment(const char* comment) {
  if (comment == nullptr) return;
  archiveComment_ = comment;
  hasComment_ = true;
}

// The cursor is just an index on the heap. Pass it to enumGetNext until that returns null, then to
// enumCleanup, which frees it.
void* ZIP_File::enumBegin() const {
  return new std::size_t(0);  // NOLINT(cppcoreguidelines-owning-memory): the cursor is the caller's
}

ZIP_FileEntry* ZIP_File::enumGetNext(void* cursor) const {
  if (cursor == nullptr) return nullptr;
  std::size_t& at = *static_cast<std::size_t*>(cursor);
  if (at >= entries_.size()) return nullptr;
  // The index moves on before the entry is used. Removing the entry just returned from index 2
  // shifts the next one there while the cursor is already at 3, so that one is skipped.
  return entries_[at++].get();
}

void ZIP_File::enumCleanup(void* cursor) const {
  delete static_cast<std::size_t*>(cursor);  // NOLINT(cppcoreguidelines-owning-memory)
}

}  // namespace kpzzip

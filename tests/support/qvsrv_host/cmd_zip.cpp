// zip: archives through the library's zip classes, on drive paths:
//   zip create ARCHIVE LEVEL PATH...   a new archive of files and folders (folders whole, entry names
//                                      relative to each PATH's parent, "/" between parts)
//   zip add ARCHIVE LEVEL PATH...      the same added to an existing archive (saved in place)
//   zip list ARCHIVE                   one line an entry: method, sizes, CRC-32, name
//   zip extract ARCHIVE FOLDER         every entry under FOLDER
//   zip test ARCHIVE                   every entry decompressed and checked in memory
// LEVEL is 0 (stored) to 9, or -1 for zlib's default.
#include <cstdlib>
#include <string>
#include <vector>

#include "libqvsrv/console/console.h"
#include "libqvsrv/zip/kpzzip.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Turns a result code into decimal text that can be joined to a UTF-16 message.
std::u16string Code(int rc) {
  return winhost::Utf8ToWide(std::to_string(rc));
}

// Adds a file, or a folder with everything under it, as entries named from `name` on.
int AddPath(kpzzip::ZIP_File& archive, const std::u16string& path, const std::u16string& name, int level) {
  // A path that doesn't exist or can't be read ends here, before any entry is added for it.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == 0xFFFFFFFFu) return kpzzip::kZipFileError;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    kpzzip::ZIP_FileEntry* entry = archive.addEntry(name.c_str());
    if (entry == nullptr) return kpzzip::kZipFileError;
    // The stored method has to be on the entry before compress() runs. For other levels it stays
    // as addEntry() left it.
    if (level == 0) entry->compressionMethod = 0;
    return entry->compress(path.c_str(), level);
  }
  // The folder gets an entry of its own, marked by the trailing slash, so an empty folder still
  // appears in the archive. It carries no data, hence method 0.
  kpzzip::ZIP_FileEntry* folder = archive.addEntry((name + u"/").c_str());
  if (folder == nullptr) return kpzzip::kZipFileError;
  folder->externalAttributes = FILE_ATTRIBUTE_DIRECTORY;
  folder->compressionMethod = 0;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((path + u"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return kpzzip::kZipOk;
  // Names are gathered first and the find handle closed before the recursion, so a deep tree never
  // holds more than one find handle open.
  std::vector<std::u16string> children;
  do {
    const std::u16string child = found.cFileName;
    // Following "." would descend into the same folder without end, and ".." would climb out of
    // it.
    if (child != u"." && child != u"..") children.push_back(child);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // Path and entry name grow together: under C:\logs named "logs", the child a.txt is read from
  // C:\logs\a.txt and stored as logs/a.txt. The first failure stops the whole walk.
  for (const std::u16string& child : children)
    if (int rc = AddPath(archive, path + u"\\" + child, name + u"/" + child, level); rc != kpzzip::kZipOk)
      return rc;
  return kpzzip::kZipOk;
}

// Returns 0, or the 1 that Fail() gives; the library's own code appears only in the message. Paths
// start at word 3, after the operation, archive and level.
int AddAll(kpzzip::ZIP_File& archive, const std::vector<std::u16string>& words, int level) {
  for (std::size_t i = 3; i < words.size(); ++i) {
    std::u16string path = words[i];
    while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/'))
      path.pop_back();
    // For C:\data\logs the cut is at 7 and the name is "logs". A path without a separator is its
    // own name.
    const std::size_t cut = path.find_last_of(u"\\/");
    const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    if (int rc = AddPath(archive, path, name, level); rc != kpzzip::kZipOk)
      return qvsrv_host::Fail(u"can't add " + path + u" (" + Code(rc) + u")");
  }
  return 0;
}

// Each branch of Execute() tests the operation and the word count together, so a known operation
// with the wrong count falls through to the later code rather than getting a message of its own.
class ZipCommand : public PrimaryCommand {
 public:
  ZipCommand()
      : PrimaryCommand(
            u"zip", u"Zip archives: create, add, list, extract, test.",
            u"Usage: qvsrv_host zip create|add ARCHIVE LEVEL PATH... | list|test ARCHIVE | extract ARCHIVE "
            u"FOLDER\n") {}
  int Execute(Parser& parser) override {
    // Both op and path point into these words, so the list must stay unchanged until Execute()
    // returns.
    const std::vector<std::u16string>& words = parser.Parameters();
    if (words.size() < 2) return qvsrv_host::Fail(u"zip needs an operation and an archive");
    const std::u16string& op = words[0];
    const WCHAR* path = words[1].c_str();
    auto& out = qvsrv::Console::StdOut;
    if ((op == u"create" || op == u"add") && words.size() >= 4) {
      const int level = std::atoi(winhost::WideToUtf8(words[2]).c_str());
      if (level < -1 || level > 9) return qvsrv_host::Fail(u"the level is -1 to 9");
      kpzzip::ZIP_File archive;
      // Adding needs the existing archive opened before AddAll() appends to it. Creating starts
      // from an empty object and doesn't look at a file already at the path.
      if (op == u"add") {
        if (int rc = archive.open(path, false); rc != kpzzip::kZipOk)
          return qvsrv_host::Fail(u"can't open the archive (" + Code(rc) + u")");
      }
      // If one path can't be added, the command ends before save() or saveAs() is called.
      if (int rc = AddAll(archive, words, level); rc != 0) return rc;
      const int rc = op == u"add" ? archive.save() : archive.saveAs(path, false);
      if (rc != kpzzip::kZipOk) return qvsrv_host::Fail(u"can't write the archive (" + Code(rc) + u")");
      return 0;
    }
    kpzzip::ZIP_File archive;
    if (int rc = archive.open(path, true); rc != kpzzip::kZipOk)
      return qvsrv_host::Fail(u"can't open the archive (" + Code(rc) + u")");
    if (op == u"list" && words.size() == 2) {
      for (std::size_t i = 0; i < archive.getCount(); ++i) {
        const kpzzip::ZIP_FileEntry* e = archive.getEntry(i);
        // The casts make the values match %lu wherever DWORD is not unsigned long, and "stored" is
        // padded to the eight characters of "deflated" to keep the columns in line.
        out.Print("%s %10lu %10lu %08lx %s\n", e->compressionMethod == 0 ? "stored  " : "deflated",
                  static_cast<unsigned long>(e->uncompressedSize),
                  static_cast<unsigned long>(e->compressedSize), static_cast<unsigned long>(e->crc),
                  e->entryName.c_str());
      }
      out.Print("%zu entries\n", archive.getCount());
      return 0;
    }
    if (op == u"extract" && words.size() == 3) {
      if (int rc = archive.extractAll(words[2].c_str(), nullptr, nullptr); rc != kpzzip::kZipOk)
        return qvsrv_host::Fail(u"extraction failed (" + Code(rc) + u")");
      return 0;
    }
    if (op == u"test" && words.size() == 2) {
      // A bad entry is counted and the loop goes on, so one run reports every entry before the
      // exit code becomes 1.
      int failures = 0;
      for (std::size_t i = 0; i < archive.getCount(); ++i) {
        kpzzip::ZIP_FileEntry* e = archive.getEntry(i);
        if (e->isDirectoryEntry()) continue;
        // The buffer has at least one byte. An entry of size 0 passes without a call to extract(),
        // as there is nothing to decompress.
        std::vector<BYTE> data(std::max<DWORD>(e->uncompressedSize, 1));
        const int rc = e->uncompressedSize == 0 ? 0 : e->extract(data.data(), e->uncompressedSize);
        out.Print("%s %s\n", rc == 0 ? "OK  " : "FAIL", e->entryName.c_str());
        if (rc != 0) ++failures;
      }
      if (failures != 0) return qvsrv_host::Fail(u"entries failed the test");
      return 0;
    }
    // Also reached by a known operation with the wrong word count: "zip list a.zip extra" has
    // three words where list takes two.
    return qvsrv_host::Fail(u"unknown zip operation: " + op);
  }
};

// Must be defined above its registration, which takes its address. As a static object it outlives
// the parser that later holds the pointer.
ZipCommand zip_command;

}  // namespace

QVSRV_HOST_COMMAND(zip_command);

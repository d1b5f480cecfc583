// libqvsrv's zip reader on archives of any bytes: the archive is opened, enumerated, every entry is
// extracted into memory and then the whole archive into a scratch folder; nothing may land outside it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "libqvsrv/zip/kpzzip.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  std::string root;
  std::string archive;
  std::string destination;
  std::set<std::string> before;  // what the host root held before the first archive
};

std::set<std::string> Listing(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root + "/drives"))
    paths.insert(item.path().string());
  return paths;
}

// One host root for the whole run: the archive at C:\fuzz.zip, the scratch folder C:\scratch\out,
// and a sentinel folder beside it that must stay empty.
const Scratch& Paths() {
  static const Scratch scratch = [] {
    char folder[] = "/tmp/qvsrv-zip-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    ::setenv("WINHOST_ROOT", folder, 1);
    Scratch s;
    s.root = folder;
    s.archive = s.root + "/drives/c/fuzz.zip";
    s.destination = s.root + "/drives/c/scratch/out";
    fs::create_directories(s.root + "/drives/c/scratch/out");
    fs::create_directories(s.root + "/drives/c/Windows/Temp");
    // The host fills its root with the machine's files on first use: that is the baseline.
    kpzzip::ZIP_File none;
    (void)none.open(u"C:\\scratch\\none.zip", true);
    s.before = Listing(s.root);
    return s;
  }();
  return scratch;
}

// Whether a file appeared outside the scratch folder, the archive and the temporary folder.
bool SomethingOutside(const Scratch& s) {
  for (const std::string& path : Listing(s.root)) {
    if (s.before.count(path) != 0 || path == s.archive || path.rfind(s.destination, 0) == 0 ||
        path.rfind(s.root + "/drives/c/Windows/Temp", 0) == 0)
      continue;
    std::fprintf(stderr, "outside the scratch folder: %s\n", path.c_str());
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = Paths();
  std::ofstream(s.archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  kpzzip::ZIP_File zip;
  if (zip.open(u"C:\\fuzz.zip", true) == kpzzip::kZipOk) {
    void* cursor = zip.enumBegin();
    std::size_t counted = 0;
    while (kpzzip::ZIP_FileEntry* entry = zip.enumGetNext(cursor)) {
      ++counted;
      // Bounded: an entry claims up to 4 GiB; memory extraction takes at most 1 MiB of it.
      std::vector<BYTE> buffer(std::min<DWORD>(entry->uncompressedSize, 1u << 20) + 1);
      entry->extract(buffer.data(), static_cast<DWORD>(buffer.size() - 1));
      (void)entry->isDirectoryEntry();
    }
    zip.enumCleanup(cursor);
    if (counted != zip.getCount()) std::abort();
    zip.extractAll(u"C:\\scratch\\out", nullptr, nullptr);
  }
  if (SomethingOutside(s)) std::abort();
  fs::remove_all(s.destination);
  fs::create_directories(s.destination);
  return 0;
}

// libqvsrv's zip archives: a tree of text and random data (QVSRV_ZIP_BENCH_MB megabytes, 16 by
// default; bench/qvsrv_zip_bench_run.sh sets 100) compressed at levels 1, 6 and 9 and extracted, in
// MB/s of input, against `zip -r` at the same level, `unzip` and Python's zipfile in the same run; and
// the end-record search behind a 65535-byte comment.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libqvsrv/zip/kpzzip.h"
#include "platform/files/file_api.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// One host root with the tree at C:\tree for the whole run.
struct Tree {
  winhost::testing::TempHostRoot root;
  std::string c;
  // Sum of the file sizes written by the constructor; SetRate takes it as the input of one
  // iteration.
  std::uint64_t bytes = 0;
  Tree() {
    c = root.path() + "/drives/c";
    const char* mb = std::getenv("QVSRV_ZIP_BENCH_MB");
    // The variable counts MiB, so 16 becomes 16777216 bytes and gives 16 files. It must be at
    // least 1: zero or non-numeric text yields 0 and no tree folder is made.
    const std::uint64_t total = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 16) << 20;
    // A fixed seed gives the same random bytes in every run.
    unsigned state = 2024;
    // Files of 1 MiB: half of them text, half random bytes.
    for (int i = 0; bytes < total; ++i) {
      const std::string folder = c + "/tree/d" + std::to_string(i / 16);
      fs::create_directories(folder);
      std::string data;
      data.reserve(1 << 20);
      if (i % 2 == 0) {
        for (int line = 0; data.size() < (1u << 20); ++line)
          data += "record " + std::to_string(line * 7919 % 100003) + " of the bench tree, file " +
                  std::to_string(i) + "\n";
        data.resize(1 << 20);
      } else {
        data.resize(1 << 20);
        for (char& ch : data) {
          state = state * 1103515245u + 12345u;
          // Bits 16 to 23 are used because the low bits of such a generator repeat after short
          // periods.
          ch = static_cast<char>(state >> 16);
        }
      }
      std::ofstream(folder + "/f" + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".bin"), std::ios::binary)
          << data;
      bytes += data.size();
    }
    fs::create_directories(c + "/Windows/Temp");
  }
};

Tree& TheTree() {
  // Built on the first call, which each benchmark makes ahead of its timed loop.
  static Tree tree;
  return tree;
}

// Walks the folder recursively and stops at the first non-zero code. For f0.txt in d0 the entry is
// named tree/d0/f0.txt and its source is C:\tree\d0\f0.txt.
int AddFolder(kpzzip::ZIP_File& zip, const fs::path& folder, const std::string& name, int level) {
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string child = name + "/" + item.path().filename().string();
    if (item.is_directory()) {
      if (int rc = AddFolder(zip, item.path(), child, level); rc != 0) return rc;
      continue;
    }
    // Widening byte by byte holds only for ASCII names, which the tree's are.
    std::u16string wide(child.begin(), child.end());
    kpzzip::ZIP_FileEntry* entry = zip.addEntry(wide.c_str());
    // Cutting off the host prefix requires the item to lie below the tree's drive folder.
    const std::string drive = "C:" + item.path().string().substr(TheTree().c.size());
    std::u16string path(drive.begin(), drive.end());
    for (char16_t& ch : path)
      if (ch == u'/') ch = u'\\';
    if (int rc = entry->compress(path.c_str(), level); rc != 0) return rc;
  }
  return 0;
}

void SetRate(benchmark::State& state) {
  // The rate counts uncompressed bytes for creation and extraction alike, so archive size does not
  // affect it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TheTree().bytes));
}

void BM_LibraryCreate(benchmark::State& state) {
  Tree& tree = TheTree();
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kpzzip::ZIP_File zip;
    if (AddFolder(zip, tree.c + "/tree", "tree", level) != 0 || zip.saveAs(u"C:\\lib.zip", false) != 0)
      state.SkipWithError("create failed");
  }
  SetRate(state);
}
BENCHMARK(BM_LibraryCreate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipCreate(benchmark::State& state) {
  Tree& tree = TheTree();
  // zip updates an archive that already exists, so the old one is deleted to make each iteration a
  // full creation. Shell and process start-up are part of the time.
  const std::string command = "cd " + tree.c + " && rm -f peer.zip && zip -q -r -" +
                              std::to_string(state.range(0)) + " peer.zip tree";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  SetRate(state);
}
// Wall time is needed here because the work happens in a child process.
BENCHMARK(BM_ZipCreate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryExtract(benchmark::State& state) {
  Tree& tree = TheTree();
  {
    // Untimed setup. BM_UnzipExtract and BM_PythonExtract read this same archive, so this
    // benchmark has to run before them.
    kpzzip::ZIP_File zip;
    AddFolder(zip, tree.c + "/tree", "tree", 6);
    zip.saveAs(u"C:\\extract.zip", false);
  }
  for (auto _ : state) {
    // Clearing the output is timed, as it is in the unzip and Python commands.
    fs::remove_all(tree.c + "/out");
    kpzzip::ZIP_File zip;
    if (zip.open(u"C:\\extract.zip", true) != 0 || zip.extractAll(u"C:\\out", nullptr, nullptr) != 0)
      state.SkipWithError("extract failed");
  }
  SetRate(state);
}
BENCHMARK(BM_LibraryExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipExtract(benchmark::State& state) {
  Tree& tree = TheTree();
  // Without the removal, unzip would ask before overwriting files from the previous iteration.
  const std::string command = "cd " + tree.c + " && rm -rf uout && unzip -q extract.zip -d uout";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  SetRate(state);
}
BENCHMARK(BM_UnzipExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonExtract(benchmark::State& state) {
  Tree& tree = TheTree();
  const std::string command = "cd " + tree.c +
                              " && rm -rf pout && python3 -c \"import zipfile; zipfile.ZipFile('extract.zip')"
                              ".extractall('pout')\"";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("python failed");
  SetRate(state);
}
BENCHMARK(BM_PythonExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndRecordBehindLongComment(benchmark::State& state) {
  // Called for the host root behind the C: paths; the tree itself is not used.
  TheTree();
  {
    kpzzip::ZIP_File zip;
    zip.addEntry(u"a.txt")->compress("abc", 3, 6);
    // 65535 is the most the format's 16-bit comment length can express. With the 22-byte end
    // record in front, the signature lies 65557 bytes before the end of the file, the farthest a
    // search has to reach.
    const std::string comment(65535, 'c');
    zip.setComment(comment.c_str());
    zip.saveAs(u"C:\\comment.zip", false);
  }
  for (auto _ : state) {
    kpzzip::ZIP_File zip;
    if (zip.open(u"C:\\comment.zip", true) != 0) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_EndRecordBehindLongComment)->Unit(benchmark::kMicrosecond);

}  // namespace

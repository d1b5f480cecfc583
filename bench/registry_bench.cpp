// The registry: rewriting one table key of the MIB store (RegDeleteTree, then 1,000 REG_BINARY values
// of 600 bytes, each its own committed call), reading it back whole with RegKey::GetAllValues, and
// enumerating sub-keys with their last-write times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/base/host.h"
#include "platform/registry/sqlite.h"
#include "platform/testing/host_root.h"

namespace {

constexpr int kRows = 1000;
constexpr DWORD kRowSize = 600;
constexpr char16_t kTable[] = u"HKLM:SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\TornelBench\\Table";

// A fresh host with an empty machine description.
struct Host {
  Host() {
    std::string machine = root.path() + "/machine";
    std::filesystem::create_directories(machine);
    std::ofstream(machine + "/machine.json") << "{}";
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }
  winhost::testing::TempHostRoot root;
};

std::u16string RowName(int row) {
  char16_t name[16] = u"Row";
  const char16_t* hex = u"0123456789ABCDEF";
  name[3] = hex[(row >> 8) & 0xF];
  name[4] = hex[(row >> 4) & 0xF];
  name[5] = hex[row & 0xF];
  return name;
}

void Rewrite(std::vector<BYTE>& row) {
  RegKey::DeleteTree(kTable);
  RegKey table(kTable);
  for (int i = 0; i < kRows; ++i) {
    row[0] = static_cast<BYTE>(i);
    table.SetValue(RowName(i), row.data(), kRowSize);
  }
}

void BM_RewriteTable(benchmark::State& state) {
  Host host;
  std::vector<BYTE> row(kRowSize, 0x5A);
  for (auto _ : state)
    Rewrite(row);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RewriteTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadTableWithGetAllValues(benchmark::State& state) {
  Host host;
  std::vector<BYTE> row(kRowSize, 0x5A);
  Rewrite(row);
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    RegKey table(kTable);
    DWORD size = 0, record = 0, count = 0;
    LSTATUS status = table.GetAllValues(nullptr, size, record, count);
    if (status == ERROR_MORE_DATA) {
      buffer.resize(size);
      status = table.GetAllValues(buffer.data(), size, record, count);
    }
    if (status != ERROR_SUCCESS || count != kRows) state.SkipWithError("GetAllValues failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kRows * kRowSize);
}
BENCHMARK(BM_ReadTableWithGetAllValues)->Unit(benchmark::kMillisecond);

// One RegSetValueEx on its own: the cost of a committed call.
void BM_SetOneValue(benchmark::State& state) {
  Host host;
  std::vector<BYTE> row(kRowSize, 0x5A);
  RegKey table(kTable);
  int i = 0;
  for (auto _ : state)
    table.SetValue(RowName(i++ % kRows), row.data(), kRowSize);
}
BENCHMARK(BM_SetOneValue)->Unit(benchmark::kMicrosecond);

// Enumerating the sub-keys of a key with their last-write times (RegEnumKeyEx), as a collector walks a
// key of 100 sub-keys of 10 values each: a sub-key's last write is the latest of its values' writes.
void BM_EnumerateSubKeys(benchmark::State& state) {
  Host host;
  constexpr char16_t kParent[] = u"HKLM:SYSTEM\\CurrentControlSet\\Services\\TornelBench";
  for (int k = 0; k < 100; ++k) {
    RegKey child(std::u16string(kParent) + u"\\" + RowName(k));
    for (int v = 0; v < 10; ++v)
      child.SetValue(RowName(v), DWORD(v));
  }
  for (auto _ : state) {
    RegKeyEnum keys(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TornelBench", KEY_READ);
    std::u16string name;
    int count = 0;
    while (keys.GetNext(name)) {
      benchmark::DoNotOptimize(keys.GetLastWriteTime());
      ++count;
    }
    if (count != 100) state.SkipWithError("enumeration failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_EnumerateSubKeys)->Unit(benchmark::kMicrosecond);

// What a process with pending change notifications pays per poll for changes by other processes:
// one PRAGMA data_version on the watcher's own connection (the watcher polls every 5 ms).
void BM_PollForOtherWriters(benchmark::State& state) {
  Host host;
  RegKey(kTable).SetValue(u"Row", DWORD{1});
  winhost::registry::Database db(winhost::HostPath("registry.db"));
  for (auto _ : state) {
    winhost::registry::Statement& version = db.Prepare("PRAGMA data_version");
    benchmark::DoNotOptimize(version.Step() ? version.ColumnInt(0) : 0);
    version.Reset();
  }
}
BENCHMARK(BM_PollForOtherWriters)->Unit(benchmark::kMicrosecond);

}  // namespace

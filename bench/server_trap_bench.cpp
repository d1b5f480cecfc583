// The server agent's trap path: decoding one record (6026 with no own varbinds, 6048 with nine, and a
// refusal at the last varbind), and one poll over a store of 512 records of which 64 decode, against a
// bare enumeration of the same store and the deletion of the 64 decoded records.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agents/bexley/server_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "bench/draining_service.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/trap_fixture.h"

namespace {

using namespace trap_fixture;

// The server agent's pipeline without the forwarder: nothing leaves the process.
const TrapPipelineDescription& Pipeline() {
  static const TrapPipelineDescription pipeline = [] {
    TrapPipelineDescription p = kBexleyTrapPipeline;
    p.forwarder_path = nullptr;
    return p;
  }();
  return pipeline;
}

const char k6048[] =
    "i:6.2.9.3.1.1.1.1 i:6.2.9.3.1.2.1.1 i:6.2.9.3.1.5.1.1 s:6.2.9.3.1.10.1.1 s:6.2.9.3.1.11.1.1 "
    "s:6.2.9.3.1.12.1.1 s:6.2.9.3.1.14.1.1 s:6.2.9.3.1.16.1.1 s:2.2.4.17.0";
// 6048 whose last varbind is an INTEGER: refused after the whole walk.
const char k6048Refused[] =
    "i:6.2.9.3.1.1.1.1 i:6.2.9.3.1.2.1.1 i:6.2.9.3.1.5.1.1 s:6.2.9.3.1.10.1.1 s:6.2.9.3.1.11.1.1 "
    "s:6.2.9.3.1.12.1.1 s:6.2.9.3.1.14.1.1 s:6.2.9.3.1.16.1.1 i:2.2.4.17.0";

std::vector<BYTE> Polled(const std::vector<BYTE>& record) {
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::copy(record.begin(), record.end(), buffer.begin());
  return buffer;
}

void Decode(benchmark::State& state, DWORD trap_number, const char* varbinds, LONG expected) {
  UseTrapPipelineWithoutThread(Pipeline());
  const std::vector<BYTE> buffer = Polled(LayoutRecord(trap_number, varbinds));
  for (auto _ : state) {
    FindKnownTrap(trap_number);
    TrapQueueEntry trap{};
    const LONG result = DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &trap);
    if (result != expected) state.SkipWithError("unexpected decoder result");
    if (result == 0) FreeTrapQueueEntry(trap);
  }
}
void BM_Decode6026(benchmark::State& state) {
  Decode(state, 6026, "", 0);
}
void BM_Decode6048(benchmark::State& state) {
  Decode(state, 6048, k6048, 0);
}
void BM_DecodeRefusedAtLastVarBind(benchmark::State& state) {
  Decode(state, 6048, k6048Refused, 1);
}
BENCHMARK(BM_Decode6026)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode6048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRefusedAtLastVarBind)->Unit(benchmark::kMicrosecond);

// The 64 decodable records: one of each decoded number (the 6048 layout's family stands for every
// number, the others carry the varbinds of their own layout).
std::vector<std::vector<BYTE>> Decodable() {
  std::vector<std::vector<BYTE>> records;
  for (const ServerTrapLayout& layout : ServerTrapLayouts()) {
    if (layout.writer_form) continue;
    std::vector<VarBind> varbinds = {SysName("server-host"), TrapHost(1)};
    for (BYTE i = 0; i < layout.varbind_count; ++i) {
      const ServerVarBindPattern& p = layout.varbinds[i];
      VarBind v;
      v.type = p.type;
      v.arcs = {1, 3, 6, 1, 4};  // prefix 4, then the compared 1, N, ...
      v.arcs.insert(v.arcs.end(), p.compared.begin(), p.compared.begin() + p.compared_count);
      v.index.assign(p.skipped, 1);
      v.number = i;
      v.text = "value";
      varbinds.push_back(v);
    }
    for (BYTE n = 0; n < layout.number_count; ++n)
      records.push_back(Record(layout.numbers[n], varbinds));
  }
  return records;
}

// 448 records of numbers the agent does not know or does not decode, then the 64.
void StoreMixed(const std::vector<std::vector<BYTE>>& decodable) {
  const std::vector<BYTE> others[] = {LayoutRecord(18011, ""), LayoutRecord(3033, ""),
                                      LayoutRecord(22001, ""), LayoutRecord(1005, "")};
  for (int i = 0; i < 448; ++i)
    Store(others[i % 4]);
  for (const std::vector<BYTE>& record : decodable)
    Store(record);
}

// One poll over the 512 records, the 64 decoded traps taken by a service thread and their records
// deleted; the 64 are stored again between iterations (not timed).
void BM_PollOver512With64Decodable(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  winhost::clock::UseManualClock();  // the poll thread's own minute never passes: the bench polls
  {
    DrainingService service(Pipeline(), 120);
    if (!service.started()) state.SkipWithError("the pipeline did not start");
    service.WaitForFirstPass();
    const std::vector<std::vector<BYTE>> decodable = Decodable();
    StoreMixed(decodable);
    for (auto _ : state) {
      PollTrapStore();
      const TrapPassCounts counts = LastTrapPassCounts();
      if (counts.decoded != 64 || counts.others + counts.refused != 448) {
        state.SkipWithError("unexpected pass");
        break;
      }
      state.PauseTiming();
      for (const std::vector<BYTE>& record : decodable)
        Store(record);
      state.ResumeTiming();
    }
    state.counters["traps"] = static_cast<double>(service.taken());
  }
  winhost::clock::UseRealClock();
}
BENCHMARK(BM_PollOver512With64Decodable)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 512 values enumerated bare, as the poll reads them. Between iterations (not timed) the 64
// are deleted and stored again, as around a poll, so the store is read in the same state.
void BM_EnumerateSameStoreBare(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  const std::vector<std::vector<BYTE>> decodable = Decodable();
  StoreMixed({});
  std::vector<std::u16string> names;
  for (const std::vector<BYTE>& record : decodable)
    names.push_back(Store(record));
  std::vector<WCHAR> name(kTrapValueNameRoom);
  std::vector<BYTE> data(kTrapDataRoom);
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key);
    DWORD count = 0;
    for (DWORD index = 0;; ++index) {
      DWORD name_length = kTrapValueNameRoom;
      DWORD size = kTrapDataRoom;
      std::fill(data.begin(), data.end(), BYTE{0});
      if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size) !=
          ERROR_SUCCESS)
        break;
      ++count;
    }
    if (count != 512) state.SkipWithError("not 512 values");
    state.PauseTiming();
    for (const std::u16string& stored : names)
      RegDeleteValueW(key, stored.c_str());
    RegCloseKey(key);
    names.clear();
    for (const std::vector<BYTE>& record : decodable)
      names.push_back(Store(record));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnumerateSameStoreBare)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a poll adds to the enumeration for its 64 decoded records: deleting them by name from the same
// store, as the pipeline does after the hand-over (the 64 stored again between iterations, not timed).
void BM_Delete64DecodedRecords(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  const std::vector<std::vector<BYTE>> decodable = Decodable();
  const std::vector<BYTE> other = LayoutRecord(18011, "");
  for (int i = 0; i < 448; ++i)
    Store(other);
  std::vector<std::u16string> names;
  for (const std::vector<BYTE>& record : decodable)
    names.push_back(Store(record));
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key);
    for (const std::u16string& name : names)
      RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    state.PauseTiming();
    names.clear();
    for (const std::vector<BYTE>& record : decodable)
      names.push_back(Store(record));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Delete64DecodedRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

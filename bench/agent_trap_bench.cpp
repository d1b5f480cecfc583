// The storage agent's trap path: decoding one record against reading it from the store, one poll over a
// store of other agents' records against enumerating the same values bare, and one poll over records
// it decodes (handed to a draining fake service, then deleted) against one over records it leaves.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "bench/draining_service.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/crypt/crypt.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/trap_fixture.h"

namespace {

using namespace trap_fixture;

const TrapPipelineDescription& Pipeline() {
  static const TrapPipelineDescription pipeline = [] {
    TrapPipelineDescription p = kDrumlinTrapPipeline;
    p.forwarder_path = nullptr;
    return p;
  }();
  return pipeline;
}

// A trap-3046 record: every physical-drive column of the list, names with two index arcs; its true
// size, numbered `trap_number`.
std::vector<BYTE> Unpadded3046(DWORD trap_number) {
  std::vector<VarBind> v = {SysName("storage-host"), TrapHost(1),
                            TornelText({3, 2, 2, 1, 1, 20}, {0}, "Slot 0")};
  for (DWORD column : {1u, 2u})
    v.push_back(TornelInteger({3, 2, 5, 1, 1, column}, {0, 4}, column));
  v.push_back(TornelText({3, 2, 5, 1, 1, 64}, {0, 4}, "serial-0004"));
  v.push_back(TornelInteger({3, 2, 5, 1, 1, 60}, {0, 4}, 3));
  v.push_back(TornelText({3, 2, 5, 1, 1, 3}, {0, 4}, "VENDOR MODEL"));
  v.push_back(TornelText({3, 2, 5, 1, 1, 4}, {0, 4}, "HPD7"));
  v.push_back(TornelText({3, 2, 5, 1, 1, 51}, {0, 4}, "1I:1:4"));
  for (DWORD column : {55u, 6u, 50u})
    v.push_back(TornelInteger({3, 2, 5, 1, 1, column}, {0, 4}, column));
  std::vector<BYTE> record = Record(3046, v);
  for (int i = 0; i < 4; ++i)
    record[kTrapRecordTrapNumber + i] = static_cast<BYTE>(trap_number >> (8 * i));
  return record;
}

// The same in the poll's zeroed 4096-byte buffer.
std::vector<BYTE> Record3046(DWORD trap_number = 3046) {
  const std::vector<BYTE> record = Unpadded3046(trap_number);
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::copy(record.begin(), record.end(), buffer.begin());
  return buffer;
}

void Decode(benchmark::State& state, DWORD trap_number, LONG expected) {
  UseTrapPipelineWithoutThread(Pipeline());
  const std::vector<BYTE> buffer = Record3046(trap_number);
  for (auto _ : state) {
    FindKnownTrap(trap_number);
    TrapQueueEntry trap{};
    const LONG result = DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &trap);
    if (result != expected) state.SkipWithError("unexpected decoder result");
    if (result == 0) FreeTrapQueueEntry(trap);
  }
}
void BM_DecodeValid3046(benchmark::State& state) {
  Decode(state, 3046, 0);
}
// 3049 read from a 3046 record: refused at its last varbind, after the whole walk.
void BM_DecodeRefusedAtLastVarBind(benchmark::State& state) {
  Decode(state, 3049, 1);
}
BENCHMARK(BM_DecodeValid3046)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRefusedAtLastVarBind)->Unit(benchmark::kMicrosecond);

// A valid SAS-drive (5022) and storage-box (8032) record in the poll's zeroed buffer.
std::vector<BYTE> Padded(const std::vector<BYTE>& record) {
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::copy(record.begin(), record.end(), buffer.begin());
  return buffer;
}
const char k5022[] =
    "s:5.5.1.1.1.2.1 s:5.5.2.1.1.3.1.4 i:5.5.2.1.1.1.1.4 i:5.5.2.1.1.2.1.4 i:5.5.2.1.1.5.1.4 "
    "i:5.5.2.1.1.16.1.4 s:5.5.2.1.1.4.1.4 s:5.5.2.1.1.7.1.4 s:5.5.2.1.1.10.1.4 s:5.5.2.1.1.17.1.4";
const char k8032[] =
    "s:8.2.1.1.18.1.2 i:8.2.1.1.1.1.2 i:8.2.1.1.2.1.2 s:8.2.1.1.6.1.2 s:8.2.1.1.4.1.2 s:8.2.1.1.17.1.2 "
    "i:8.2.1.1.28.1.2 s:8.2.1.1.23.1.2 s:8.2.1.1.25.1.2 s:8.2.1.1.26.1.2";
void DecodeLayout(benchmark::State& state, DWORD trap_number, const char* layout) {
  UseTrapPipelineWithoutThread(Pipeline());
  const std::vector<BYTE> buffer = Padded(LayoutRecord(trap_number, layout));
  for (auto _ : state) {
    FindKnownTrap(trap_number);
    TrapQueueEntry trap{};
    if (DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &trap) != 0) {
      state.SkipWithError("the record was refused");
      return;
    }
    FreeTrapQueueEntry(trap);
  }
}
void BM_DecodeValid5022(benchmark::State& state) {
  DecodeLayout(state, 5022, k5022);
}
void BM_DecodeValid8032(benchmark::State& state) {
  DecodeLayout(state, 8032, k8032);
}
BENCHMARK(BM_DecodeValid5022)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeValid8032)->Unit(benchmark::kMicrosecond);

// One value of 4060 bytes read from the store, as the poll reads each record.
void BM_EnumerateOneRecord(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  Store(Record(3046, {SysName("h"), TrapHost(1)}));
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key);
  std::vector<WCHAR> name(kTrapValueNameRoom);
  std::vector<BYTE> data(kTrapDataRoom);
  for (auto _ : state) {
    DWORD name_length = kTrapValueNameRoom;
    DWORD size = kTrapDataRoom;
    if (RegEnumValueW(key, 0, name.data(), &name_length, nullptr, nullptr, data.data(), &size) !=
        ERROR_SUCCESS)
      state.SkipWithError("no value");
  }
  RegCloseKey(key);
}
BENCHMARK(BM_EnumerateOneRecord)->Unit(benchmark::kMicrosecond);

void StoreUnknown(int count) {
  const std::vector<BYTE> record = Record(18011, {SysName("h"), TrapHost(1)});
  for (int i = 0; i < count; ++i)
    Store(record);
}

// A poll over 512 records of another agent: read, looked up, left.
void BM_PollOverUnknownRecords(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  UseTrapPipelineWithoutThread(Pipeline());
  StoreUnknown(512);
  for (auto _ : state) {
    PollTrapStore();
    if (LastTrapPassCounts().others != 512) state.SkipWithError("not every record was read");
  }
}
BENCHMARK(BM_PollOverUnknownRecords)->Unit(benchmark::kMillisecond);

// The same 512 values enumerated bare.
void BM_EnumerateRecordsBare(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  StoreUnknown(512);
  std::vector<WCHAR> name(kTrapValueNameRoom);
  std::vector<BYTE> data(kTrapDataRoom);
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key);
    for (DWORD index = 0;; ++index) {
      DWORD name_length = kTrapValueNameRoom;
      DWORD size = kTrapDataRoom;
      std::fill(data.begin(), data.end(), BYTE{0});
      if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size) !=
          ERROR_SUCCESS)
        break;
    }
    RegCloseKey(key);
  }
}
BENCHMARK(BM_EnumerateRecordsBare)->Unit(benchmark::kMillisecond);

// A poll over 512 decodable 3046 records: read, decoded, queued, handed to the fake service, forwarded
// nowhere, and deleted once drained. The store is filled again outside the timing.
void BM_PollOverDecodableRecords(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  DrainingService service(Pipeline(), 120);
  if (!service.started()) {
    state.SkipWithError("the pipeline did not start");
    return;
  }
  const std::vector<BYTE> record = Unpadded3046(3046);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 512; ++i)
      Store(record);
    state.ResumeTiming();
    PollTrapStore();
    if (LastTrapPassCounts().decoded != 512) state.SkipWithError("not every record was decoded");
  }
}
BENCHMARK(BM_PollOverDecodableRecords)->Unit(benchmark::kMillisecond);

// 64 decodable records per poll with dial-out on and the line up (the stand-in library, settings in
// the key; the first pass dials outside the timing) against dial-out off.
void PollSixtyFour(benchmark::State& state, bool dial_out) {
  winhost::testing::TempHostRoot root;
  static const DialOutNames names = {"hBenchRasConn",
                                     u"SYSTEM\\CurrentControlSet\\Services\\BenchDial\\Parameters", nullptr};
  TrapPipelineDescription pipeline = Pipeline();
  pipeline.dial_out = dial_out ? &names : nullptr;
  if (dial_out) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\BenchDial\\Parameters", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const DWORD one = 1;
    const DWORD zero = 0;
    RegSetValueExA(key, "AsyncActive1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExA(key, "Retry", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    for (const char* name : {"PhoneNumber", "Username", "Domain"})
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("5550100"), 8);
    const char clear[] = "secret";
    DATA_BLOB in{6, reinterpret_cast<BYTE*>(const_cast<char*>(clear))};
    DATA_BLOB out{};
    CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
    RegSetValueExA(key, "Password", 0, REG_BINARY, out.pbData, out.cbData);
    LocalFree(out.pbData);
    RegCloseKey(key);
  }
  if (dial_out) {
    // The first pass's start delay and dial, outside the pipeline and the timing.
    winhost::clock::UseScaledClock(1000);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DialOutOnTrap(names, stop);
    CloseHandle(stop);
    winhost::clock::UseScaledClock(1);
    if (!std::ifstream(winhost::HostPath("rasapi/calls.jsonl"))) {
      state.SkipWithError("dial-out did not dial");
      return;
    }
  }
  static TrapPipelineDescription kept;
  kept = pipeline;
  DrainingService service(kept, 120);
  if (!service.started()) {
    state.SkipWithError("the pipeline did not start");
    return;
  }
  const std::vector<BYTE> record = Unpadded3046(3046);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 64; ++i)
      Store(record);
    state.ResumeTiming();
    PollTrapStore();
    if (LastTrapPassCounts().decoded != 64) state.SkipWithError("not every record was decoded");
  }
}
void BM_PollSixtyFourDialOutOff(benchmark::State& state) {
  PollSixtyFour(state, false);
}
void BM_PollSixtyFourDialOutLineUp(benchmark::State& state) {
  PollSixtyFour(state, true);
}
BENCHMARK(BM_PollSixtyFourDialOutOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollSixtyFourDialOutLineUp)->Unit(benchmark::kMillisecond);

// The same 512 records of the same size under a number the agent does not know: read, looked up, left.
void BM_PollOverUnknownRecordsOfTheSameSize(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  UseTrapPipelineWithoutThread(Pipeline());
  const std::vector<BYTE> record = Unpadded3046(18011);
  for (int i = 0; i < 512; ++i)
    Store(record);
  for (auto _ : state) {
    PollTrapStore();
    if (LastTrapPassCounts().others != 512) state.SkipWithError("not every record was read");
  }
}
BENCHMARK(BM_PollOverUnknownRecordsOfTheSameSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

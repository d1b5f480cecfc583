// Events, mutexes and locks: the cost of an uncontended operation and of a wake-up round trip
// between two threads and between two processes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

// Times Win32-style signal and lock calls under the benchmark loop. The first four benchmarks stay
// on one thread and no wait in them blocks, so they show the bare cost of a call pair. The last
// two bounce a wake-up off a partner through two events, and the partner gets the iteration count
// up front, so both sides have to agree on the number of rounds.
extern char** environ;

namespace {

void BM_EventSetWait(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  // Auto-reset and initially unsignalled: each wait consumes the one signal set just before it, so
  // every iteration starts from the same state. Argument 1 takes the named event, 0 the unnamed
  // one.
  HANDLE event = state.range(0) != 0 ? CreateEventW(nullptr, FALSE, FALSE, u"Global\\BenchSetWait")
                                     : CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(event);
    benchmark::DoNotOptimize(WaitForSingleObject(event, INFINITE));
  }
  CloseHandle(event);
}
BENCHMARK(BM_EventSetWait)->ArgName("named")->Arg(0)->Arg(1);

void BM_MutexAcquireRelease(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(WaitForSingleObject(mutex, INFINITE));
    // A mutex is recursive for its owner, so without this release the later waits would time
    // nested acquires by the same thread.
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
}
BENCHMARK(BM_MutexAcquireRelease);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (auto _ : state) {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
  }
  DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_SrwLockExclusive(benchmark::State& state) {
  SRWLOCK lock = SRWLOCK_INIT;
  for (auto _ : state) {
    AcquireSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&lock);
  }
}
BENCHMARK(BM_SrwLockExclusive);

// One iteration: set "ping", the other thread wakes and sets "pong", this thread wakes.
void BM_PingPongThreads(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The range loop below runs exactly this many times, so the other thread leaves its loop after
  // the last pong and the join returns.
  const auto iterations = state.max_iterations;
  std::thread other([&] {
    for (benchmark::IterationCount i = 0; i < iterations; ++i) {
      WaitForSingleObject(ping, INFINITE);
      SetEvent(pong);
    }
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  other.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
// Wall time, because this thread sleeps during part of each round trip and its CPU time would
// leave that out.
BENCHMARK(BM_PingPongThreads)->UseRealTime();

// The same between two processes, over named events (the other process is the test helper).
void BM_PingPongProcesses(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"Global\\BenchPing");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"Global\\BenchPong");
  std::string path = winhost::testing::TestBinaryPath("named_objects_helper");
  std::string command = "ping-pong";
  std::string ping_name = "Global\\BenchPing";
  std::string pong_name = "Global\\BenchPong";
  std::string count = std::to_string(state.max_iterations);
  char* argv[] = {path.data(), command.data(), ping_name.data(), pong_name.data(), count.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("can't start named_objects_helper");
    return;
  }
  bool answered = true;
  for (auto _ : state) {
    SetEvent(ping);
    // The wait is bounded to 60 seconds, so a helper that has died ends the benchmark with an
    // error instead of hanging it.
    if (WaitForSingleObject(pong, 60000) != WAIT_OBJECT_0) {
      state.SkipWithError("the helper stopped answering");
      answered = false;
      break;
    }
  }
  // A silent helper may still be running, and the waitpid below would then block; killing it first
  // lets it be reaped.
  if (!answered) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_PingPongProcesses)->UseRealTime();

}  // namespace

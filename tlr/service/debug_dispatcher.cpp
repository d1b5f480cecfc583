// The debug runner: each service's main on a console thread, Ctrl+C (and SIGTERM) as the STOP control.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/console/console.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tlr/service/service_framework.h"

namespace {

// A slot is in use while `thread` is non-null. `record` stays null until that thread registers its
// control handler.
struct DebugSlot {
  HANDLE thread;
  DWORD thread_id;
  DWORD argc;
  LPWSTR* argv;
  LPSERVICE_MAIN_FUNCTIONW service_main;
  SERVICE_RECORD* record;
};

// The runner waits for all live threads in one WaitForMultipleObjects call, which takes at most 64
// handles.
constexpr std::size_t kDebugSlots = 64;

std::array<DebugSlot, kDebugSlots> g_slots;
SRWLOCK g_slots_lock = SRWLOCK_INIT;  // the slots are shared with the console handler's thread
std::atomic<HANDLE> g_runner_event{nullptr};

DWORD DebugServiceThread(LPVOID parameter) {
  const DebugSlot* slot = static_cast<const DebugSlot*>(parameter);
  slot->service_main(slot->argc, slot->argv);
  return 0;
}

BOOL DebugConsoleCtrlHandler(DWORD ctrl_type) {
  // The records are copied under the shared lock and the handlers run after its release, so a slow
  // handler doesn't block a registering service or the runner, which both need the lock
  // exclusively.
  std::array<SERVICE_RECORD*, kDebugSlots> records{};
  AcquireSRWLockShared(&g_slots_lock);
  for (std::size_t i = 0; i < kDebugSlots; ++i) {
    if (g_slots[i].thread != nullptr) records[i] = g_slots[i].record;
  }
  ReleaseSRWLockShared(&g_slots_lock);
  for (SERVICE_RECORD* record : records) {
    if (record != nullptr) ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, record);
  }
  if (HANDLE runner_event = g_runner_event.load(); runner_event != nullptr) SetEvent(runner_event);
  // TRUE marks Ctrl+C as handled; otherwise the default handler would end the process before the
  // services had stopped.
  return TRUE;
}

// SIGTERM (kill, a process manager) stops a console run as Ctrl+C does: the orderly stop of every
// service. The signal handler only writes a byte; the watch's thread runs the console handler.
constexpr char kTerminate = 'T';
constexpr char kQuit = 'Q';
std::atomic<int> g_terminate_fd{-1};

void OnSigterm(int) {
  // The write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  if (const int fd = g_terminate_fd.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &kTerminate, 1);
  }
  errno = saved;
}

// A self-pipe: taking locks or running service code isn't allowed in a signal handler, so a thread
// blocked in read does that work instead.
class TerminationWatch {
 public:
  TerminationWatch() {
    // Without a pipe no thread starts and SIGTERM keeps its previous action; the destructor
    // recognises this by the unjoinable thread.
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] {
      char byte = 0;
      for (;;) {
        const ssize_t got = ::read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kQuit) return;
        // The loop then reads on, so a second SIGTERM repeats the stop request.
        DebugConsoleCtrlHandler(CTRL_CLOSE_EVENT);
      }
    });
    // The descriptor is published before the handler is installed, so the first signal already
    // finds the pipe.
    g_terminate_fd.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = OnSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous_);
  }
  ~TerminationWatch() {
    if (!thread_.joinable()) return;
    ::sigaction(SIGTERM, &previous_, nullptr);
    // New signals are cut off before the quit byte is sent, and the join comes before the pipe is
    // closed, so the thread never reads a closed descriptor.
    g_terminate_fd.store(-1);
    [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &kQuit, 1);
    thread_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
  struct sigaction previous_ {};
};

}  // namespace

// Makes one thread per table entry, up to the entry with a null name, and returns after the last
// thread has ended. False means that the event or one of the threads couldn't be created.
bool StartDebugServiceCtrlDispatcher(DWORD argc, LPWSTR* argv, const SERVICE_TABLE_ENTRYW* table) {
  AcquireSRWLockExclusive(&g_slots_lock);
  g_slots = {};
  ReleaseSRWLockExclusive(&g_slots_lock);
  HANDLE runner_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (runner_event == nullptr) return false;
  g_runner_event.store(runner_event);
  SetConsoleCtrlHandler(DebugConsoleCtrlHandler, TRUE);
  // Optional, so that the watch can be ended by hand at the right point of the shutdown below.
  std::optional<TerminationWatch> termination;
  termination.emplace();

  std::size_t used = 0;
  bool created_all = true;
  for (const SERVICE_TABLE_ENTRYW* entry = table; entry->lpServiceName != nullptr && used < kDebugSlots;
       ++entry, ++used) {
    DebugSlot& slot = g_slots[used];
    slot.argc = argc;
    slot.argv = argv;
    slot.service_main = entry->lpServiceProc;
    DWORD id = 0;
    // Created suspended because RegisterDebugServiceCtrlHandler finds the slot by thread id: a
    // service running before its id is stored would not be found.
    HANDLE thread = CreateThread(nullptr, 0, DebugServiceThread, &slot, CREATE_SUSPENDED, &id);
    if (thread == nullptr) {
      created_all = false;
      break;
    }
    AcquireSRWLockExclusive(&g_slots_lock);
    slot.thread = thread;
    slot.thread_id = id;
    ReleaseSRWLockExclusive(&g_slots_lock);
  }
  if (!created_all) {
    // Threads made so far never ran: let them run their services to the end rather than leak them
    // suspended, with every service told to stop at once.
    for (std::size_t i = 0; i < used; ++i)
      ResumeThread(g_slots[i].thread);
    DebugConsoleCtrlHandler(CTRL_C_EVENT);
  } else {
    for (std::size_t i = 0; i < used; ++i)
      ResumeThread(g_slots[i].thread);
  }

  for (;;) {
    HANDLE handles[kDebugSlots];
    // Maps a position in the packed handle array back to its slot: with slots 0 and 2 live, owners
    // is {0, 2}, and a wait result of 1 means slot 2.
    std::size_t owners[kDebugSlots];
    DWORD count = 0;
    AcquireSRWLockShared(&g_slots_lock);
    for (std::size_t i = 0; i < kDebugSlots; ++i) {
      if (g_slots[i].thread != nullptr) {
        handles[count] = g_slots[i].thread;
        owners[count] = i;
        ++count;
      }
    }
    ReleaseSRWLockShared(&g_slots_lock);
    if (count == 0) break;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (result >= WAIT_OBJECT_0 + count) continue;
    DebugSlot& done = g_slots[owners[result - WAIT_OBJECT_0]];
    AcquireSRWLockExclusive(&g_slots_lock);
    // The slot is emptied under the lock before the handle is closed, so no other thread can see a
    // closed handle in it.
    HANDLE finished = done.thread;
    done.thread = nullptr;
    done.thread_id = 0;
    done.record = nullptr;
    ReleaseSRWLockExclusive(&g_slots_lock);
    CloseHandle(finished);
  }

  // The watch goes first: its thread runs the console handler, which uses the event closed last.
  termination.reset();
  SetConsoleCtrlHandler(DebugConsoleCtrlHandler, FALSE);
  CloseHandle(g_runner_event.exchange(nullptr));
  return created_all;
}

// Must be called on the service's own main thread, since the slot is matched by the current thread
// id. A repeated call replaces the record; a thread without a slot gets false.
bool RegisterDebugServiceCtrlHandler(SERVICE_RECORD* record) {
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_slots_lock);
  bool bound = false;
  for (DebugSlot& slot : g_slots) {
    if (slot.thread != nullptr && slot.thread_id == self) {
      slot.record = record;
      bound = true;
      break;
    }
  }
  ReleaseSRWLockExclusive(&g_slots_lock);
  return bound;
}

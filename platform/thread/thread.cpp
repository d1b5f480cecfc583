// CreateThread and the calls on threads; Sleep.
#include "platform/thread/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/sync/current_thread.h"
#include "platform/thread/thread_object.h"

namespace winhost::thread {
namespace {

// What CreateThread() hands to ThreadMain() through the single pointer that pthread_create passes
// on. One side owns it at a time: the creator until the thread exists, then the new thread.
struct StartInfo {
  std::shared_ptr<ThreadObject> object;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

// The order of steps matters. The id is published before the suspend wait, because CreateThread()
// waits for it before returning the handle that ResumeThread() needs; the other way round, a
// suspended start would deadlock. The exit code is stored before the thread's end is signalled, so
// whoever waits on the handle then reads the final code.
void* ThreadMain(void* argument) {
  std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(argument));
  std::shared_ptr<ThreadObject> object = std::move(info->object);
  object->SetTid(sync::CurrentTid());
  sync::SetCurrentThreadWaitable(object);
  object->WaitWhileSuspended();
  const LPTHREAD_START_ROUTINE start = info->start;
  const LPVOID parameter = info->parameter;
  // Freed here rather than at the end, as the start routine may run for very long.
  info.reset();
  object->SetExitCode(start(parameter));
  object.reset();
  // The owned mutexes become abandoned, then the handle is signalled.
  sync::EndCurrentThread();
  return nullptr;
}

// The kernel keeps a thread name of up to 15 bytes.
constexpr std::size_t kThreadNameBytes = 15;

// The first kThreadNameBytes bytes of `text`, never splitting a UTF-8 sequence.
std::string KernelThreadName(std::string text) {
  if (text.size() <= kThreadNameBytes) return text;
  std::size_t end = kThreadNameBytes;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a lead byte. With 14
  // ASCII letters and a two-byte character, byte 15 is a continuation, so end drops to 14 and the
  // whole character goes. Reading text[end] is in range because the text is longer than 15 bytes
  // here.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u)
    --end;
  text.resize(end);
  return text;
}

// Names another thread of this process through its comm file; false when the thread is gone.
bool WriteThreadName(DWORD tid, const std::string& name) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, name.data(), name.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  // A partial write counts as a failure too.
  return written == static_cast<ssize_t>(name.size());
}

// Owns the attribute object so that each early return in CreateThread() releases it; it is
// destroyed only if its initialisation succeeded.
class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  bool ok_;
};

}  // namespace
}  // namespace winhost::thread

using winhost::thread::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  winhost::thread::ThreadAttributes thread_attributes;
  if (!thread_attributes.ok()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Nobody joins these threads: their end is seen through the handle, and a detached thread's
  // resources are freed without a join.
  pthread_attr_setdetachstate(thread_attributes.get(), PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    // This bound also keeps the rounding below from wrapping around.
    if (stack_size > (SIZE_T{1} << 40)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    SIZE_T size = stack_size < minimum ? minimum : stack_size;
    // Rounds up to whole pages: with 4096-byte pages, 70000 becomes 18 pages, 73728 bytes.
    // Requests below the minimum were raised first, since pthread_attr_setstacksize refuses them.
    size = (size + page - 1) / page * page;
    if (pthread_attr_setstacksize(thread_attributes.get(), size) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  auto object = std::make_shared<ThreadObject>((creation_flags & CREATE_SUSPENDED) != 0 ? 1 : 0);
  auto info =
      std::make_unique<winhost::thread::StartInfo>(winhost::thread::StartInfo{object, start, parameter});
  pthread_t thread;
  // On failure `info` still owns the start data and frees it on return.
  if (pthread_create(&thread, thread_attributes.get(), winhost::thread::ThreadMain, info.get()) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The new thread may already have deleted the data; release() only gives up the pointer and
  // doesn't touch what it points to.
  info.release();  // the new thread owns it now
  // The id is the kernel's, known once the thread runs.
  object->WaitForTid();
  if (thread_id != nullptr) *thread_id = object->tid();
  return winhost::InsertHandle(std::move(object));
}

DWORD ResumeThread(HANDLE thread) {
  auto object = winhost::LookupHandleAs<ThreadObject>(thread);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Failure is 0xFFFFFFFF, so it can't be mistaken for a count of 0.
    return static_cast<DWORD>(-1);
  }
  return object->Resume();
}

// A running thread reads as STILL_ACTIVE (259), so one that ends with 259 looks the same; wait on
// the handle to tell them apart.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto object = winhost::LookupHandleAs<ThreadObject>(thread);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exit_code = object->ExitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = winhost::LookupHandleAs<ThreadObject>(thread);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->tid();
}

DWORD GetCurrentThreadId() {
  return winhost::sync::CurrentTid();
}

DWORD GetCurrentProcessId() {
  return winhost::sync::CurrentPid();
}

HANDLE GetCurrentThread() {
  return winhost::kCurrentThreadPseudoHandle;
}

void ExitThread(DWORD exit_code) {
  // pthread_exit never returns to ThreadMain(), so its SetExitCode() call is skipped and the code
  // must be stored here first.
  winhost::thread::CurrentThread()->SetExitCode(exit_code);
  // Unwinds the thread's stack (destructors run); the thread's end is then reported as usual.
  pthread_exit(nullptr);
}

namespace {
std::atomic<std::uint64_t> g_slept_ms{0};
}  // namespace

std::uint64_t winhost::thread::SleptMilliseconds() {
  // Relaxed order is enough for a plain total that guards no other data.
  return g_slept_ms.load(std::memory_order_relaxed);
}

void Sleep(DWORD milliseconds) {
  // Adds the time asked for, before sleeping, not the time that passed. INFINITE is left out, as
  // its numeric value would swamp the total.
  if (milliseconds != INFINITE) g_slept_ms.fetch_add(milliseconds, std::memory_order_relaxed);
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // Nobody wakes this word but the manual clock's Advance.
  thread_local std::atomic<std::uint32_t> word{0};
  // Fixed once, so a wake before time only leads to another look at the clock and doesn't lengthen
  // the sleep.
  const std::uint64_t deadline = winhost::clock::DeadlineAfterMs(milliseconds);
  while (winhost::clock::NowNs() < deadline) {
    winhost::clock::WaitOnWord(&word, word.load(), deadline, false);
  }
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
  if (description == nullptr) return E_INVALIDARG;
  const std::string name = winhost::thread::KernelThreadName(winhost::WideToUtf8(description));
  // prctl names only the calling thread, which is what the pseudo handle means; other threads go
  // through their comm file below.
  if (thread == winhost::kCurrentThreadPseudoHandle) {
    return ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  }
  auto object = winhost::LookupHandleAs<ThreadObject>(thread);
  // A thread that has returned may linger in the kernel for a moment; it counts as ended.
  if (object == nullptr || object->tid() == 0 || object->ExitCode() != STILL_ACTIVE ||
      !winhost::thread::WriteThreadName(object->tid(), name)) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  }
  return S_OK;
}

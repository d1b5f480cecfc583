#include "platform/console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/no_destructor.h"

namespace {

// Bytes on the wake-up pipe: a console event number from the signal handler, or kQueued when a
// test hook queued an event.
constexpr unsigned char kQueued = 0xFF;

struct Queued {
  DWORD ctrl_type;
  bool done = false;
  bool handled = false;
};

struct ConsoleState {
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<PHANDLER_ROUTINE> chain;
  std::deque<Queued*> queue;
  bool ignore_ctrl_c = false;
  bool started = false;
};

// Never destroyed: the dispatch thread outlives static destruction.
ConsoleState& State() {
  static winhost::NoDestructor<ConsoleState> state;
  return *state;
}

int g_wake_pipe[2] = {-1, -1};

void OnSigint(int) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(CTRL_C_EVENT);
  if (g_wake_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved;
}

// Runs the chain for one event; returns true when a handler handled it.
bool RunChain(DWORD ctrl_type) {
  ConsoleState& state = State();
  std::vector<PHANDLER_ROUTINE> chain;
  {
    std::lock_guard lock(state.mutex);
    if (ctrl_type == CTRL_C_EVENT && state.ignore_ctrl_c) return true;
    chain = state.chain;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)(ctrl_type)) return true;
  }
  return false;
}

void DefaultAction(DWORD ctrl_type) {
  if (ctrl_type == CTRL_C_EVENT) {
    // End as a Ctrl+C ends a program here: by SIGINT with its default disposition.
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    ::_exit(128 + SIGINT);
  }
  if (ctrl_type == CTRL_BREAK_EVENT || ctrl_type == CTRL_CLOSE_EVENT) ::_exit(128 + SIGINT);
}

void DispatchLoop() {
  ConsoleState& state = State();
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(g_wake_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (byte != kQueued) {
      if (!RunChain(byte)) DefaultAction(byte);
      continue;
    }
    Queued* item = nullptr;
    {
      std::lock_guard lock(state.mutex);
      if (state.queue.empty()) continue;
      item = state.queue.front();
      state.queue.pop_front();
    }
    const bool handled = RunChain(item->ctrl_type);
    // The default action comes first: an event that ends the process ends it before the caller goes on.
    if (!handled) DefaultAction(item->ctrl_type);
    {
      std::lock_guard lock(state.mutex);
      item->handled = handled;
      item->done = true;
    }
    state.delivered.notify_all();
  }
}

// Starts the dispatch thread and installs the SIGINT handler once; called with the state locked.
bool EnsureStarted(ConsoleState& state) {
  if (state.started) return true;
  if (::pipe2(g_wake_pipe, O_CLOEXEC) != 0) return false;
  std::thread(DispatchLoop).detach();
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  state.started = true;
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  ConsoleState& state = State();
  std::lock_guard lock(state.mutex);
  if (!EnsureStarted(state)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (handler == nullptr) {
    state.ignore_ctrl_c = add != FALSE;
    return TRUE;
  }
  if (add) {
    state.chain.push_back(handler);
    return TRUE;
  }
  for (auto it = state.chain.rbegin(); it != state.chain.rend(); ++it) {
    if (*it == handler) {
      state.chain.erase(std::next(it).base());
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace winhost::console {

bool DeliverCtrlEventForTesting(DWORD ctrl_type) {
  ConsoleState& state = State();
  Queued item{ctrl_type};
  std::unique_lock lock(state.mutex);
  if (!EnsureStarted(state)) return false;
  state.queue.push_back(&item);
  const unsigned char byte = kQueued;
  if (::write(g_wake_pipe[1], &byte, 1) != 1) {
    state.queue.pop_back();
    return false;
  }
  state.delivered.wait(lock, [&] { return item.done; });
  return item.handled;
}

std::size_t CtrlHandlerCountForTesting() {
  ConsoleState& state = State();
  std::lock_guard lock(state.mutex);
  return state.chain.size();
}

}  // namespace winhost::console

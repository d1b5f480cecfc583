// Window classes, windows and per-thread message queues (window.h).
#include "platform/window/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/loader/loader.h"
#include "platform/thread/thread.h"

namespace winhost::window {
namespace {

// A message sent from another thread, served on the window's thread.
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  // Set under the manager's mutex just before the procedure runs. A sender whose time-out has
  // passed may withdraw the message only while this is still false.
  bool started = false;
  // Set last, for served and failed messages alike. Senders wait for this flag and read `result`
  // and `failed` only afterwards.
  bool done = false;
  bool failed = false;               // the window or its thread went away before serving it
  std::shared_ptr<void> keep_alive;  // what lparam points into, for a sender that does not wait
};

// One thread's pending messages. The manager's mutex guards the lists and the quit fields, and
// `wake` is waited on with that same mutex. Sent and posted messages are kept apart so that sent
// ones can go first; quitting is a flag, not an entry, so WM_QUIT can be held back until no posted
// message matches.
struct Queue {
  DWORD thread_id = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  std::condition_variable wake;
};

// A class is identified by its instance and folded name together, so two modules may use the same
// name.
struct WindowClass {
  HINSTANCE instance = nullptr;
  std::u16string name;  // folded
  WNDPROC procedure = nullptr;
  ATOM atom = 0;
};

// The procedure and atom are copied from the class at creation, so a window holds no pointer into
// the class list, whose entries move as it grows or shrinks.
struct Window {
  DWORD thread_id = 0;
  WNDPROC procedure = nullptr;
  ATOM atom = 0;
};

// Lowers the letters A to Z only, so "WindowTestClass" and "windowtestclass" are equal while
// accented letters still differ by case.
std::u16string Fold(const WCHAR* text) {
  std::u16string folded(text, WideLength(text));
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return folded;
}

// Tells whether a posted message passes the caller's filter. Both bounds are inclusive: low = high
// = 0x0400 lets through WM_USER alone. Naming a window also shuts out thread messages, whose hwnd
// is null.
bool Matches(const MSG& message, HWND window, UINT low, UINT high) {
  if (window != nullptr && message.hwnd != window) return false;
  if (low == 0 && high == 0) return true;
  return message.message >= low && message.message <= high;
}

// Declared ahead because QueueLifetime, nested in the class, reaches the manager through
// Windows().
class Manager;
Manager& Windows();

// Holds the classes, windows and queues of the process under one mutex. Window procedures are
// never called with that mutex held, since they may call back into these functions and the mutex
// is not recursive. Other threads only add to a queue and wake its owner; the owner takes messages
// out in Next and, for sent ones, reports back through `replies_`.
class Manager {
 public:
  ATOM RegisterClass(HINSTANCE instance, const WCHAR* name, WNDPROC procedure) {
    std::lock_guard lock(mutex_);
    const std::u16string folded = Fold(name);
    for (const WindowClass& c : classes_) {
      if (c.instance == instance && c.name == folded) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
      }
    }
    classes_.push_back({instance, folded, procedure, next_atom_++});
    return classes_.back().atom;
  }

  // A null instance matches the first class of that name from any module. The class stays while a
  // window carries its atom.
  BOOL UnregisterClass(const WCHAR* name, HINSTANCE instance) {
    std::lock_guard lock(mutex_);
    const std::u16string folded = Fold(name);
    auto it = std::find_if(classes_.begin(), classes_.end(), [&](const WindowClass& c) {
      return c.name == folded && (instance == nullptr || c.instance == instance);
    });
    if (it == classes_.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return FALSE;
    }
    for (const auto& [handle, window] : windows_) {
      if (window.atom == it->atom) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
      }
    }
    classes_.erase(it);
    return TRUE;
  }

  // A new window of the class for the calling thread; null with the error set when the class is unknown.
  HWND Create(const WCHAR* class_name, HINSTANCE instance, WNDPROC* procedure) {
    // Must come before the lock: the first call on a thread builds its queue, and that takes the
    // same mutex.
    EnsureQueue();
    std::lock_guard lock(mutex_);
    const std::u16string folded = Fold(class_name);
    const WindowClass* found = nullptr;
    for (const WindowClass& c : classes_) {
      if (c.name != folded) continue;
      if (c.instance == instance) {
        found = &c;
        break;
      }
      // A class of the caller's own instance wins. Failing that, the first one registered under
      // the name by another instance is used.
      if (found == nullptr) found = &c;
    }
    if (found == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Handles count up in steps of 2 and are not reused after a window goes; the first is 0x10002.
    next_window_ += 2;
    HWND handle = reinterpret_cast<HWND>(next_window_);
    windows_[handle] = {GetCurrentThreadId(), found->procedure, found->atom};
    *procedure = found->procedure;
    return handle;
  }

  // The window's procedure and owner; false when the handle names no window.
  bool Find(HWND handle, Window* window) {
    // Hands out a copy, so the caller can run the procedure after the mutex is released. The
    // window may be gone by then if its owner removed it in between.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(handle);
    if (it == windows_.end()) return false;
    *window = it->second;
    return true;
  }

  // Removes the window and fails what was sent to it and not yet served.
  void Remove(HWND handle) {
    std::lock_guard lock(mutex_);
    RemoveLocked(handle);
  }

  // Shared by window and thread messages. A queue exists only once its thread has needed one, so
  // posting to a thread without one fails instead of creating it.
  BOOL Post(DWORD thread_id, const MSG& message) {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(thread_id);
    if (it == queues_.end()) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    it->second->posted.push_back(message);
    it->second->wake.notify_all();
    return TRUE;
  }

  // Only records the request for the calling thread. A second call before WM_QUIT is taken
  // replaces the code, as there is a single flag and code per queue.
  void PostQuit(int code) {
    Queue& queue = EnsureQueue();
    std::lock_guard lock(mutex_);
    queue.quit = true;
    queue.quit_code = code;
  }

  // Queues a sent message for the window's thread without waiting; false when that thread has no queue.
  bool Enqueue(DWORD owner, std::shared_ptr<SentMessage> sent) {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(owner);
    if (it == queues_.end()) return false;
    it->second->sent.push_back(std::move(sent));
    it->second->wake.notify_all();
    return true;
  }

  // Sends to a window of another thread; false with the error set when it was not served.
  bool SendAcross(DWORD owner, const std::shared_ptr<SentMessage>& sent, UINT timeout_ms, LRESULT* result) {
    // The wait below releases this mutex, which lets the owner thread take the message and report
    // back.
    std::unique_lock lock(mutex_);
    auto it = queues_.find(owner);
    if (it == queues_.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    it->second->sent.push_back(sent);
    it->second->wake.notify_all();
    // INFINITE is a marker, not a length of time, so it is never converted; `until` is then left
    // unused.
    const bool forever = timeout_ms == INFINITE;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(forever ? 0 : clock::RealNanosFor(timeout_ms));
    // Once the procedure has started, its data (the sender's) is in use: it is waited for to the end.
    auto served = [&] { return sent->done; };
    if (forever) {
      replies_.wait(lock, served);
    } else if (!replies_.wait_until(lock, until, served) && !sent->started) {
      // The queue is looked up afresh because the mutex was released during the wait. Taking the
      // message out matters: served later, it could use lparam data that the sender has already
      // given up.
      if (auto q = queues_.find(owner); q != queues_.end()) {
        auto& pending = q->second->sent;
        pending.erase(std::remove(pending.begin(), pending.end(), sent), pending.end());
      }
      SetLastError(ERROR_TIMEOUT);
      return false;
    } else {
      replies_.wait(lock, served);
    }
    // The window or its thread went away first, so there is no result and *result stays untouched.
    if (sent->failed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    *result = sent->result;
    return true;
  }

  // The next message for the calling thread (serving sent messages on the way); false when `wait` is
  // off and nothing matching is queued.
  bool Next(MSG* message, HWND window, UINT low, UINT high, bool wait, bool remove) {
    // Fetched before locking, for the same reason as in Create. The reference stays good because
    // the thread itself keeps its queue alive.
    Queue& queue = EnsureQueue();
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue.sent.empty()) {
        // Taken off the list before it runs, so a procedure that pumps messages itself does not
        // serve the same one again.
        std::shared_ptr<SentMessage> sent = queue.sent.front();
        queue.sent.pop_front();
        // Set under the same lock as the removal, so a sender that times out finds the message
        // either still queued or already started.
        sent->started = true;
        auto it = windows_.find(sent->window);
        WNDPROC procedure = it != windows_.end() ? it->second.procedure : nullptr;
        // Released so that the procedure can create windows, post or send. The procedure pointer
        // was copied out beforehand, because `it` may not outlive the unlock.
        lock.unlock();
        LRESULT result = 0;
        if (procedure != nullptr) result = procedure(sent->window, sent->message, sent->wparam, sent->lparam);
        lock.lock();
        sent->result = result;
        sent->failed = procedure == nullptr;
        sent->done = true;
        replies_.notify_all();
        // Starts over, because the procedure may have posted messages or asked to quit, and other
        // sent messages still go first.
        continue;
      }
      // Sent messages were served above whatever the filter says; it applies to posted ones only.
      // The oldest match is taken, even from behind messages that do not match.
      auto it = std::find_if(queue.posted.begin(), queue.posted.end(),
                             [&](const MSG& m) { return Matches(m, window, low, high); });
      if (it != queue.posted.end()) {
        *message = *it;
        if (remove) queue.posted.erase(it);
        return true;
      }
      // Reached when no posted message matches, so a narrow filter can bring WM_QUIT while others
      // still wait. With `remove` off the flag stays set and the next call reports it again.
      if (queue.quit) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, 0, {0, 0}};
        if (remove) queue.quit = false;
        return true;
      }
      if (!wait) return false;
      // Needs no condition of its own: the loop checks everything again after each wake-up,
      // including a spurious one.
      queue.wake.wait(lock);
    }
  }

  // The calling thread's queue, made on first use; it goes (with the thread's windows) when the thread ends.
  Queue& EnsureQueue() {
    thread_local QueueLifetime lifetime;
    return *lifetime.queue;
  }

 private:
  // Ties a queue to its thread: construction enters it in the manager's map, and destruction at
  // thread exit hands over to EndThread. Both this object and the map hold a reference.
  struct QueueLifetime {
    QueueLifetime() : queue(std::make_shared<Queue>()) {
      queue->thread_id = GetCurrentThreadId();
      Manager& manager = Windows();
      std::lock_guard lock(manager.mutex_);
      manager.queues_[queue->thread_id] = queue;
    }
    ~QueueLifetime() { Windows().EndThread(queue->thread_id); }
    std::shared_ptr<Queue> queue;
  };

  // Clears up after a thread. Its windows go without WM_DESTROY or WM_NCDESTROY, and senders still
  // waiting are released with a failure.
  void EndThread(DWORD thread_id) {
    std::lock_guard lock(mutex_);
    // Handles are collected first because RemoveLocked erases from `windows_`, which would break
    // the loop over it.
    std::vector<HWND> owned;
    for (const auto& [handle, window] : windows_)
      if (window.thread_id == thread_id) owned.push_back(handle);
    for (HWND handle : owned)
      RemoveLocked(handle);
    auto it = queues_.find(thread_id);
    if (it == queues_.end()) return;
    // Catches messages that removing the windows did not fail, such as one queued for a window
    // already gone.
    for (auto& sent : it->second->sent) {
      sent->failed = true;
      sent->done = true;
    }
    queues_.erase(it);
    replies_.notify_all();
  }

  // Needs the mutex held by the caller. Drops the window together with its sent and posted
  // messages, marking the sent ones failed so that their senders stop waiting. An unknown handle
  // is ignored.
  void RemoveLocked(HWND handle) {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return;
    const DWORD owner = it->second.thread_id;
    windows_.erase(it);
    if (auto q = queues_.find(owner); q != queues_.end()) {
      auto& pending = q->second->sent;
      for (auto s = pending.begin(); s != pending.end();) {
        if ((*s)->window == handle) {
          (*s)->failed = true;
          (*s)->done = true;
          s = pending.erase(s);
        } else {
          ++s;
        }
      }
      std::erase_if(q->second->posted, [&](const MSG& m) { return m.hwnd == handle; });
    }
    replies_.notify_all();
  }

  std::mutex mutex_;
  // Shared by all waiting senders, each checking its own message's `done`; that is why it is
  // signalled with notify_all.
  std::condition_variable replies_;
  std::map<DWORD, std::shared_ptr<Queue>> queues_;
  std::vector<WindowClass> classes_;
  std::map<HWND, Window> windows_;
  std::uintptr_t next_window_ = 0x10000;
  ATOM next_atom_ = 0xC000;
};

// Never destroyed: threads may end (and give up their queues) while the process exits.
Manager& Windows() {
  static NoDestructor<Manager> manager;
  return *manager;
}

// Null stands for the program's own module, so classes registered with null and with that handle
// are the same.
HINSTANCE ProgramInstance(HINSTANCE instance) {
  return instance != nullptr ? instance : GetModuleHandleW(nullptr);
}

}  // namespace
}  // namespace winhost::window

namespace window = winhost::window;

// Refuses a wrong cbSize, a null procedure and a null or empty name. Only the instance, name and
// procedure are passed on.
ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXW) ||
      window_class->lpfnWndProc == nullptr || window_class->lpszClassName == nullptr ||
      window_class->lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return window::Windows().RegisterClass(window::ProgramInstance(window_class->hInstance),
                                         window_class->lpszClassName, window_class->lpfnWndProc);
}

// Copies the fields in WNDCLASSEXW order, with no small icon. The procedure and name are checked
// by RegisterClassExW.
ATOM RegisterClassW(const WNDCLASSW* window_class) {
  if (window_class == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW extended{sizeof(WNDCLASSEXW),        window_class->style,         window_class->lpfnWndProc,
                       window_class->cbClsExtra,   window_class->cbWndExtra,    window_class->hInstance,
                       window_class->hIcon,        window_class->hCursor,       window_class->hbrBackground,
                       window_class->lpszMenuName, window_class->lpszClassName, nullptr};
  return RegisterClassExW(&extended);
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return window::Windows().UnregisterClass(class_name, instance);
}

// The handle is entered before WM_CREATE runs, so the procedure can already use it. The
// CREATESTRUCTW lives on this stack frame and must not be kept by the procedure.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WNDPROC procedure = nullptr;
  HWND handle = window::Windows().Create(class_name, window::ProgramInstance(instance), &procedure);
  if (handle == nullptr) return nullptr;
  CREATESTRUCTW create{
      param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
      window_name, class_name, ex_style};
  if (procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // A refused window is removed directly and gets no WM_DESTROY.
    window::Windows().Remove(handle);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The window stays registered while both messages run, so its handle still works inside the
// procedure; only then is it removed.
BOOL DestroyWindow(HWND handle) {
  window::Window found;
  if (!window::Windows().Find(handle, &found)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (found.thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  found.procedure(handle, WM_DESTROY, 0, 0);
  found.procedure(handle, WM_NCDESTROY, 0, 0);
  window::Windows().Remove(handle);
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  window::Window found;
  return window::Windows().Find(handle, &found) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD process_id) {
  window::Window found;
  if (!window::Windows().Find(handle, &found)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id != nullptr) *process_id = GetCurrentProcessId();
  return found.thread_id;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

HWND GetForegroundWindow() {
  return nullptr;
}

// The result has three values, so a loop must test for > 0: -1 would count as true.
BOOL GetMessageW(LPMSG message, HWND handle, UINT filter_min, UINT filter_max) {
  window::Window found;
  if (message == nullptr || (handle != nullptr && !window::Windows().Find(handle, &found))) {
    SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  window::Windows().Next(message, handle, filter_min, filter_max, true, true);
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG message, HWND handle, UINT filter_min, UINT filter_max, UINT remove) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return window::Windows().Next(message, handle, filter_min, filter_max, false, (remove & PM_REMOVE) != 0)
             ? TRUE
             : FALSE;
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

// Looks the window up again, since it may have been destroyed after the message was taken; such a
// message gives 0.
LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  window::Window found;
  if (!window::Windows().Find(message->hwnd, &found)) return 0;
  return found.procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageW(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  window::Window found;
  if (!window::Windows().Find(handle, &found)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return window::Windows().Post(found.thread_id, MSG{handle, message, wparam, lparam, 0, {0, 0}});
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  return window::Windows().Post(thread_id, MSG{nullptr, message, wparam, lparam, 0, {0, 0}});
}

void PostQuitMessage(int exit_code) {
  window::Windows().PostQuit(exit_code);
}

// On the window's own thread the procedure is called directly and the time-out plays no part.
// *result is written only on success, and `flags` has no effect.
LRESULT SendMessageTimeoutW(HWND handle, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  window::Window found;
  if (!window::Windows().Find(handle, &found)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT answer = 0;
  if (found.thread_id == GetCurrentThreadId()) {
    answer = found.procedure(handle, message, wparam, lparam);
  } else {
    auto sent = std::make_shared<window::SentMessage>();
    *sent = {handle, message, wparam, lparam};
    if (!window::Windows().SendAcross(found.thread_id, sent, timeout, &answer)) return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

// A failed send gives 0, the starting value, which looks the same as a procedure that answered 0.
LRESULT SendMessageW(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(handle, message, wparam, lparam, SMTO_NORMAL, INFINITE, &result);
  return static_cast<LRESULT>(result);
}

// On the window's own thread `keep_alive` lasts through the direct call as a parameter. Otherwise
// it moves into the queued message and is dropped with it.
bool winhost::window::SendWithoutWaiting(HWND handle, UINT message, WPARAM wparam, LPARAM lparam,
                                         std::shared_ptr<void> keep_alive) {
  Window found;
  if (!Windows().Find(handle, &found)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (found.thread_id == GetCurrentThreadId()) {
    found.procedure(handle, message, wparam, lparam);
    return true;
  }
  auto sent = std::make_shared<SentMessage>();
  *sent = {handle, message, wparam, lparam};
  sent->keep_alive = std::move(keep_alive);
  if (Windows().Enqueue(found.thread_id, std::move(sent))) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

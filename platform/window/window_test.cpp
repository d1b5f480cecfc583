/*
 * Exercises window classes, posted and sent messages and queue lifetime, on one thread and across
 * two. The fixture registers a class whose procedure gives predictable answers, and PumpingThread
 * supplies a second thread that owns a window and runs a message loop. Promises order the threads:
 * a test goes on only when the other thread's window exists. Each extra thread is joined before
 * its exit code or its window's disappearance is checked.
 */
#include "platform/window/window.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread/thread.h"

namespace {

constexpr UINT kRecord = WM_USER + 1;
constexpr UINT kQuitFromProcedure = WM_USER + 2;

std::vector<UINT>* g_seen = nullptr;

// Answers kRecord with twice its wparam, so a test can tell a real result from a default 0. Quit
// requests made here go to the queue of the thread running the procedure, which is the window's
// own.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_seen != nullptr && message != WM_CREATE && message != WM_NCDESTROY) g_seen->push_back(message);
  if (message == kRecord) return static_cast<LRESULT>(wparam * 2);
  if (message == kQuitFromProcedure) PostQuitMessage(static_cast<int>(wparam));
  if (message == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcW(window, message, wparam, lparam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &RecordingProcedure;
    window_class.lpszClassName = kClass;
    atom_ = RegisterClassExW(&window_class);
    ASSERT_NE(atom_, 0);
  }
  void TearDown() override {
    // Works only once no window of the class is left, so each test must destroy its windows or end
    // their threads first.
    UnregisterClassW(kClass, nullptr);
    g_seen = nullptr;
  }

  // Runs a thread with a hidden window of the class and a message loop until WM_QUIT; the window and
  // the thread's id come back through the promises.
  std::thread PumpingThread(std::promise<HWND>* window, std::atomic<int>* exit_code) {
    return std::thread([this, window, exit_code] {
      HWND created = CreateWindowExW(0, kClass, u"Test Window", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr);
      // Set after creation, which also made this thread's queue, so the test can send as soon as
      // it has the handle.
      window->set_value(created);
      MSG message;
      BOOL got;
      while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
        DispatchMessageW(&message);
      exit_code->store(static_cast<int>(message.wParam));
      // A loop ended by kQuitFromProcedure leaves the window standing. Destroying it posts quit
      // code 7, but the exit code is already stored.
      if (IsWindow(created)) DestroyWindow(created);
    });
  }

  static constexpr const WCHAR* kClass = u"WindowTestClass";
  ATOM atom_ = 0;
  std::vector<UINT> seen_;
};

TEST_F(WindowTest, ClassesRegisterOncePerInstanceAndMustExistForWindows) {
  WNDCLASSW again{};
  again.lpfnWndProc = &RecordingProcedure;
  again.lpszClassName = u"windowtestclass";  // names compare without case
  EXPECT_EQ(RegisterClassW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  HWND window = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(UnregisterClassW(kClass, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(PostMessageW(window, kRecord, 0, 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, PostedMessagesComeInOrderAndQuitComesLast) {
  HWND window = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Called before the posts to show that WM_QUIT still comes after them. The queue holds one quit
  // code, so 3 replaces a 7 that an earlier DestroyWindow on this thread may have left.
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(window, kRecord, 1, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kRecord + 10, 2, 0));
  MSG message{};
  ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, kRecord);
  EXPECT_EQ(DispatchMessageW(&message), 2);
  ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(DispatchMessageW(&message), 0) << "a thread message has no procedure";
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
  // Taking WM_QUIT cleared the flag, so it is not reported twice.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, MessagesSentFromAnotherThreadRunOnTheWindowsThread) {
  std::promise<HWND> created;
  std::atomic<int> exit_code{-1};
  std::thread pump = PumpingThread(&created, &exit_code);
  HWND window = created.get_future().get();
  ASSERT_NE(window, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

  // The procedure runs on the pumping thread and its answer comes back here: 21 * 2 = 42.
  EXPECT_EQ(SendMessageW(window, kRecord, 21, 0), 42);
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutW(window, kRecord, 5, 0, SMTO_BLOCK, 5000, &result), 0);
  EXPECT_EQ(result, 10u);
  EXPECT_EQ(DestroyWindow(window), FALSE) << "only the owner destroys a window";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Sent without waiting: the data stays alive until the procedure has run.
  auto data = std::make_shared<int>(9);
  // The procedure asks to quit from inside the other thread's GetMessageW, which then returns
  // WM_QUIT with 11 and ends the loop.
  ASSERT_TRUE(winhost::window::SendWithoutWaiting(window, kQuitFromProcedure, 11, 0, data));
  // From here on the test no longer holds the data; the message has its own reference.
  data.reset();
  pump.join();
  EXPECT_EQ(exit_code.load(), 11);
  EXPECT_FALSE(IsWindow(window)) << "the thread destroyed it after its loop";
}

TEST_F(WindowTest, SendingToAThreadThatDoesNotPumpTimesOut) {
  HWND window = nullptr;
  std::promise<void> release;
  std::promise<HWND> created;
  std::thread idle([&] {
    created.set_value(
        CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    // While blocked here the thread owns a window but serves nothing, which forces the time-out.
    release.get_future().wait();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  });
  window = created.get_future().get();
  DWORD_PTR result = 99;
  // The 50 ms pass before the message is started, so it is withdrawn and the loop after the
  // release does not find it.
  EXPECT_EQ(SendMessageTimeoutW(window, kRecord, 1, 0, SMTO_ABORTIFHUNG, 50, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // A failed send leaves the caller's variable as it was.
  EXPECT_EQ(result, 99u);
  release.set_value();
  idle.join();
  // The thread ended: its window went with it.
  EXPECT_FALSE(IsWindow(window));
  // The handle no longer names a window, so the result is 0 and not the 2 the procedure would
  // give.
  EXPECT_EQ(SendMessageW(window, kRecord, 1, 0), 0);
}

TEST_F(WindowTest, ThreadMessagesNeedAQueue) {
  DWORD thread_id = 0;
  // Asking for its own id does not give a thread a queue, so the post has nowhere to go.
  std::thread plain([&] { thread_id = GetCurrentThreadId(); });
  plain.join();
  EXPECT_EQ(PostThreadMessageW(thread_id, WM_QUIT, 0, 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

}  // namespace

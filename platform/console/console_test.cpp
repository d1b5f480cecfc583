/*
 * Runs console events through the handler chain and checks the order of the calls, the thread they
 * come on and the result. The three handlers share one recorder, which appends a letter and the
 * event number to a string, so a whole run can be compared at once. Chain and string belong to the
 * process and outlive a test, so tests that run in this process take out the handlers they added.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_called;
std::string g_calls;
std::thread::id g_handler_thread;

// The result passes straight through and steers the chain: FALSE hands the event to the next older
// handler, TRUE ends the walk. Record('c', 6, FALSE) appends "c6".
BOOL Record(char who, DWORD type, BOOL result) {
  std::lock_guard lock(g_mutex);
  g_calls += who;
  g_calls += std::to_string(type);
  g_handler_thread = std::this_thread::get_id();
  g_called.notify_all();
  return result;
}
BOOL HandlerA(DWORD type) {
  return Record('a', type, FALSE);
}
BOOL HandlerB(DWORD type) {
  return Record('b', type, TRUE);
}
BOOL HandlerC(DWORD type) {
  return Record('c', type, FALSE);
}

TEST(ConsoleCtrl, MostRecentHandlerRunsFirstUntilOneHandlesTheEvent) {
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerA, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerB, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerC, TRUE));
  EXPECT_TRUE(winhost::console::DeliverCtrlEventForTesting(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(g_calls, "c6b6");  // C passes it on, B handles it, A is not asked
  EXPECT_NE(g_handler_thread, std::this_thread::get_id());

  g_calls.clear();
  // B sits between A and C, so this removes an entry from the middle of the chain; the other two
  // must keep their order.
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerB, FALSE));
  // Nobody handles a shutdown now; the default for a simulated shutdown leaves the process alone.
  EXPECT_FALSE(winhost::console::DeliverCtrlEventForTesting(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(g_calls, "c6a6");

  // Cleared first, so that the error code checked below can only come from the failed removal.
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(HandlerB, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetConsoleCtrlHandler(HandlerC, FALSE);
  SetConsoleCtrlHandler(HandlerA, FALSE);
}

TEST(ConsoleCtrl, SigintIsCtrlCOnAThreadOfItsOwn) {
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerB, TRUE));
  g_calls.clear();
  ASSERT_EQ(::raise(SIGINT), 0);
  std::unique_lock lock(g_mutex);
  // The handler may have run before the lock was taken. The predicate looks at the string before
  // waiting, so an early notification is not missed.
  ASSERT_TRUE(g_called.wait_for(lock, std::chrono::seconds(30), [] { return !g_calls.empty(); }));
  EXPECT_EQ(g_calls, "b0");
  EXPECT_NE(g_handler_thread, std::this_thread::get_id());
  lock.unlock();
  SetConsoleCtrlHandler(HandlerB, FALSE);
}

TEST(ConsoleCtrl, NullHandlerIgnoresCtrlC) {
  ASSERT_TRUE(SetConsoleCtrlHandler(HandlerA, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  g_calls.clear();
  EXPECT_TRUE(winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT));  // ignored, process lives on
  EXPECT_EQ(g_calls, "");
  EXPECT_FALSE(winhost::console::DeliverCtrlEventForTesting(CTRL_LOGOFF_EVENT));  // other events still run
  EXPECT_EQ(g_calls, "a5");
  // Ignoring Ctrl+C is process state as well and has to be switched off separately from removing
  // A.
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
  SetConsoleCtrlHandler(HandlerA, FALSE);
}

TEST(ConsoleCtrlDeathTest, UnhandledCtrlCEndsTheProcess) {
  // This style starts the test binary afresh for the child instead of carrying on after a bare
  // fork, which matters because the handlers run on a thread of their own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetConsoleCtrlHandler(HandlerA, TRUE);
        winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace

#include "tlr/trap/trap_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agentx/agentx.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/etw/etw_sink.h"
#include "platform/testing/host_root.h"
#include "tlr/service/parameters.h"
#include "tlr/trap/cold_start_trap.h"
#include "tlr/trap/trap_queue.h"
#include "tlr/trap/trap_record.h"
#include "tornel_config.h"

namespace {

// The session as the "Trap" thread sees it: records every Notify, answers with scripted results
// (delivered once the script is used up).
class FakeSession : public TrapSession {
 public:
  struct Sent {
    DWORD count;
    std::vector<BYTE> bindings;
  };

  bool IsOpen() override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({count, std::vector<BYTE>(bindings, bindings + size)});
    TrapNotifyResult result = TrapNotifyResult::kDelivered;
    if (!script_.empty()) {
      result = script_.front();
      script_.pop_front();
    }
    changed_.notify_all();
    return result;
  }

  void SetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
  }
  void Script(std::initializer_list<TrapNotifyResult> results) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), results);
  }
  // Waits (generously) until `n` Notify calls were made; gives what was sent.
  std::vector<Sent> WaitForSent(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sent_.size() >= n; });
    return sent_;
  }
  std::size_t SentCount() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::deque<TrapNotifyResult> script_;
  std::vector<Sent> sent_;
};

std::vector<BYTE> TornelTrapOid(DWORD number) {
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, number};
  std::vector<BYTE> oid(kAxOidHeaderSize + sizeof(arcs));
  AxMakeOid(oid.data(), 0, 0, arcs);
  return oid;
}

TrapPtr MakeTrap(DWORD number) {
  return TrapCreate(TornelTrapOid(number).data());
}

// The trap number of a sent tornel.0.N trap: the last sub-identifier of snmpTrapOID.0's value.
DWORD SentNumber(const FakeSession::Sent& sent) {
  const BYTE* value = AxVarBindValue(sent.bindings.data());
  return AxOidSubId(value, AxOidCount(value) - 1);
}

std::vector<DWORD> SentNumbers(const std::vector<FakeSession::Sent>& sent) {
  std::vector<DWORD> numbers;
  for (const auto& s : sent)
    numbers.push_back(SentNumber(s));
  return numbers;
}

DWORD StoredRecords() {
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  DWORD values = 0;
  if (!key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr)) return 0;
  return values;
}

// Polls `done` every 2 ms for up to 60 s.
bool WaitUntil(bool (*done)()) {
  for (int i = 0; i < 30000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

class TrapThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pause after a failed Notify (5 s) lasts 5 ms.
    winhost::clock::UseScaledClock(1000);
    g_Parameters.EnableTraps = 1;
    g_Parameters.EnableAgentX = 1;
    ASSERT_TRUE(TrapQueueInit());
  }
  void TearDown() override {
    TrapThreadStop();
    TrapQueueTerm();
    winhost::clock::UseRealClock();
  }

  winhost::testing::TempHostRoot root_;
  FakeSession session_;
};

TEST_F(TrapThreadTest, TrapsQueuedBeforeTheSessionIsReadyGoInOrder) {
  for (DWORD n : {1u, 2u, 3u})
    TrapSend(MakeTrap(n));
  EXPECT_EQ(StoredRecords(), 3u) << "stored when sent, not when delivered";
  ASSERT_TRUE(TrapThreadStart(&session_));
  EXPECT_EQ(session_.SentCount(), 0u) << "nothing goes before the session is ready";
  EXPECT_EQ(TrapQueueLength(), 3u);

  TrapSessionReady();
  TrapSend(MakeTrap(4));
  const auto sent = session_.WaitForSent(4);
  EXPECT_EQ(SentNumbers(sent), (std::vector<DWORD>{1, 2, 3, 4}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].count, 1u);
  EXPECT_EQ(sent[0].bindings.size(), kAxVarBindHeaderSize + 28 + 40);

  // A lost session holds traps back until it is ready again.
  TrapSessionLost();
  TrapSend(MakeTrap(5));
  EXPECT_EQ(session_.SentCount(), 4u);
  TrapSessionReady();
  EXPECT_EQ(SentNumbers(session_.WaitForSent(5)), (std::vector<DWORD>{1, 2, 3, 4, 5}));
}

// A session whose Notify throws for trap 2: the thread reports it, drops that trap as refused and goes
// on with the next.
class ThrowingSession : public FakeSession {
 public:
  TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) override {
    const TrapNotifyResult result = FakeSession::Notify(count, bindings, size);
    if (SentCount() == 2) throw std::runtime_error("session broke");
    return result;
  }
};

TEST_F(TrapThreadTest, AnExceptionFromTheSessionEndsNeitherTheThreadNorTheProcess) {
  ThrowingSession session;
  struct StopFirst {
    ~StopFirst() { TrapThreadStop(); }  // the thread ends before the session goes
  } stop_first;
  const ULONG refused = TrapRefusedTraps();
  ASSERT_TRUE(TrapThreadStart(&session));
  TrapSessionReady();
  for (DWORD n : {1u, 2u, 3u})
    TrapSend(MakeTrap(n));
  EXPECT_EQ(SentNumbers(session.WaitForSent(3)), (std::vector<DWORD>{1, 2, 3}));
  ASSERT_TRUE(WaitUntil([] { return TrapQueueLength() == 0; }));
  EXPECT_EQ(TrapRefusedTraps(), refused + 1);
  std::vector<std::string> texts;
  for (const auto& event : winhost::etw::ReadJsonLines(root_.path() + "/etw.jsonl"))
    if (event["id"] == 106)
      for (const auto& item : event["data"])
        texts.push_back(item["value"].get<std::string>());
  EXPECT_EQ(texts, (std::vector<std::string>{"Trap", "Notify", "session broke"}));
}

TEST_F(TrapThreadTest, TransportFailureQueuesTheTrapAgainAndRefusalDropsIt) {
  session_.Script({TrapNotifyResult::kNotSent, TrapNotifyResult::kNotSent, TrapNotifyResult::kDelivered,
                   TrapNotifyResult::kRefused});
  const ULONG refused = TrapRefusedTraps();
  for (DWORD n : {1u, 2u, 3u})
    TrapSend(MakeTrap(n));
  TrapSessionReady();
  ASSERT_TRUE(TrapThreadStart(&session_));
  // Trap 1 fails twice on the transport and is tried again each time, ahead of the others; trap 2 is
  // refused by the master and not tried again.
  const auto sent = session_.WaitForSent(5);
  EXPECT_EQ(SentNumbers(sent), (std::vector<DWORD>{1, 1, 1, 2, 3}));
  EXPECT_EQ(TrapRefusedTraps(), refused + 1);
}

TEST_F(TrapThreadTest, SessionReadyButClosedWaitsForIt) {
  session_.SetOpen(false);
  TrapSend(MakeTrap(1));
  TrapSessionReady();
  ASSERT_TRUE(TrapThreadStart(&session_));
  session_.SetOpen(true);  // looked at again after the 30 s wait (30 ms here)
  EXPECT_EQ(SentNumbers(session_.WaitForSent(1)), (std::vector<DWORD>{1}));
}

TEST_F(TrapThreadTest, ColdStartIsQueuedButNotStored) {
  SendColdStartTrap();
  EXPECT_EQ(TrapQueueLength(), 1u);
  EXPECT_EQ(StoredRecords(), 0u);
  TrapSessionReady();
  ASSERT_TRUE(TrapThreadStart(&session_));
  const auto sent = session_.WaitForSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count, 2u);
  EXPECT_EQ(SentNumber(sent[0]), 1u);  // coldStart = 1.3.6.1.6.3.1.1.5.1
}

TEST_F(TrapThreadTest, StopDropsQueuedTraps) {
  TrapSend(MakeTrap(1));
  TrapSend(MakeTrap(2));
  ASSERT_TRUE(TrapThreadStart(&session_));
  TrapThreadStop();
  TrapQueueTerm();
  EXPECT_EQ(TrapQueueLength(), 0u);
  EXPECT_EQ(session_.SentCount(), 0u);
  // Without a queue a trap is freed, not queued.
  TrapSend(MakeTrap(3));
  EXPECT_EQ(TrapQueueLength(), 0u);
}

TEST(TrapSendTest, DisabledFlagsSendAndStoreNothing) {
  winhost::testing::TempHostRoot root;
  struct Case {
    DWORD enable_traps;
    DWORD enable_agentx;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << "EnableTraps " << c.enable_traps << " EnableAgentX "
                                    << c.enable_agentx);
    g_Parameters.EnableTraps = 1;
    g_Parameters.EnableAgentX = 1;
    ASSERT_TRUE(TrapQueueInit());
    TrapPtr trap = MakeTrap(1);
    ASSERT_TRUE(trap);
    g_Parameters.EnableTraps = c.enable_traps;
    g_Parameters.EnableAgentX = c.enable_agentx;
    EXPECT_EQ(MakeTrap(2) == nullptr, c.enable_traps == 0);
    TrapSend(std::move(trap));
    SendColdStartTrap();
    g_Parameters.EnableTraps = 1;
    EXPECT_EQ(TrapQueueLength(), 0u);
    EXPECT_EQ(StoredRecords(), 0u);
    TrapQueueTerm();
  }
}

TEST(TrapQueueTest, BoundedFifoWithHasItemsEvent) {
  TrapQueue queue(3);
  ASSERT_TRUE(queue.Valid());
  EXPECT_EQ(WaitForSingleObject(queue.HasItemsEvent(), 0), WAIT_TIMEOUT);
  g_Parameters.EnableTraps = 1;
  for (DWORD n = 1; n <= 5; ++n)
    queue.Append(MakeTrap(n));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 2u) << "the two oldest";
  EXPECT_EQ(WaitForSingleObject(queue.HasItemsEvent(), 0), WAIT_OBJECT_0);

  TrapPtr head = queue.TakeHead();
  ASSERT_TRUE(head);
  FakeSession::Sent sent{head->count, std::vector<BYTE>(head->bindings, head->bindings + head->used)};
  EXPECT_EQ(SentNumber(sent), 3u);
  // Put back at the head of a full queue, the oldest trap is the one dropped.
  queue.Append(MakeTrap(6));
  queue.Requeue(std::move(head));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 3u);
  std::vector<DWORD> order;
  while (TrapPtr trap = queue.TakeHead()) {
    sent = {trap->count, std::vector<BYTE>(trap->bindings, trap->bindings + trap->used)};
    order.push_back(SentNumber(sent));
  }
  EXPECT_EQ(order, (std::vector<DWORD>{4, 5, 6}));
  EXPECT_EQ(WaitForSingleObject(queue.HasItemsEvent(), 0), WAIT_TIMEOUT) << "reset when emptied";
}

// A coldStart trap, made as the start-up makes it.
TrapPtr MakeColdStart() {
  const DWORD arcs[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
  std::vector<BYTE> oid(kAxOidHeaderSize + sizeof(arcs));
  AxMakeOid(oid.data(), 0, 0, arcs);
  return TrapCreate(oid.data());
}

// The trap numbers in the queue, head first (a coldStart trap shows as 0); empties the queue.
std::vector<DWORD> Drain(TrapQueue& queue) {
  std::vector<DWORD> order;
  while (TrapPtr trap = queue.TakeHead())
    order.push_back(
        IsColdStartTrap(*trap)
            ? 0
            : SentNumber({trap->count, std::vector<BYTE>(trap->bindings, trap->bindings + trap->used)}));
  return order;
}

TEST(TrapQueueTest, TheBoundIsGenerousAndColdStartIsNeverDroppedFromTheHead) {
  EXPECT_GE(kTrapQueueCapacity, 4096u);
  winhost::testing::TempHostRoot root;
  g_Parameters.EnableTraps = 1;
  auto events = [&] {
    std::vector<std::pair<int, DWORD>> found;  // (id, number)
    for (const auto& event : winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl"))
      if (event["id"] == 107 || event["id"] == 108)
        found.emplace_back(event["id"].get<int>(), event["data"][0]["value"].get<DWORD>());
    return found;
  };
  {
    TrapQueue queue(3);
    ASSERT_TRUE(IsColdStartTrap(*MakeColdStart()));
    EXPECT_FALSE(IsColdStartTrap(*MakeTrap(1)));
    queue.Append(MakeColdStart());
    for (DWORD n = 1; n <= 4; ++n)
      queue.Append(MakeTrap(n));
    EXPECT_TRUE(queue.Dropping());
    EXPECT_EQ(events(), (std::vector<std::pair<int, DWORD>>{{107, 3}})) << "one event when dropping starts";
    // A trap that could not be sent goes back to the head; the full queue then drops the next oldest.
    TrapPtr head = queue.TakeHead();
    ASSERT_TRUE(head && IsColdStartTrap(*head));
    EXPECT_FALSE(queue.Dropping());
    EXPECT_EQ(events(), (std::vector<std::pair<int, DWORD>>{{107, 3}, {108, 2}})) << "and one with the count";
    queue.Append(MakeTrap(5));
    queue.Requeue(std::move(head));
    EXPECT_EQ(queue.Dropped(), 3u);
    EXPECT_EQ(Drain(queue), (std::vector<DWORD>{0, 4, 5}));
  }
  {
    // A spell still on when the queue goes ends with the queue.
    TrapQueue queue(1);
    queue.Append(MakeTrap(1));
    queue.Append(MakeTrap(2));
  }
  // The requeue began a second spell (one trap), the drain ended it; then the second queue's spell.
  EXPECT_EQ(events(),
            (std::vector<std::pair<int, DWORD>>{{107, 3}, {108, 2}, {107, 3}, {108, 1}, {107, 1}, {108, 1}}));
}

}  // namespace

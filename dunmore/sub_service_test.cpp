// The sub-service: its commands and their answers, the worker's timeline of passes and CPU samples, the
// SET items, the user trap, the numbered handshake, stop and restart, the unload of a running library,
// and a second process (tests/support/dunmore_host) sharing the agent state and the mutex.
#include "dunmore/sub_service.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "dunmore/test_host.h"
#include "platform/loader/loader.h"
#include "platform/winsock/winsock.h"

namespace dunmore {
namespace {

constexpr char16_t kServiceKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost";
constexpr char16_t kAgentKeyPath[] = u"SOFTWARE\\Tornel Seerwell Agent";

// Polls once a millisecond for up to 30 seconds and returns false when the time runs out. It
// measures with the standard library's steady clock, not with winhost::clock, so the limit holds
// when a test freezes or speeds up the platform clock.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SubServiceTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ResetSubServiceForTesting();
    winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kServiceKey) + u"\\Parameters");
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, possibly with its worker still running. The worker has
    // to end before HostTest::TearDown resets the state it works on and changes the clock.
    if (HostAgentWorkerRunning()) StopHostAgent();
    winhost::winsock::SetBindFailureForTesting(0);
    HostTest::TearDown();
  }
  static void SetTimeout(DWORD timeout) {
    RegKey key;
    ASSERT_TRUE(
        key.Create(HKEY_LOCAL_MACHINE, std::u16string(kServiceKey) + u"\\dunmore", REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(key.SetValue(u"Timeout", timeout));
  }
  // The argument is the address of the key handle, not the handle. The handle is closed as soon as
  // the start returns, so it is good for the call only. 0xFFFFFFFF means that the key didn't open
  // and the sub-service was never called.
  static DWORD Start() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
    const DWORD result = SubServiceControl(kCommandStart, &key);
    RegCloseKey(key);
    return result;
  }
  // `count` monitored programs that never run: a periodic pass then gives `count` notices of a second.
  static void MonitorMissingPrograms(int count) {
    std::u16string data;
    // Two letters keep the names apart: 0 gives "2missingaa", 27 gives "2missingbb" (27 % 26 = 1,
    // 27 / 26 = 1). They stay distinct lower-case letters up to a count of 676.
    for (int i = 0; i < count; ++i)
      data += u"2missing" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
              std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u'\0';
    data += u'\0';
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kProcMonKey, REG_OPTION_NON_VOLATILE));
    ASSERT_EQ(RegSetValueExW(key, kProcMonValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * 2)),
              ERROR_SUCCESS);
  }
  static bool NoticeWritten() { return RegKey::KeyExists(HKEY_LOCAL_MACHINE, kSoftwareRunningTrapKey); }
  // `text` is taken by value to give a writable buffer that lives until the call returns. The
  // length comes from the string's size, so a NUL inside the text is handed over too.
  static DWORD Set(DWORD item, std::string text) {
    AsnAny value{};
    value.asnType = ASN_OCTETSTRING;
    value.asnValue.string.stream = reinterpret_cast<BYTE*>(text.data());
    value.asnValue.string.length = static_cast<UINT>(text.size());
    return SubServiceSetData(item, 0, &value);
  }
  static std::string String(const char16_t* name) {
    RegKey key(HKEY_LOCAL_MACHINE, kAgentKeyPath, KEY_READ);
    std::u16string value;
    if (!key.GetValue(name, value)) return "<none>";
    return std::string(value.begin(), value.end());
  }
  static std::vector<BYTE> TrapData() {
    RegKey key(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + kGenericTrapKey, KEY_READ);
    return Binary(key, u"TrapData");
  }
  // Waits until the worker has begun its `waits`-th wait and sleeps in it, then moves the clock on.
  void AdvanceWhenAsleep(unsigned waits, std::uint64_t ms) {
    // The counter says that a wait has begun, the clock's waiter count that the worker is asleep
    // in it. Both are needed, because time moved on before the worker sleeps would not shorten its
    // wait.
    ASSERT_TRUE(WaitUntil([&] {
      return HostAgentWorkerCounts().waits >= waits &&
             winhost::clock::TimedWaitersAhead() > baseline_waiters_;
    })) << "waits "
        << HostAgentWorkerCounts().waits;
    winhost::clock::Advance(ms);
  }
  // Taken by a test after it switches to the manual clock and before Start, so that timed waiters
  // other than the worker aren't mistaken for it.
  std::size_t baseline_waiters_ = 0;
};

TEST_F(SubServiceTest, CommandsOutsideTheTableAndBeforeAStart) {
  EXPECT_EQ(SubServiceControl(0, nullptr), 0u);
  EXPECT_EQ(SubServiceControl(6, nullptr), 0u);
  EXPECT_EQ(SubServiceControl(kCommandCollect, nullptr), kEventSignalFailed);
  EXPECT_EQ(host_data::AgentState(), host_data::kNotStarted);
  EXPECT_EQ(SendUserTrap("early"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no worker, no mutex";
  EXPECT_EQ(Set(kItemServerRole, "x"), kSetNotCollecting);
}

// Each step supplies what the start before it lacked, so the refusals are seen one by one. Four
// bytes of the wrong type fail on the type; the text takes 24 bytes with its NUL, too many for a
// DWORD, and fails on the size. Neither may leave a worker behind.
TEST_F(SubServiceTest, StartRefusesABadTimeout) {
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kServiceKey);
  EXPECT_EQ(Start(), 0xFFFFFFFFu) << "no service key";
  RegKey service;
  ASSERT_TRUE(service.Create(HKEY_LOCAL_MACHINE, kServiceKey, REG_OPTION_NON_VOLATILE));
  EXPECT_EQ(Start(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no dunmore subkey";
  RegKey agent;
  ASSERT_TRUE(
      agent.Create(HKEY_LOCAL_MACHINE, std::u16string(kServiceKey) + u"\\dunmore", REG_OPTION_NON_VOLATILE));
  EXPECT_EQ(Start(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no Timeout";
  const BYTE four[4] = {1, 0, 0, 0};
  ASSERT_TRUE(agent.SetValue(u"Timeout", four, 4));
  EXPECT_EQ(Start(), kEventTimeoutType);
  EXPECT_FALSE(HostAgentWorkerRunning());
  ASSERT_TRUE(agent.SetValue(u"Timeout", u"a long text", REG_SZ));
  EXPECT_EQ(Start(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_FALSE(HostAgentWorkerRunning());
}

TEST_F(SubServiceTest, CommandsSetsAndTheUserTrap) {
  SetTimeout(120000);
  ASSERT_EQ(Start(), 0u);
  EXPECT_TRUE(HostAgentWorkerRunning());
  EXPECT_EQ(host_data::AgentState(), host_data::kIdle);
  // Idle is enough for the trap, which needs a running worker, but a role is accepted only while
  // collecting.
  EXPECT_EQ(Set(kItemServerRole, "idle"), kSetNotCollecting);
  EXPECT_EQ(SendUserTrap("while idle"), 0u);
  std::vector<BYTE> expected(255, 0);
  std::memcpy(expected.data(), "while idle", 10);
  EXPECT_EQ(TrapData(), expected);
  EXPECT_EQ(host_data::UserTrapTextBytes(), std::string(255, '\0')) << "the export leaves hostdata alone";

  EXPECT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  EXPECT_EQ(host_data::AgentState(), host_data::kCollecting);
  EXPECT_EQ(SubServiceControl(kCommandPing, nullptr), 0u);
  EXPECT_EQ(host_data::AgentState(), host_data::kCollecting);

  // Text that is too long is cut, not refused: 70 characters become 64 (kServerRoleChars), and 600
  // become 512 (kServerRoleDetailChars).
  EXPECT_EQ(Set(kItemServerRole, std::string(70, 'r')), kSetDone);
  EXPECT_EQ(String(u"ServerRole"), std::string(64, 'r'));
  EXPECT_EQ(Set(kItemServerRoleDetail, std::string(600, 'd')), kSetDone);
  EXPECT_EQ(String(u"ServerRoleDetail"), std::string(512, 'd'));
  AsnAny number{};
  number.asnType = ASN_INTEGER;
  number.asnValue.number = 5;
  EXPECT_EQ(SubServiceSetData(kItemServerRoleDetail, 0, &number), kSetRefused);
  EXPECT_EQ(SubServiceSetData(kItemServerRoleDetail, 0, nullptr), kSetRefused);
  EXPECT_EQ(Set(9999, "x"), kSetRefused);

  EXPECT_EQ(Set(kItemUserTrap, std::string(300, 'T')), kSetDone);
  EXPECT_EQ(TrapData(), std::vector<BYTE>(255, 'T'));
  // The length 5 is passed explicitly, since a plain literal would end at the NUL. "cd" is
  // dropped, and zeros replace the 255 T's of the trap before, so no old text shows behind a
  // shorter one.
  EXPECT_EQ(Set(kItemUserTrap, std::string("ab\0cd", 5)), kSetDone);
  expected.assign(255, 0);
  expected[0] = 'a';
  expected[1] = 'b';
  EXPECT_EQ(TrapData(), expected) << "the text ends at a NUL";
  EXPECT_EQ(Set(kItemRemoveClient, "WORKSTATION-0123456789"), kSetDone);
  EXPECT_EQ(host_data::ClientName(), "WORKSTATION-012");

  EXPECT_EQ(SubServiceControl(kCommandPause, nullptr), 0u);
  EXPECT_EQ(host_data::AgentState(), host_data::kIdle);
  EXPECT_EQ(StopHostAgent(), 0u);
  EXPECT_EQ(host_data::AgentState(), host_data::kStopping);
  EXPECT_FALSE(HostAgentWorkerRunning()) << "stop waits for the worker";
  EXPECT_EQ(SubServiceControl(kCommandPing, nullptr), kEventSignalFailed) << "stop closed the events";

  // A start after the stop begins afresh.
  ASSERT_EQ(Start(), 0u);
  EXPECT_EQ(host_data::AgentState(), host_data::kIdle);
  EXPECT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  EXPECT_EQ(Set(kItemServerRole, "again"), kSetDone);
}

// With a Timeout of 300000 ms the period is five slices of 60000 ms. The first time-out after the
// collect command brings a pass; then four slices end in a CPU sample each, and the fifth in the
// next pass.
TEST_F(SubServiceTest, PassesEveryTimeoutWithCpuSamplesBetween) {
  winhost::clock::UseManualClock();
  baseline_waiters_ = winhost::clock::TimedWaitersAhead();
  SetTimeout(300000);
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  unsigned waits = HostAgentWorkerCounts().waits;
  AdvanceWhenAsleep(waits, 60000);  // the first time-out: the first pass
  ASSERT_TRUE(WaitUntil([] { return HostAgentWorkerCounts().passes == 1; }));
  for (unsigned minute = 1; minute <= 4; ++minute) {
    AdvanceWhenAsleep(++waits, 60000);
    ASSERT_TRUE(WaitUntil([&] { return HostAgentWorkerCounts().cpu_samples == minute; })) << minute;
    EXPECT_EQ(HostAgentWorkerCounts().passes, 1u);
  }
  AdvanceWhenAsleep(++waits, 60000);
  ASSERT_TRUE(WaitUntil([] { return HostAgentWorkerCounts().passes == 2; }));
  EXPECT_EQ(HostAgentWorkerCounts().cpu_samples, 4u);
}

// A ping makes the worker begin a new wait. Pings 30 s apart never let a 60 s slice run out, so in
// 12 x 30 = 360 s, longer than the 300 s Timeout, neither another pass nor a CPU sample comes.
TEST_F(SubServiceTest, PingsPostponeEveryPass) {
  winhost::clock::UseManualClock();
  baseline_waiters_ = winhost::clock::TimedWaitersAhead();
  SetTimeout(300000);
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  unsigned waits = HostAgentWorkerCounts().waits;
  AdvanceWhenAsleep(waits, 60000);
  ASSERT_TRUE(WaitUntil([] { return HostAgentWorkerCounts().passes == 1; }));
  for (int i = 0; i < 12; ++i) {
    AdvanceWhenAsleep(++waits, 30000);
    ASSERT_EQ(SubServiceControl(kCommandPing, nullptr), 0u);  // the worker waits anew
  }
  EXPECT_EQ(HostAgentWorkerCounts().passes, 1u) << "six minutes of pings, no pass";
  EXPECT_EQ(HostAgentWorkerCounts().cpu_samples, 0u);
}

TEST_F(SubServiceTest, ALateReplyIsNotTakenByTheNextCommand) {
  // A clock 20 times faster: the 13 s handshake lasts 0.65 s; a pass of 60 notices 3 s (room for a
  // sanitizer build's slower worker between the pass and the pause).
  ASSERT_TRUE(winhost::clock::UseScaledClock(20));
  MonitorMissingPrograms(60);
  SetTimeout(1000);
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  ASSERT_TRUE(WaitUntil(NoticeWritten)) << "the first periodic pass";
  EXPECT_EQ(SubServiceControl(kCommandPing, nullptr), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the worker is busy with the pass";
  // After the pass the worker answers the ping that nobody waits for any more.
  ASSERT_TRUE(WaitUntil([] { return HostAgentWorkerCounts().passes >= 1; }));
  // Room for the worker to answer the abandoned ping, so that a stale reply is there before the
  // pause is sent. 300 ms here are 6 s on the scaled clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // That late reply must not answer the pause: the pause returns once the worker has taken it.
  EXPECT_EQ(SubServiceControl(kCommandPause, nullptr), 0u);
  // A return value of 0 alone could come from the ping's reply; the idle state shows that the
  // worker carried out the pause before the call returned.
  EXPECT_EQ(host_data::AgentState(), host_data::kIdle);
}

// At 100 times speed, 60 notices of a second each last 0.6 s, which leaves time to unload in
// mid-pass. The 13 s handshake shrinks to 0.13 s and may run out first, but the 120 s wait for the
// worker, now 1.2 s, outlasts the pass.
TEST_F(SubServiceTest, UnloadingTheLibraryWhileItCollectsStopsTheWorkerFirst) {
  ASSERT_TRUE(winhost::clock::UseScaledClock(100));
  MonitorMissingPrograms(60);
  SetTimeout(1000);
  HMODULE library = LoadLibraryW(u"dunmore.dll");
  ASSERT_NE(library, nullptr) << GetLastError();
  using Control = DWORD (*)(WORD, void*);
  auto control = winhost::ProcAs<Control>(GetProcAddress(library, "SubServiceControl"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetProcAddress(library, "StartHostAgent"), nullptr) << "only the four exports";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(control(kCommandStart, &key), 0u);
  RegCloseKey(key);
  ASSERT_EQ(control(kCommandCollect, nullptr), 0u);
  ASSERT_TRUE(WaitUntil(NoticeWritten)) << "a pass is running";
  EXPECT_EQ(host_data::AgentState(), host_data::kCollecting) << "this process maps the section too";
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(host_data::AgentState(), host_data::kStopping) << "the detach stopped the worker";
}

// The second process: tests/support/dunmore_host, one command per argument.
std::vector<std::string> RunHost(const std::vector<std::string>& commands) {
  // Single quotes keep a command with spaces as one argument and stop the shell from touching the
  // backslashes of a key path. A command must hold no single quote of its own.
  std::string line = winhost::testing::BinaryPath("dunmore_host");
  for (const std::string& command : commands)
    line += " '" + command + "'";
  std::vector<std::string> lines;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string text(buffer);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    // pclose waits for the child to exit, so an agent started in the other process is gone once
    // RunHost returns.
    pclose(pipe);
  }
  return lines;
}

// The agent's role changes sides. With no agent, the other process gets 2 for the trap and 3 for
// the SET; while this one collects, both succeed from there; after this one stops, the other runs
// a whole round from start to stop itself.
TEST_F(SubServiceTest, ASecondProcessSeesTheStateAndTheMutex) {
  SetTimeout(120000);
  EXPECT_EQ(RunHost({"trap before", "set 1142 early"}), (std::vector<std::string>{"trap: 2", "set: 3"}));
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(SubServiceControl(kCommandCollect, nullptr), 0u);
  EXPECT_EQ(RunHost({"trap from afar", "set 1142 remote role"}),
            (std::vector<std::string>{"trap: 0", "set: 0"}));
  EXPECT_EQ(String(u"ServerRole"), "remote role");
  std::vector<BYTE> expected(255, 0);
  std::memcpy(expected.data(), "from afar", 9);
  EXPECT_EQ(TrapData(), expected);
  ASSERT_EQ(StopHostAgent(), 0u);

  // The other process as the agent, and then this one's SET finds it gone.
  EXPECT_EQ(RunHost({"start System\\CurrentControlSet\\Services\\KzMgHost", "collect", "set 1143 detail",
                     "ping", "stop"}),
            (std::vector<std::string>{"start: 0", "collect: 0", "set: 0", "ping: 0", "stop: 0"}));
  EXPECT_EQ(String(u"ServerRoleDetail"), "detail");
  EXPECT_EQ(Set(kItemServerRole, "x"), kSetNotCollecting);
}

}  // namespace
}  // namespace dunmore

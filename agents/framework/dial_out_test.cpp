// Dial-out on trap in one process, with the remote-access calls of a fake library and the clock 100
// times faster (the start delay takes 0.3 s, the idle minute 0.6 s).
#include "agents/framework/dial_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/crypt/crypt.h"
#include "platform/loader/loader.h"
#include "platform/thread/thread.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

// The key in narrow characters, for the ANSI registry calls of this test. It must name the same
// key as kKeyWide below, which the code under test reads; if the two differ, the settings written
// here are not found and no case dials.
constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\DialOutTest\\Parameters";

// The fake library: a script of dial results, one per attempt (then success), and every call.
struct Call {
  std::string call;
  std::uintptr_t handle;
  std::string entry, number, user, password, domain;
  DWORD result;
  std::uint64_t at;  // platform ms
};
// The lock guards the fields because dials come from the test's thread while idle hang-ups come
// from the timer thread.
struct Fake {
  std::mutex lock;
  std::deque<DWORD> results;
  std::vector<Call> calls;
  std::vector<std::uintptr_t> up;  // handles whose line is up
  // SetUp does not reset this counter, so a handle is not reused between cases and a stale one
  // cannot pass for the current line.
  std::uintptr_t next = 0x100;
  std::vector<std::pair<DWORD, std::u16string>> reports;
};
Fake& TheFake() {
  static Fake fake;
  return fake;
}

DWORD FakeDial(void*, const char*, RasDialParamsA* params, DWORD, void*, HRASCONN* connection) {
  Fake& f = TheFake();
  std::lock_guard lock(f.lock);
  // An empty script means success, so a test that sets no results gets a line that connects at the
  // first attempt.
  const DWORD result = f.results.empty() ? 0 : f.results.front();
  if (!f.results.empty()) f.results.pop_front();
  // A failed attempt hands out a handle too, which obliges the caller to hang it up; the settings
  // test counts on that.
  const std::uintptr_t handle = f.next++;
  *connection = reinterpret_cast<HRASCONN>(handle);
  if (result == 0) f.up.push_back(handle);
  f.calls.push_back({"dial", handle, params->entry_name, params->phone_number, params->user_name,
                     params->password, params->domain, result, winhost::clock::NowMs()});
  return result;
}
DWORD FakeHangUp(HRASCONN connection) {
  Fake& f = TheFake();
  std::lock_guard lock(f.lock);
  const auto handle = reinterpret_cast<std::uintptr_t>(connection);
  // Erasing a handle that is not up does nothing, so hanging up a failed or dropped connection is
  // still recorded as a call.
  std::erase(f.up, handle);
  f.calls.push_back({"hangup", handle, {}, {}, {}, {}, {}, 0, winhost::clock::NowMs()});
  return 0;
}
DWORD FakeStatus(HRASCONN connection, RasConnStatusA* status) {
  Fake& f = TheFake();
  std::lock_guard lock(f.lock);
  const auto handle = reinterpret_cast<std::uintptr_t>(connection);
  // The caller has to fill in the structure's size before asking, otherwise the status is refused.
  if (status->size != sizeof(RasConnStatusA)) return 632;
  // A line counts as alive only while its handle is in `up`. Clearing that list is how a test
  // makes a line drop without a hang-up.
  if (std::find(f.up.begin(), f.up.end(), handle) == f.up.end()) return kRasErrorInvalidHandle;
  status->state = kRasConnected;
  return 0;
}
DWORD FakeErrorString(UINT error, char* text, DWORD size) {
  // Deliberately longer than the report's room: for error 619 it is 10 + 3 + 200 = 213 characters,
  // so the settings test can see the cut at 128.
  const std::string message = "line busy " + std::to_string(error) + std::string(200, '.');
  std::snprintf(text, size, "%s", message.c_str());
  return 0;
}
const RasFunctions kFake = {FakeDial, FakeHangUp, FakeStatus, FakeErrorString};

void Report(DWORD event_id, LPCWSTR text, DWORD) {
  Fake& f = TheFake();
  std::lock_guard lock(f.lock);
  f.reports.emplace_back(event_id, text);
}

const WCHAR kKeyWide[] = u"SYSTEM\\CurrentControlSet\\Services\\DialOutTest\\Parameters";
const DialOutNames kNames = {"hDialOutTestConn", kKeyWide, Report};

// Builds the stored form of a password, as the code under test expects to unprotect it. The check
// is an EXPECT because an ASSERT cannot be used in a function that returns a value. The output
// block belongs to the caller of CryptProtectData, so it is copied and then released with
// LocalFree.
std::vector<BYTE> Protected(const std::string& text) {
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

// One setting: a number, a text (REG_SZ) or bytes (REG_BINARY).
struct Setting {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
};
Setting Number(const char* name, DWORD value) {
  std::vector<BYTE> data(4);
  std::memcpy(data.data(), &value, 4);
  return {name, REG_DWORD, data};
}
Setting Text(const char* name, const std::string& text) {
  std::vector<BYTE> data(text.begin(), text.end());
  // The terminator is stored and counts towards the size: 15 letters make 16 bytes and 128 digits
  // make 129, which the length cases rely on.
  data.push_back(0);
  return {name, REG_SZ, data};
}
Setting Password(const std::string& text) {
  return {"Password", REG_BINARY, Protected(text)};
}

// Creates the key or opens the existing one, and replaces just the values given; others already
// there stay. A case that needs a value to be missing must therefore delete the key first.
void WriteSettings(const std::vector<Setting>& settings) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const Setting& s : settings)
    ASSERT_EQ(RegSetValueExA(key, s.name, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);
}

class DialOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(100);
    Fake& f = TheFake();
    std::lock_guard lock(f.lock);
    f.results.clear();
    f.calls.clear();
    f.up.clear();
    f.reports.clear();
    UseRasFunctionsForTesting(&kFake);
    // Manual-reset and never signalled in these tests, so the start delay and the mutex wait run
    // to their full length.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    // The stop comes first: it joins the timer thread and hangs up a line still up while the fake
    // calls and the fast clock are in place. Swapping the calls earlier would send that hang-up
    // elsewhere.
    StopDialOut();
    UseRasFunctionsForTesting(nullptr);
    CloseHandle(stop_);
    winhost::clock::UseRealClock();
  }
  // Returns a copy taken under the lock, so a test can walk the calls while the timer thread adds
  // another.
  std::vector<Call> Calls() {
    std::lock_guard lock(TheFake().lock);
    return TheFake().calls;
  }
  std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> found;
    for (const Call& c : Calls())
      if (c.call == name) found.push_back(c);
    return found;
  }
  // Waits (real time, bounded) until `name` was called `count` times.
  bool WaitFor(const std::string& name, std::size_t count, int seconds = 10) {
    // Measured on the steady clock, since the platform clock runs 100 times faster: 10 real
    // seconds are 1000 platform seconds, ample for the 60 s idle time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (CallsOf(name).size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Counted once more after the loop, so a call that arrives just at the deadline still passes.
    return CallsOf(name).size() >= count;
  }

  winhost::testing::TempHostRoot root_;
  HANDLE stop_ = nullptr;
};

// One row of the settings table: the registry values, the fake's script, and the expected dials,
// reports, entry and number.
struct SettingsCase {
  const char* what;
  std::vector<Setting> settings;
  std::deque<DWORD> results;
  std::size_t dials;
  std::size_t reports;
  std::string entry, number;
};

TEST_F(DialOutTest, SettingsDecideWhatIsDialledAndHowOften) {
  // The values most rows share. Rows that vary the password or the domain list their settings in
  // full instead.
  const std::vector<Setting> common = {Text("Username", "operator"), Password("s3cret"),
                                       Text("Domain", "SITE")};
  auto with = [&](std::vector<Setting> own) {
    own.insert(own.end(), common.begin(), common.end());
    return own;
  };
  // Retry counts further attempts, so Retry 2 allows 1 + 2 = 3 dials. With Retry 3 four are
  // allowed, but a connection ends them at the second and error 619 at the first. Only busy and
  // not-ready results are shown to be retried. The value 7 for AsyncActive1 expects number mode,
  // like 1. The "off" rows expect neither a dial nor a report, because unusable settings switch
  // dial-out off silently.
  std::vector<SettingsCase> cases = {
      {"phone-book entry, Retry ignored: one attempt",
       with({Number("AsyncActive1", 2), Text("PhoneBookEntry", "Office"), Number("Retry", 5)}),
       {kRasErrorLineBusy},
       1,
       1,
       "Office",
       ""},
      {"number, Retry 2, busy three times: three attempts, one report",
       with({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 2)}),
       {kRasErrorLineBusy, kRasErrorLineBusy, kRasErrorLineBusy},
       3,
       1,
       "",
       "5550100"},
      {"device not ready, then connected",
       with({Number("AsyncActive1", 7), Text("PhoneNumber", "5550100"), Number("Retry", 3)}),
       {kRasErrorDeviceNotReady, 0},
       2,
       0,
       "",
       "5550100"},
      {"another error ends the attempts",
       with({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 3)}),
       {619},
       1,
       1,
       "",
       "5550100"},
      {"Domain of 16 bytes: off",
       {Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
        Text("Username", "operator"), Password("s3cret"), Text("Domain", "ABCDEFGHIJKLMNO")},
       {},
       0,
       0,
       "",
       ""},
      {"Password not protected: off",
       {Number("AsyncActive1", 1),
        Text("PhoneNumber", "5550100"),
        Number("Retry", 0),
        Text("Username", "operator"),
        {"Password", REG_BINARY, {'s', '3', 'c'}},
        Text("Domain", "SITE")},
       {},
       0,
       0,
       "",
       ""},
      {"Password as text: off",
       {Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
        Text("Username", "operator"), Text("Password", "s3cret"), Text("Domain", "SITE")},
       {},
       0,
       0,
       "",
       ""},
      {"AsyncActive1 0: off",
       with({Number("AsyncActive1", 0), Text("PhoneNumber", "5550100"), Number("Retry", 0)}),
       {},
       0,
       0,
       "",
       ""},
      {"AsyncActive1 as text: off",
       with({Text("AsyncActive1", "1"), Text("PhoneNumber", "5550100"), Number("Retry", 0)}),
       {},
       0,
       0,
       "",
       ""},
      {"number mode without Retry: off",
       with({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100")}),
       {},
       0,
       0,
       "",
       ""},
      {"phone number of 129 bytes: off",
       with({Number("AsyncActive1", 1), Text("PhoneNumber", std::string(128, '5')), Number("Retry", 0)}),
       {},
       0,
       0,
       "",
       ""},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Values from the previous row would otherwise remain; a leftover Retry, for instance, would
    // turn the row without Retry into a valid one. The result is ignored because the key may not
    // exist yet.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    WriteSettings(c.settings);
    // Set after SetUp, which empties the script, and before the pass that consumes it.
    TheFake().results = c.results;
    DialOutOnTrap(kNames, stop_);
    const std::vector<Call> dials = CallsOf("dial");
    ASSERT_EQ(dials.size(), c.dials);
    for (const Call& dial : dials) {
      EXPECT_EQ(dial.entry, c.entry);
      EXPECT_EQ(dial.number, c.number);
      EXPECT_EQ(dial.user, "operator");
      EXPECT_EQ(dial.password, "s3cret");
      EXPECT_EQ(dial.domain, "SITE");
    }
    // Every failed attempt was hung up.
    std::size_t failed = 0;
    for (const Call& dial : dials)
      failed += dial.result != 0;
    // A line that connected is not counted, because its idle minute (0.6 s real) has not run out
    // yet. In the not-ready row two dials therefore give one hang-up.
    EXPECT_EQ(CallsOf("hangup").size(), failed);
    ASSERT_EQ(TheFake().reports.size(), c.reports);
    if (c.reports == 1) {
      EXPECT_EQ(TheFake().reports[0].first, kEventDialOutFailed);
      EXPECT_EQ(TheFake().reports[0].second.size(), kDialOutErrorTextRoom) << "cut at 128 characters";
      EXPECT_EQ(TheFake().reports[0].second.substr(0, 10), u"line busy ");
    }
    // Settings are read once per start, so without the stop in here the next row would run with
    // this row's settings.
    TearDown();
  }
}

TEST_F(DialOutTest, SettingsAreReadOncePerStart) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  // The first dial must fail: with a line up, the second pass would have no reason to dial and the
  // test could not tell which settings it used.
  TheFake().results = {kRasErrorLineBusy};
  DialOutOnTrap(kNames, stop_);
  // Switches dial-out off in the registry. Had the second pass read it again, the count below
  // would be 1 instead of 2.
  WriteSettings({Number("AsyncActive1", 0)});
  DialOutOnTrap(kNames, stop_);
  EXPECT_EQ(CallsOf("dial").size(), 2u) << "the changed setting takes effect at the next start";
}

TEST_F(DialOutTest, AFreshLineDropsAMinuteAfterItsPass) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  DialOutOnTrap(kNames, stop_);
  const std::uint64_t passed = winhost::clock::NowMs();
  ASSERT_EQ(CallsOf("dial").size(), 1u);
  ASSERT_TRUE(WaitFor("hangup", 1));
  const Call hang_up = CallsOf("hangup")[0];
  EXPECT_EQ(hang_up.handle, CallsOf("dial")[0].handle);
  EXPECT_GE(hang_up.at, passed + kDialOutIdleMs);
  // The slack of 20000 platform ms is 0.2 s of real time for a late wake of the timer thread.
  EXPECT_LT(hang_up.at, passed + kDialOutIdleMs + 20000);
  // The next pass dials afresh.
  DialOutOnTrap(kNames, stop_);
  EXPECT_EQ(CallsOf("dial").size(), 2u);
}

TEST_F(DialOutTest, APassOnALiveLineStartsTheMinuteAnew) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  DialOutOnTrap(kNames, stop_);
  // Well inside the minute, so that a busy machine's late wake still finds the line up. The time is
  // read before the pass: the timer may take the pass's toggle before the pass returns.
  Sleep(10000);
  const std::uint64_t second = winhost::clock::NowMs();
  DialOutOnTrap(kNames, stop_);
  EXPECT_EQ(CallsOf("dial").size(), 1u) << "the line was still up";
  ASSERT_TRUE(WaitFor("hangup", 1));
  // The second pass comes about 10 s into the first minute. A timer that kept its old deadline
  // would hang up some 50 s after `second`, short of the 60 s required here.
  EXPECT_GE(CallsOf("hangup")[0].at, second + kDialOutIdleMs);
}

TEST_F(DialOutTest, ALineThatDroppedIsHungUpAndDialledAgain) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  DialOutOnTrap(kNames, stop_);
  {
    std::lock_guard lock(TheFake().lock);
    TheFake().up.clear();  // the line went down
  }
  DialOutOnTrap(kNames, stop_);
  const std::vector<Call> calls = Calls();
  // The order matters: the dead connection's handle is released before the new dial, so no handle
  // is left behind.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].call, "hangup");
  EXPECT_EQ(calls[1].handle, calls[0].handle);
  EXPECT_EQ(calls[2].call, "dial");
  const std::uint64_t redial = calls[2].at;
  ASSERT_TRUE(WaitFor("hangup", 2));
  EXPECT_GE(CallsOf("hangup")[1].at, redial + kDialOutIdleMs) << "the timer runs for the new line";
}

TEST_F(DialOutTest, StopHangsUpAndEndsTheTimer) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  DialOutOnTrap(kNames, stop_);
  StopDialOut();
  // Needs no WaitFor, because the stop has hung up by the time it returns.
  ASSERT_EQ(CallsOf("hangup").size(), 1u);
  // Sleeps past the moment the idle timer would have fired (61 s, 0.61 s real); a surviving timer
  // thread would show as a second hang-up. TearDown then stops again, so a repeated stop must do
  // no harm.
  Sleep(kDialOutIdleMs + 1000);
  EXPECT_EQ(CallsOf("hangup").size(), 1u);
}

// Another holder of the shared mutex holds the pass back only for the bounded time.
TEST_F(DialOutTest, AMutexHeldElsewhereBoundsTheWait) {
  WriteSettings({Number("AsyncActive1", 1), Text("PhoneNumber", "5550100"), Number("Retry", 0),
                 Text("Username", "operator"), Password("s3cret"), Text("Domain", "SITE")});
  HANDLE held = nullptr;
  std::thread holder([&] {
    // Taken by a thread of its own because a mutex belongs to a thread: the test's thread could
    // simply acquire its own mutex again, and the release must come from the owner.
    held = CreateMutexA(nullptr, TRUE, kNames.mutex);
    // Longer than the upper bound checked below (30000 + 120000 + 60000 = 210000 ms), so the pass
    // ends by its own limit and not because the mutex came free.
    Sleep(400000);
    ReleaseMutex(held);
  });
  while (held == nullptr)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t start = winhost::clock::NowMs();
  DialOutOnTrap(kNames, stop_);
  const std::uint64_t waited = winhost::clock::NowMs() - start;
  // A pass that does not get the mutex gives up dialling and returns, so the traps go on without
  // the line.
  EXPECT_TRUE(CallsOf("dial").empty());
  EXPECT_GE(waited, kDialOutStartDelayMs + kDialOutMutexWaitMs);
  EXPECT_LT(waited, kDialOutStartDelayMs + kDialOutMutexWaitMs + 60000);
  // Joined before the handle is closed, since the thread still releases the mutex through it.
  holder.join();
  CloseHandle(held);
}

// Uses no fixture, so the fake calls are not installed and the real lookup runs.
TEST(DialOutLibraryTest, LoadsTheLibraryByItsFullSystemPath) {
  winhost::testing::TempHostRoot root;
  RasFunctions functions;
  HMODULE module = nullptr;
  ASSERT_EQ(LoadRasFunctions(&functions, &module), 0u);
  EXPECT_NE(functions.dial, nullptr);
  EXPECT_NE(functions.error_string, nullptr);
  FreeLibrary(module);
}

}  // namespace

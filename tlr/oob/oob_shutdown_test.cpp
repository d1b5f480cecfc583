// Out-of-band requests through the receive thread's sorting, as the transport hands them over: what
// the console user sees, what is asked of the system, the events and the answer to the processor.
#include "tlr/oob/oob_shutdown.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "agentx/service13.h"
#include "platform/base/object.h"
#include "platform/etw/etw_sink.h"
#include "platform/shutdown/privilege.h"
#include "platform/shutdown/shutdown.h"
#include "platform/shutdown/wts.h"
#include "platform/testing/host_root.h"
#include "tlr/service/service_etw.h"
#include "tlr/transport/service13_dispatch.h"

namespace {

// The answer must carry the same sequence number as the request.
constexpr WORD kSequence = 0x0042;

// Builds a request as it would arrive. With `terminated` false the closing NUL is left out: "abc"
// then takes 19 bytes instead of 20.
std::vector<BYTE> Request(DWORD operation, DWORD timeout, const std::string& reason, bool terminated = true) {
  std::vector<BYTE> packet(kOobReasonOffset + reason.size() + (terminated ? 1 : 0), 0);
  // The size in the header covers the whole packet; the fixture's sender relies on that field to
  // know how much to copy.
  MPCHDR{static_cast<WORD>(packet.size()), kSequence, XMIF_CMD_OUT_OF_BAND, MPC_SERVICE_AGENTX, 0}.Store(
      packet.data());
  // Writes both numbers little-endian, the order the handler reads: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) {
    packet[kOobOperationOffset + i] = static_cast<BYTE>(operation >> (8 * i));
    packet[kOobTimeoutOffset + i] = static_cast<BYTE>(timeout >> (8 * i));
  }
  std::copy(reason.begin(), reason.end(), packet.begin() + kOobReasonOffset);
  return packet;
}

// As a process with the right to shut down would have it, for the requests the tests make themselves.
void EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  CloseHandle(token);
}

// The header keeps its old size, as when fewer bytes arrive than the header announces.
std::vector<BYTE> Cut(std::vector<BYTE> packet, std::size_t length) {
  packet.resize(length);
  return packet;
}

// Events 110 to 112 of the service's provider, oldest first.
std::vector<nlohmann::json> ShutdownEvents() {
  std::vector<nlohmann::json> events;
  // The sink is read anew on each call and keeps earlier events, so tests compare counts taken
  // before and after a request.
  for (nlohmann::json& event : winhost::etw::ReadJsonLines(winhost::etw::SinkPath())) {
    if (event["id"] >= 110 && event["id"] <= 112) events.push_back(std::move(event));
  }
  return events;
}

std::vector<nlohmann::json> Initiations() {
  std::vector<nlohmann::json> calls;
  // Counts attempts, including those the system turned down.
  for (nlohmann::json& call : winhost::shutdown::History()) {
    if (call["call"] == "InitiateSystemShutdownEx") calls.push_back(std::move(call));
  }
  return calls;
}

// Joins the real request handler to a dispatcher whose sender only stores packets in sent_, so a
// test can look at the answer to the processor. The pending mark, the console session and the
// privilege failure outlive a test, which is why the destructor resets them.
class OutOfBandTest : public ::testing::Test {
 protected:
  OutOfBandTest()
      : dispatcher_(
            queue_, pending_, AxNotificationHandlers{nullptr, HandleOutOfBandRequest},
            [this](const BYTE* packet) { sent_.emplace_back(packet, packet + MPCHDR::Load(packet).size); },
            [] { return DWORD{0}; }) {
    EnableShutdownPrivilege();
  }

  ~OutOfBandTest() override {
    // The mark is global to the process: if it stayed set, the next test's first shutdown request
    // would return 0 without asking the system.
    CancelSystemShutdown();
    winhost::privileges::FailAdjustmentsForTesting(false);
    winhost::wts::ResetConsoleSessionForTesting();
    EndServiceEtwRegistration();
    EndServiceEtwRegistration();
  }

  // Dispatches the packet in a full receive buffer, as the receive thread does.
  void Dispatch(const std::vector<BYTE>& packet) {
    // The bytes after the packet are filled with a non-zero value, so code that reads past the
    // received size finds no NUL to stop it by luck.
    buffer_.fill(0xA5);
    std::copy(packet.begin(), packet.end(), buffer_.begin());
    // The handler's result does not change the action: a request that fails is still sorted as out
    // of band.
    EXPECT_EQ(dispatcher_.Dispatch(buffer_.data(), buffer_.size(), packet.size()),
              Service13Action::kOutOfBand);
  }

  // The order of the members matters. The root is built first and destroyed last, and the queue
  // and the pending list must exist before the dispatcher that is given them.
  winhost::testing::TempHostRoot root_;
  PduQueue queue_;
  PendingRequestList pending_;
  std::vector<std::vector<BYTE>> sent_;
  Service13Dispatcher dispatcher_;
  std::array<BYTE, XMIF_MAX_PACKET> buffer_{};
};

// Runs each row from a known state and checks every visible effect. The request goes straight to
// the handler first, for its return code, and in most rows a second time through the dispatcher,
// for the answer. The checks look at the first entry added after the counts were taken, which
// belongs to the direct call.
TEST_F(OutOfBandTest, RequestTable) {
  // What is in place before the request. A shutdown of others is asked of the system directly, so
  // our own mark stays clear.
  enum class Before { kNothing, kOurShutdownPending, kOtherShutdownPending, kPrivilegeRefused };
  struct Case {
    const char* name;
    Before before;
    DWORD console;
    DWORD operation;
    DWORD timeout;
    std::string reason;
    std::optional<std::string> message;  // shown at the console
    int event;                           // 0: none
    std::string event_text;
    DWORD result;
    bool initiated;                      // a new InitiateSystemShutdownEx call made
    // No value means that the system has nothing pending; otherwise true for a reboot and false
    // for a shutdown.
    std::optional<bool> pending_reboot;  // shutdown.json afterwards
    // Our own mark, which can differ from the system's state: with a shutdown of others pending it
    // stays false.
    bool pending_mark;
  };
  // Long enough to pass both the message limit of 1023 and the reason line limit of 255.
  const std::string long_reason(2000, 'r');
  // In the row with a second request, a reboot is asked for while our shutdown is pending; the
  // expected pending kind stays false because the first request stands.
  const Case cases[] = {
      {"reboot, no reason", Before::kNothing, 1, kOobReboot, 60, "",
       "The out of band management system will gracefully reboot the system in 60 seconds.", 111, "", 0, true,
       true, true},
      {"shutdown with a reason", Before::kNothing, 3, kOobShutdown, 300, "fan failure",
       "The out of band management system will gracefully shutdown the system in 300 seconds. Reason: fan "
       "failure",
       110, "Reason: fan failure", 0, true, false, true},
      {"no user at the console", Before::kNothing, 0, kOobShutdown, 30, "", std::nullopt, 110, "", 0, true,
       false, true},
      {"no console session at all", Before::kNothing, winhost::wts::kNoConsoleSession, kOobReboot, 30, "x",
       std::nullopt, 111, "Reason: x", 0, true, true, true},
      {"a time-out of 0 is still recorded", Before::kNothing, 1, kOobShutdown, 0, "",
       "The out of band management system will gracefully shutdown the system in 0 seconds.", 110, "", 0,
       true, false, true},
      {"a second request while ours is pending starts nothing", Before::kOurShutdownPending, 1, kOobReboot,
       10, "", "The out of band management system will gracefully reboot the system in 10 seconds.", 111, "",
       0, false, false, true},
      {"a failing shutdown call leaves nothing pending", Before::kOtherShutdownPending, 1, kOobShutdown, 10,
       "", "The out of band management system will gracefully shutdown the system in 10 seconds.", 110, "",
       ERROR_SHUTDOWN_IN_PROGRESS, true, true, false},
      {"privilege refused", Before::kPrivilegeRefused, 1, kOobShutdown, 10, "",
       "The out of band management system will gracefully shutdown the system in 10 seconds.", 110, "",
       ERROR_NOT_ALL_ASSIGNED, false, std::nullopt, false},
      {"cancel of ours", Before::kOurShutdownPending, 1, kOobCancel, 99, "by admin",
       "The out of band management system has cancelled the scheduled graceful shutdown or reboot. Reason: "
       "by "
       "admin",
       112, "Reason: by admin", 0, false, std::nullopt, false},
      {"cancel with nothing pending", Before::kNothing, 1, kOobCancel, 0, "",
       "The out of band management system has cancelled the scheduled graceful shutdown or reboot.", 112, "",
       ERROR_NO_SHUTDOWN_IN_PROGRESS, false, std::nullopt, false},
      {"cancel does not touch a shutdown of others", Before::kOtherShutdownPending, 1, kOobCancel, 0, "",
       "The out of band management system has cancelled the scheduled graceful shutdown or reboot.", 112, "",
       ERROR_NO_SHUTDOWN_IN_PROGRESS, false, true, false},
      {"unknown operation", Before::kNothing, 1, 3, 10, "x", std::nullopt, 0, "", ERROR_NOT_SUPPORTED, false,
       std::nullopt, false},
      {"a long reason is cut", Before::kNothing, 1, kOobShutdown, 5, long_reason,
       ("The out of band management system will gracefully shutdown the system in 5 seconds. Reason: " +
        long_reason)
           .substr(0, 1023),
       110, ("Reason: " + long_reason).substr(0, 255), 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean slate: nothing of ours or of others pending.
    CancelSystemShutdown();
    // CancelSystemShutdown leaves a shutdown of others alone, so one left by an earlier row has to
    // be aborted directly. Often nothing is pending, so the result is not checked.
    AbortSystemShutdownW(nullptr);
    // Must come before the privilege is enabled, since an earlier row may have left the failure
    // switched on.
    winhost::privileges::FailAdjustmentsForTesting(false);
    EnableShutdownPrivilege();
    winhost::wts::SetConsoleSessionForTesting(c.console);
    if (c.before == Before::kOurShutdownPending) {
      // Goes through our own function, so both the system's request and our mark are set.
      ASSERT_EQ(StartSystemShutdown(600, false, u""), ERROR_SUCCESS);
    } else if (c.before == Before::kOtherShutdownPending) {
      // A reboot, while the failing row asks for a shutdown: finding a reboot pending afterwards
      // shows that the other request was not replaced.
      ASSERT_TRUE(InitiateSystemShutdownExW(nullptr, u"someone else's", 600, FALSE, TRUE, 0));
    } else if (c.before == Before::kPrivilegeRefused) {
      winhost::privileges::FailAdjustmentsForTesting(true);
    }
    // The counts are taken after the preparation, so the call that sets up a pending shutdown is
    // not mistaken for one made by the request.
    const std::size_t messages_before = winhost::wts::RecordedMessages().size();
    const std::size_t events_before = ShutdownEvents().size();
    const std::size_t initiations_before = Initiations().size();
    sent_.clear();

    const std::vector<BYTE> request = Request(c.operation, c.timeout, c.reason);
    EXPECT_EQ(HandleOutOfBandRequest(request.data(), request.size()), c.result);
    // The same request again through the receive thread's sorting, for the answer; where the first
    // started something, the repeat finds it pending (a cancel finds nothing and is not repeated).
    if (c.operation != kOobCancel && c.result == ERROR_SUCCESS) {
      Dispatch(request);
      // A request that finds ours already pending still counts as a success, so the repeat is
      // answered too.
      ASSERT_EQ(sent_.size(), 1u);
      // The expected answer is as long as the request, with the same sequence number and the
      // answer command; everything after the header is zero, so the operation, time-out and reason
      // are not echoed.
      std::vector<BYTE> answer(request.size(), 0);
      MPCHDR{static_cast<WORD>(request.size()), kSequence, XMIF_CMD_OUT_OF_BAND_ANSWER, MPC_SERVICE_AGENTX, 0}
          .Store(answer.data());
      EXPECT_EQ(sent_[0], answer);
    } else if (c.result != ERROR_SUCCESS) {
      // The cause of the failure is still in place, so the repeat fails as well, and a failure
      // sends nothing to the processor.
      Dispatch(request);
      EXPECT_TRUE(sent_.empty());
    }

    const auto messages = winhost::wts::RecordedMessages();
    if (c.message) {
      // At least one more, not exactly one, because the repeated request shows its message again.
      ASSERT_GE(messages.size(), messages_before + 1);
      EXPECT_EQ(messages[messages_before]["session"], c.console);
      EXPECT_EQ(messages[messages_before]["title"], "Tallyr Message");
      EXPECT_EQ(messages[messages_before]["message"], *c.message);
      EXPECT_EQ(messages[messages_before]["style"], MB_ICONEXCLAMATION | MB_SERVICE_NOTIFICATION);
      EXPECT_EQ(messages[messages_before]["wait"], false);
    } else {
      // An exact match here, so neither the direct call nor the repeat may have shown anything.
      EXPECT_EQ(messages.size(), messages_before);
    }

    const auto events = ShutdownEvents();
    if (c.event != 0) {
      ASSERT_GE(events.size(), events_before + 1);
      const nlohmann::json& event = events[events_before];
      EXPECT_EQ(event["id"], c.event);
      // Level 4 is information, whatever the outcome of the request.
      EXPECT_EQ(event["level"], 4);
      const nlohmann::json& data = event["data"];
      // A cancel event holds only the reason line. The other two put the time-out before it, so
      // the last item is the reason in all three.
      if (c.event == 112) {
        ASSERT_EQ(data.size(), 1u);
      } else {
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0]["value"], c.timeout);
      }
      EXPECT_EQ(data.back()["type"], "utf16");
      EXPECT_EQ(data.back()["value"], c.event_text);
    } else {
      EXPECT_EQ(events.size(), events_before);
    }

    const auto initiations = Initiations();
    ASSERT_GE(initiations.size(), initiations_before);
    // Compares only whether calls were added: where the system refuses, the direct call and the
    // repeat each make one.
    EXPECT_EQ(initiations.size() > initiations_before, c.initiated);
    if (c.initiated && c.result == ERROR_SUCCESS) {
      const nlohmann::json& call = initiations[initiations_before];
      // The dialog says "restart" where the console message says "reboot".
      const std::string verb = c.operation == kOobReboot ? "restart" : "shutdown";
      const std::string reason_line = c.reason.empty() ? "" : ("Reason: " + c.reason).substr(0, 255);
      EXPECT_EQ(call["message"],
                ("TLR: System " + verb + " requested by out of band management system. " + reason_line)
                    .substr(0, 511));
      EXPECT_EQ(call["timeout"], c.timeout);
      EXPECT_EQ(call["force_apps_closed"], true);
      EXPECT_EQ(call["reboot"], c.operation == kOobReboot);
      EXPECT_EQ(call["reason"], SHTDN_REASON_MAJOR_SYSTEM | SHTDN_REASON_MINOR_ENVIRONMENT);
    }
    // The system's state and our mark are checked separately, because a shutdown of others sets
    // only the first.
    const auto pending = winhost::shutdown::PendingRequest();
    EXPECT_EQ(pending.has_value(), c.pending_reboot.has_value());
    if (pending && c.pending_reboot) {
      EXPECT_EQ((*pending)["reboot"], *c.pending_reboot);
    }
    EXPECT_EQ(IsSystemShutdownPending(), c.pending_mark);
  }
}

// The first request fails because another shutdown is pending, and it must take its mark back.
// With the mark left set, the second request would also return 0 but start nothing, so the pending
// request itself is checked. It must be a reboot, while the other one was a shutdown.
TEST_F(OutOfBandTest, AFailedRequestCanBeRetried) {
  ASSERT_TRUE(InitiateSystemShutdownExW(nullptr, u"someone else's", 600, FALSE, FALSE, 0));
  const std::vector<BYTE> request = Request(kOobReboot, 30, "");
  EXPECT_EQ(HandleOutOfBandRequest(request.data(), request.size()), ERROR_SHUTDOWN_IN_PROGRESS);
  ASSERT_TRUE(AbortSystemShutdownW(nullptr));
  EXPECT_EQ(HandleOutOfBandRequest(request.data(), request.size()), ERROR_SUCCESS);
  const auto pending = winhost::shutdown::PendingRequest();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)["reboot"], true);
}

// The valid packets are cancels with nothing pending: they show the reason at the console but
// start nothing, so no row needs a cleanup.
TEST_F(OutOfBandTest, ReasonsAndShortPacketsStayWithinTheBytesThatArrived) {
  // Without a user session no message would be recorded and the tails could not be compared.
  winhost::wts::SetConsoleSessionForTesting(1);
  struct Case {
    const char* name;
    std::vector<BYTE> packet;
    DWORD result;
    // No value means that the packet is refused before any message is shown.
    std::optional<std::string> message_tail;
  };
  // The explicit length of 5 keeps the NUL and the text after it in the string. A packet of 15
  // bytes lacks the last byte of the time-out, one short of the minimum of 16.
  const Case cases[] = {
      {"no NUL: the reason ends with the packet", Request(kOobCancel, 0, "abc", false),
       ERROR_NO_SHUTDOWN_IN_PROGRESS, " Reason: abc"},
      {"text after the NUL is not read", Request(kOobCancel, 0, std::string("ab\0cd", 5)),
       ERROR_NO_SHUTDOWN_IN_PROGRESS, " Reason: ab"},
      {"no reason bytes at all", Request(kOobCancel, 0, "", false), ERROR_NO_SHUTDOWN_IN_PROGRESS,
       "shutdown or reboot."},
      {"too short for the time-out", Cut(Request(kOobShutdown, 5, ""), 15), ERROR_INVALID_DATA, std::nullopt},
      {"a header alone", std::vector<BYTE>(8, 0), ERROR_INVALID_DATA, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = winhost::wts::RecordedMessages().size();
    EXPECT_EQ(HandleOutOfBandRequest(c.packet.data(), c.packet.size()), c.result);
    const auto messages = winhost::wts::RecordedMessages();
    if (!c.message_tail) {
      EXPECT_EQ(messages.size(), before);
      continue;
    }
    // Exactly one more, as each packet is handled only once here.
    ASSERT_EQ(messages.size(), before + 1);
    const std::string text = messages.back()["message"];
    // Comparing the end of the text catches a reason that runs on: with "cd" read as well, it
    // would no longer end in "ab".
    EXPECT_TRUE(text.ends_with(*c.message_tail)) << text;
  }
  // The shortened shutdown request in particular must not have set the mark.
  EXPECT_FALSE(IsSystemShutdownPending());
}

}  // namespace

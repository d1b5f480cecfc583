/*
 * Feeds hand-built packets to ForwardProcessorEvent and reads the written events back from the ETW
 * sink as JSON. The sink grows during a test, so cases compare the number of events before and
 * after a call. Further tests cover the service check that suppresses forwarding and the
 * hexadecimal reader behind the class and code fields.
 */
#include "tlr/oob/event_forwarding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/etw/etw_sink.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"
#include "tlr/oob/event_text.h"
#include "tlr/service/service_etw.h"

namespace {

// An event packet: header (command 0x95, service 13), the stated length, the text.
std::vector<BYTE> Packet(const std::string& text, std::size_t stated) {
  // Zero-filled, so header bytes not set below and the six unread bytes before the text are 0. The
  // size in bytes 0 and 1 is the real one, whereas `stated` may disagree with the text on purpose.
  std::vector<BYTE> packet(kProcessorEventTextOffset + text.size(), 0);
  packet[0] = static_cast<BYTE>(packet.size());
  packet[1] = static_cast<BYTE>(packet.size() >> 8);
  packet[4] = 0x95;
  packet[6] = 13;
  // Low byte first, as ForwardProcessorEvent reads it: 4000 is 0x0FA0, stored as A0 0F.
  packet[8] = static_cast<BYTE>(stated);
  packet[9] = static_cast<BYTE>(stated >> 8);
  std::copy(text.begin(), text.end(), packet.begin() + kProcessorEventTextOffset);
  return packet;
}

// The ordinary case, in which the stated length is the text's true length.
std::vector<BYTE> Packet(const std::string& text) {
  return Packet(text, text.size());
}

// Returns everything written so far, oldest first, so the newest event is at the back.
std::vector<nlohmann::json> Events() {
  return winhost::etw::ReadJsonLines(winhost::etw::SinkPath());
}

class EventForwardingTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the registration ends while the temporary
  // host root still exists.
  void TearDown() override { EndServiceEtwRegistration(); }
  winhost::testing::TempHostRoot root_;
};

// Class 0x12 is 18 and code 1F is 31. The event id is class * 256 plus a number for the severity,
// here 18 * 256 + 9 = 4617. The description's trailing space stays, because the action is joined
// on without a separator.
const std::string kCaution =
    R"({"Class":"0x12","Code":"1F","Severity":"Caution","Description":"Fan 3 failed. ","Action":"Replace it."})";

TEST_F(EventForwardingTest, TextsBecomeEvents) {
  struct Case {
    const char* name;
    std::string text;
    // The low byte follows the severity: 9 caution, 6 repaired, 15 critical, 2 informational, 3
    // popup or unknown. The class therefore has to fit in 8 bits: 0x100 would give 65545, which a
    // 16-bit id would turn into 9.
    int id;  // -1: no event
    int level;
    std::vector<DWORD> numbers;  // the numbers before the text
    // In UTF-8, as the JSON gives it, so the single ANSI byte B0 is expected as C2 B0.
    std::string shown;
  };
  // Longer than the limit by itself, so the cut at 2047 characters also drops the action that
  // follows.
  const std::string long_description(3000, 'd');
  const Case cases[] = {
      {"caution", kCaution, 4617, 3, {4617, 18, 31}, "Fan 3 failed. Replace it."},
      {"repaired carries the id and the text only",
       R"({"Class":"0x12","Code":"1F","Severity":"Repaired","Description":"Fan 3 ","Action":"works"})",
       4614,
       4,
       {4614},
       "Fan 3 works"},
      {"critical, spaces and key order",
       "{ \"Severity\" : \"Critical\", \"Action\": \"Call\" , \"Description\":\"Power \",\n "
       "\"Code\":\"0X2\", "
       "\"Class\":\"6\" }",
       6 * 256 + 15,
       2,
       {6 * 256 + 15, 6, 2},
       "Power Call"},
      {"last value closed by the brace, bare numbers",
       R"({"Class":2,"Code":10,"Severity":"Informational","Description":"Up","Action":"none"})",
       2 * 256 + 2,
       4,
       {2 * 256 + 2, 2, 16},
       "Upnone"},
      {"hex reading stops at a non-digit, none gives 0",
       R"({"Class":"3g","Code":"zz","Severity":"Popup","Description":"Shown","Action":""})",
       3 * 256 + 3,
       4,
       {3 * 256 + 3, 3, 0},
       "Shown"},
      {"a key's name inside a value is not a key",
       R"({"Description":"\"Code\":\"99\", says the log","Class":"2","Code":"5","Severity":"Unknown","Action":""})",
       2 * 256 + 3,
       4,
       {2 * 256 + 3, 2, 5},
       "\"Code\":\"99\", says the log"},
      {"a value holding a quote and a comma is kept whole",
       R"({"Class":"2","Code":"5","Severity":"Unknown","Description":"say \"hi\", then go","Action":"."})",
       2 * 256 + 3,
       4,
       {2 * 256 + 3, 2, 5},
       "say \"hi\", then go."},
      {"ANSI text becomes UTF-16",
       "{\"Class\":\"2\",\"Code\":\"1\",\"Severity\":\"Unknown\",\"Description\":\"25\xB0"
       "C\",\"Action\":\"\"}",
       2 * 256 + 3,
       4,
       {2 * 256 + 3, 2, 1},
       "25\xC2\xB0"
       "C"},
      {"an oversized text is cut to 2047 characters",
       R"({"Class":"2","Code":"1","Severity":"Unknown","Description":")" + long_description +
           R"(","Action":"a"})",
       2 * 256 + 3,
       4,
       {2 * 256 + 3, 2, 1},
       std::string(2047, 'd')},
      {"severity in other letter case",
       R"({"Class":"2","Code":"1","Severity":"caution","Description":"x","Action":"y"})",
       -1,
       0,
       {},
       ""},
      {"unknown severity",
       R"({"Class":"2","Code":"1","Severity":"Bad","Description":"x","Action":"y"})",
       -1,
       0,
       {},
       ""},
      {"class of 256 would alias",
       R"({"Class":"0x100","Code":"1","Severity":"Caution","Description":"x","Action":"y"})",
       -1,
       0,
       {},
       ""},
      {"code beyond 32 bits",
       R"({"Class":"2","Code":"123456789","Severity":"Caution","Description":"x","Action":"y"})",
       -1,
       0,
       {},
       ""},
      {"missing action", R"({"Class":"2","Code":"1","Severity":"Caution","Description":"x"})", -1, 0, {}, ""},
      {"missing class", R"({"Code":"1","Severity":"Caution","Description":"x","Action":"y"})", -1, 0, {}, ""},
      {"empty description and action",
       R"({"Class":"2","Code":"1","Severity":"Caution","Description":"","Action":""})",
       -1,
       0,
       {},
       ""},
      {"unterminated quote",
       R"({"Class":"2","Code":"1","Severity":"Caution","Description":"x","Action":"y)",
       -1,
       0,
       {},
       ""},
      {"stray text",
       R"({"Class":"2" junk,"Code":"1","Severity":"Caution","Description":"x","Action":"y"})",
       -1,
       0,
       {},
       ""},
      {"empty", "", -1, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave their events in the sink, so each case counts from where it starts.
    const std::size_t before = Events().size();
    const std::vector<BYTE> packet = Packet(c.text);
    ForwardProcessorEvent(packet.data(), packet.size());
    const std::vector<nlohmann::json> events = Events();
    if (c.id < 0) {
      EXPECT_EQ(events.size(), before);
      continue;
    }
    // Fatal on failure, because back() on an empty list would be undefined.
    ASSERT_EQ(events.size(), before + 1);
    const nlohmann::json& event = events.back();
    EXPECT_EQ(event["id"], c.id);
    EXPECT_EQ(event["level"], c.level);
    // Channel, version and keyword are the same for every event; only id and level depend on the
    // text.
    EXPECT_EQ(event["channel"], 8);
    EXPECT_EQ(event["version"], 0);
    EXPECT_EQ(event["keyword"], 0x8000000000000000ull);
    const nlohmann::json& data = event["data"];
    // The text is one item more than the numbers, which gives two items for a repaired event and
    // four for the others.
    ASSERT_EQ(data.size(), c.numbers.size() + 1);
    for (std::size_t i = 0; i < c.numbers.size(); ++i)
      EXPECT_EQ(data[i]["value"], c.numbers[i]) << i;
    EXPECT_EQ(data.back()["type"], "utf16");
    EXPECT_EQ(data.back()["value"], c.shown);
  }
}

TEST_F(EventForwardingTest, TheTextIsCutToTheBytesThatArrived) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t stated;
    // 16 plus the text size is the whole packet. One text byte fewer loses the closing brace and
    // two lose the quote as well, so neither makes an event. With 9 bytes only half of the length
    // field is there, so the size has to be checked before that field is read.
    std::size_t delivered;  // bytes of the packet handed over
    bool event;
  };
  // The NUL is added as a one-character string, since appending the literal "\0" would add
  // nothing.
  const std::string terminated = kCaution + std::string(1, '\0') + "garbage after the NUL";
  const Case cases[] = {
      {"a length beyond the packet is cut to it", kCaution, 4000, 16 + kCaution.size(), true},
      {"a length that cuts the text short", kCaution, kCaution.size() - 1, 16 + kCaution.size(), false},
      {"a packet cut before its text ends", kCaution, kCaution.size(), 16 + kCaution.size() - 2, false},
      {"the text ends at its NUL", terminated, terminated.size(), 16 + terminated.size(), true},
      {"a length of 0", kCaution, 0, 16 + kCaution.size(), false},
      {"a packet with no text", kCaution, kCaution.size(), 16, false},
      {"a packet shorter than its header", kCaution, kCaution.size(), 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Events().size();
    const std::vector<BYTE> full = Packet(c.text, c.stated);
    // Copy only the delivered bytes, so that a read past them is caught by the sanitizers.
    const std::vector<BYTE> packet(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.delivered));
    ForwardProcessorEvent(packet.data(), packet.size());
    EXPECT_EQ(Events().size(), before + (c.event ? 1 : 0));
  }
}

TEST_F(EventForwardingTest, NothingIsForwardedWhileTheOlderAgentsRun) {
  const char16_t* const services[] = {u"KzMgHost", u"KzMgServ", u"ServaneMonitor"};
  for (const char16_t* name : services) {
    // Each service is first only configured. Without a run state it exists but doesn't count as
    // running, which is the state of services[1] in the first half.
    winhost::service::ServiceConfig config;
    config.name = name;
    config.image_path = u"C:\\agents\\agent.exe";
    ASSERT_EQ(winhost::service::CreateServiceConfig(config), ERROR_SUCCESS);
  }
  auto set_state = [&](const char16_t* name, DWORD state) {
    winhost::service::RunState run;
    run.status.dwCurrentState = state;
    // The test's own pid, so that the run state names a process that exists.
    run.pid = static_cast<std::uint32_t>(::getpid());
    // A fatal assertion leaves only this lambda, not the test that calls it.
    ASSERT_TRUE(winhost::service::WriteRunState(name, run));
  };
  const std::vector<BYTE> packet = Packet(kCaution);
  // Two of three running: forwarded.
  set_state(services[0], SERVICE_RUNNING);
  set_state(services[2], SERVICE_RUNNING);
  // Three different answers: running, configured but not running, and not configured at all. The
  // last two both give false.
  EXPECT_TRUE(IsServiceRunning(services[0]));
  EXPECT_FALSE(IsServiceRunning(services[1]));
  EXPECT_FALSE(IsServiceRunning(u"NoSuchService"));
  ForwardProcessorEvent(packet.data(), packet.size());
  EXPECT_EQ(Events().size(), 1u);
  // All three: not forwarded.
  set_state(services[1], SERVICE_RUNNING);
  ForwardProcessorEvent(packet.data(), packet.size());
  // Still the one event from before: the third running service turned forwarding off for the same
  // packet.
  EXPECT_EQ(Events().size(), 1u);
}

TEST(ProcessorHex, ReadsLikeTheProcessorWritesThem) {
  const struct {
    const char* text;
    // No value means a number beyond 32 bits, while a text without leading hex digits reads as 0.
    // Size is judged by value and not by digit count: twelve digits with leading zeros give 1, but
    // the nine digits of 100000000 are too large. Reading stops at the first other character, so
    // "12 34" gives 0x12.
    std::optional<DWORD> value;
  } cases[] = {{"0x12", 0x12},
               {"0X1f", 0x1F},
               {"1F", 0x1F},
               {"", 0},
               {"0x", 0},
               {"g1", 0},
               {"12 34", 0x12},
               {"FFFFFFFF", 0xFFFFFFFFu},
               {"100000000", std::nullopt},
               {"0x000000000001", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseProcessorHex(c.text), c.value) << c.text;
}

}  // namespace

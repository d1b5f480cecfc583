// The NIC traps: decoding of stored records per trap number, the values and instances sent, records
// that stay in the store, the pass limit, a failed build, and a busy pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agents/ashgrove/ashgrove.h"
#include "agents/ashgrove/nic_traps.h"
#include "agentx/trap_record.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/pipe/pipe.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/nic_fixture.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using nic_fixture::NicTrap;
using nic_fixture::NicTrapRecord;

// Joins the sub-identifiers with dots, the dot going before every one but the first; an OID of
// length 0 gives an empty string.
std::string Name(const AsnObjectIdentifier& oid) {
  std::string out;
  for (UINT i = 0; i < oid.idLength; ++i)
    out += (i ? "." : "") + std::to_string(oid.ids[i]);
  return out;
}

// One sent varbind: name (tornel written "T"), type and value.
struct Sent {
  // Decode fills `number` only for ASN_INTEGER and `octets` for the other types, so the unused one
  // stays 0 or empty.
  std::string name;
  BYTE type;
  LONG number;
  std::string octets;
};

// When the decoder refuses a record, only `result` is set; `specific` and `varbinds` keep their
// defaults.
struct Trap {
  LONG result = -1;
  AsnInteger32 specific = 0;
  std::vector<Sent> varbinds;
};

const std::string kT = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// rfind with position 0 can match only at the start, so this is a prefix test: the enterprise OID
// followed by ".2.2.4.17.0" becomes "T.2.2.4.17.0", while 1.3.6.1.2.1.1.5.0 comes back unchanged.
std::string Short(const std::string& name) {
  return name.rfind(kT, 0) == 0 ? "T" + name.substr(kT.size()) : name;
}

// Runs the pipeline's decoder on the calling thread and copies the queued trap into plain values,
// so the tests can compare it after the entry is freed.
Trap Decode(const std::vector<BYTE>& record) {
  UseTrapPipelineWithoutThread(kNicTrapPipeline);
  // The decoder is told the whole room may be read, not the record's size, so whatever follows a
  // short record is zeros. A record longer than the room is cut to it.
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::memcpy(buffer.data(), record.data(), std::min(record.size(), buffer.size()));
  Trap trap;
  TrapQueueEntry entry{};
  trap.result = DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &entry);
  if (trap.result != 0) return trap;
  trap.specific = entry.specific_trap;
  EXPECT_EQ(Name(entry.enterprise), kT);
  for (UINT i = 0; i < entry.varbinds.len; ++i) {
    const SnmpVarBind& v = entry.varbinds.list[i];
    Sent sent{Short(Name(v.name)), v.value.asnType, 0, {}};
    if (v.value.asnType == ASN_INTEGER) {
      sent.number = v.value.asnValue.number;
    } else {
      // ASN_IPADDRESS shares the octet-string layout in the value union, so it is read here too.
      // The explicit length keeps zero bytes that a C string would end at.
      sent.octets.assign(reinterpret_cast<const char*>(v.value.asnValue.string.stream),
                         v.value.asnValue.string.length);
    }
    trap.varbinds.push_back(sent);
  }
  // The octets were copied above, since the entry's own memory goes here.
  FreeTrapQueueEntry(entry);
  return trap;
}

std::string ComputerName() {
  // MAX_COMPUTERNAME_LENGTH is 15, so 16 leaves room for the terminator.
  char name[16] = {};
  DWORD size = sizeof(name);
  GetComputerNameA(name, &size);
  return name;
}

TEST(NicTraps, EachNumberGivesItsVarbindsWithTheirInstances) {
  winhost::testing::TempHostRoot root;
  struct Case {
    DWORD number;
    std::vector<std::string> names;
  };
  // The order matters as much as the names, because the vectors are compared element by element.
  // The trailing arcs are the instances that NicTrap's default values must produce, such as 3 for
  // the 18.2.3.1.1 columns and 2.1 for the two-part index.
  const std::vector<std::string> a = {"1.3.6.1.2.1.1.5.0",  "T.11.2.11.1.0",     "T.18.2.3.1.1.5.3",
                                      "T.18.2.3.1.1.10.3",  "T.2.2.4.17.0",      "T.18.2.3.1.1.14.3",
                                      "T.1.2.13.1.1.5.2.1", "T.18.2.3.1.1.32.3", "1.3.6.1.2.1.4.20.1.1",
                                      "T.18.2.2.1.1.20.7"};
  std::vector<std::string> a13 = a;
  a13.push_back("T.18.2.2.1.1.6.7");
  // The shorter list is the first one without columns 10 and 14, the IP address and 18.2.2.1.1.20.
  const std::vector<std::string> b = {"1.3.6.1.2.1.1.5.0", "T.11.2.11.1.0",      "T.18.2.3.1.1.5.3",
                                      "T.2.2.4.17.0",      "T.1.2.13.1.1.5.2.1", "T.18.2.3.1.1.32.3"};
  for (const Case& c :
       {Case{18011, a}, Case{18012, a}, Case{18013, a13}, Case{18014, a13}, Case{18015, b}, Case{18016, b}}) {
    NicTrap stored;
    stored.trap_number = c.number;
    const Trap trap = Decode(NicTrapRecord(stored));
    ASSERT_EQ(trap.result, 0) << c.number;
    EXPECT_EQ(trap.specific, static_cast<AsnInteger32>(c.number));
    std::vector<std::string> names;
    for (const Sent& s : trap.varbinds)
      names.push_back(s.name);
    EXPECT_EQ(names, c.names) << c.number;
  }
}

TEST(NicTraps, ValuesAsSent) {
  winhost::testing::TempHostRoot root;
  NicTrap stored;
  // 18013 carries the eleventh varbind, so one record covers every value; the indices below follow
  // the order of `a13` in the test above.
  stored.trap_number = 18013;
  stored.trap_host = 9;
  stored.port_status = 200;  // kept whole, not its low byte sign-extended
  stored.column6 = 3;
  const Trap trap = Decode(NicTrapRecord(stored));
  ASSERT_EQ(trap.result, 0);
  ASSERT_EQ(trap.varbinds.size(), 11u);
  const auto& v = trap.varbinds;
  EXPECT_EQ(v[0].type, ASN_OCTETSTRING);
  EXPECT_EQ(v[0].octets, ComputerName());  // this computer's name, not the stored one
  EXPECT_EQ(v[1].number, 9);               // the stored value
  // 200 is 0xC8, which would arrive as -56 if it were taken as a signed byte.
  EXPECT_EQ(v[2].number, 200);
  EXPECT_EQ(v[3].number, 2);
  EXPECT_EQ(v[4].octets, "N/A");
  EXPECT_EQ(v[5].number, 5);
  EXPECT_EQ(v[6].octets, "Ethernet 10Gb 2-port Adapter");
  EXPECT_EQ(v[7].octets, "01:00.0");
  EXPECT_EQ(v[8].type, ASN_IPADDRESS);
  EXPECT_EQ(v[8].octets, std::string("\x0A\x01\x02\x03", 4));
  EXPECT_EQ(v[9].octets, "Team 7");
  EXPECT_EQ(v[10].number, 3);

  // A four-byte text is sent as exactly those bytes; texts are cut at their field.
  stored.text17 = "ABCD";
  stored.column32 = std::string(40, 'c');
  stored.slot_text = std::string(300, 's');
  const Trap cut = Decode(NicTrapRecord(stored));
  ASSERT_EQ(cut.result, 0);
  EXPECT_EQ(cut.varbinds[4].octets, "ABCD");
  // All 32 bytes are text, and likewise all 257 of the slot text: a value that fills its field
  // gives up no byte to a terminator.
  EXPECT_EQ(cut.varbinds[7].octets, std::string(32, 'c'));
  EXPECT_EQ(cut.varbinds[6].octets, std::string(257, 's'));
}

TEST(NicTraps, SysNameOfEveryLengthIsSkipped) {
  winhost::testing::TempHostRoot root;
  // The name's length moves every varbind behind it. AgentX pads octet strings to a multiple of
  // four bytes, so lengths 0 to 8 go through each amount of padding as well as the empty name.
  for (std::size_t length = 0; length < 9; ++length) {
    NicTrap stored;
    stored.sys_name = std::string(length, 'h');
    EXPECT_EQ(Decode(NicTrapRecord(stored)).result, 0) << length;
  }
}

TEST(NicTraps, RecordsThatDoNotMatchAreRefused) {
  winhost::testing::TempHostRoot root;
  using trap_fixture::Patch;
  const std::vector<BYTE> good = NicTrapRecord(NicTrap{});
  struct Case {
    const char* name;
    std::vector<BYTE> record;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"18005", trap_fixture::Record(18005, {trap_fixture::SysName("x"), trap_fixture::TrapHost(1)})});
  cases.push_back(
      {"3016", trap_fixture::Record(3016, {trap_fixture::SysName("x"), trap_fixture::TrapHost(1)})});
  std::vector<BYTE> bad_head = good;
  // Each damaged copy starts from a record of the right form and changes one place, so the refusal
  // can be traced to that place.
  bad_head[kTrapRecordUpTimeBinding] = 0x44;
  cases.push_back({"bad up-time head", bad_head});
  std::vector<BYTE> bad_trap_oid = good;
  bad_trap_oid[kTrapRecordTrapOidBinding + 8 + 4] = 9;
  cases.push_back({"bad trap OID head", bad_trap_oid});
  // 18015's varbinds under 18011's number: the fourth varbind is not 18.2.3.1.1.10.
  NicTrap b;
  b.trap_number = 18015;
  std::vector<BYTE> wrong_order = NicTrapRecord(b);
  // The number is stored little-endian: 5B 46 00 00 is 0x465B, or 18011. The length must be given
  // because the literal contains zero bytes.
  std::memcpy(wrong_order.data() + kTrapRecordTrapNumber, "\x5B\x46\x00\x00", 4);  // 18011
  cases.push_back({"wrong order", wrong_order});
  // 18013 without its eleventh varbind.
  std::vector<BYTE> short_record = NicTrapRecord(NicTrap{});
  // Only the number changes. 18013 calls for one varbind more than the body holds, and Decode's
  // zero filling stands where it would be.
  std::memcpy(short_record.data() + kTrapRecordTrapNumber, "\x5D\x46\x00\x00", 4);  // 18013
  cases.push_back({"missing varbind", short_record});
  for (const Case& c : cases)
    EXPECT_EQ(Decode(c.record).result, 1) << c.name;

  // Cut anywhere inside the varbinds: never read past the cut, refused.
  std::size_t end = good.size();
  while (end > kTrapRecordBindings && good[end - 1] == 0)
    --end;
  // Steps of 3 reach every alignment within a four-byte word: offsets 0, 3, 6 and 9 leave
  // remainders 0, 3, 2 and 1.
  for (std::size_t cut = kTrapRecordBindings; cut < end; cut += 3) {
    DecodedNicTrap data;
    // The parser is called directly on a vector of exactly the cut size, since Decode would pad
    // the record with zeros and hide a read past the end.
    std::vector<BYTE> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(ParseNicTrap(truncated.data(), static_cast<LONG>(truncated.size()), &data)) << cut;
  }
}

// The SNMP service's side: takes every trap handed over and counts them.
class Service {
 public:
  // The thread starts in the constructor's body, when every member it uses is already initialised.
  explicit Service(HANDLE trap_event) : event_(trap_event) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms timeout lets the loop look at `stop_` again even if the event is never
        // signalled.
        if (WaitForSingleObject(event_, 50) != WAIT_OBJECT_0) continue;
        AsnObjectIdentifier enterprise{};
        AsnInteger32 generic = 0, specific = 0;
        AsnTimeticks stamp = 0;
        SnmpVarBindList varbinds{};
        // One signal may stand for several queued traps, so the queue is emptied before the next
        // wait.
        while (SnmpTrapFromQueue(&enterprise, &generic, &specific, &stamp, &varbinds)) {
          order_.push_back(specific);
          // A varbind list taken from the queue belongs to the receiver, which has to free it.
          SnmpUtilVarBindListFree(&varbinds);
        }
      }
    });
  }
  // Joins the thread before the event can go: the tests keep the Service in an inner block and
  // close the handle after it.
  ~Service() {
    stop_ = true;
    thread_.join();
  }
  // Specific trap numbers in the order they left the queue. The tests look at it after
  // StopTrapPipeline.
  std::vector<AsnInteger32> order_;

 private:
  HANDLE event_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives up after 500 sleeps of 10 ms, about five seconds. The last comparison also counts a pass
// that ended during the final sleep.
bool WaitPasses(ULONG passes) {
  for (int i = 0; i < 500 && TrapPassesDone() < passes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return TrapPassesDone() >= passes;
}

TEST(NicTrapPoll, SixtyFiveRecordsTakeTwoPassesAndOthersStay) {
  winhost::testing::TempHostRoot root;
  trap_fixture::Store(trap_fixture::Record(3016, {trap_fixture::SysName("x"), trap_fixture::TrapHost(1)}));
  // One record more than kNicTrapsPerPass, with the numbers cycling through all six NIC traps.
  for (DWORD i = 0; i < 65; ++i) {
    NicTrap stored;
    stored.trap_number = 18011 + i % 6;
    stored.physical = i;
    trap_fixture::Store(NicTrapRecord(stored));
  }
  // An auto-reset event, not signalled at first: each signal releases one wait.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    Service service(event);
    ASSERT_TRUE(InitTrapPipeline(kNicTrapPipeline, event, 0, 30));
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(LastTrapPassCounts().decoded, 64u);
    EXPECT_EQ(LastTrapPassCounts().deferred, 1u);
    // The 3016 record and the one deferred NIC record.
    EXPECT_EQ(trap_fixture::StoredRecords().size(), 2u);
    StopTrapPipeline();
    ASSERT_TRUE(InitTrapPipeline(kNicTrapPipeline, event, 0, 30));
    // Waiting for one pass again works only if the new start counts passes from zero; otherwise
    // the first run's pass would satisfy it at once.
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(LastTrapPassCounts().decoded, 1u);
    StopTrapPipeline();
    EXPECT_EQ(service.order_.size(), 65u);
    // Newest first: the first pass's last decoded record comes first.
    ASSERT_FALSE(service.order_.empty());
    // The pass decodes i = 0 to 63 and leaves 64 for later. The last decoded is i = 63, and 63 % 6
    // is 3, so 18014 comes out first.
    EXPECT_EQ(service.order_[0], static_cast<AsnInteger32>(18011 + 63 % 6));
  }
  const auto left = trap_fixture::StoredRecords();
  ASSERT_EQ(left.size(), 1u);  // the 3016 record
  CloseHandle(event);
}

TEST(NicTrapPoll, AValueOverTheBufferStaysAndTheNextIsRead) {
  winhost::testing::TempHostRoot root;
  std::vector<BYTE> large = NicTrapRecord(NicTrap{});
  // One byte more than the poll's buffer holds, the smallest size that does not fit.
  large.resize(kTrapDataRoom + 1);
  trap_fixture::Store(large);
  trap_fixture::Store(NicTrapRecord(NicTrap{}));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    Service service(event);
    ASSERT_TRUE(InitTrapPipeline(kNicTrapPipeline, event, 0, 30));
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(LastTrapPassCounts().decoded, 1u);
    EXPECT_EQ(LastTrapPassCounts().others, 1u);
    StopTrapPipeline();
  }
  const auto left = trap_fixture::StoredRecords();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].bytes.size(), kTrapDataRoom + 1);
  CloseHandle(event);
}

TEST(NicTrapPoll, ARecordWhoseTrapFailsToBuildStays) {
  winhost::testing::TempHostRoot root;
  const std::vector<BYTE> record = NicTrapRecord(NicTrap{});
  trap_fixture::Store(record);
  // Through the decoder: any failing allocation of the build leaves nothing queued.
  UseTrapPipelineWithoutThread(kNicTrapPipeline);
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::memcpy(buffer.data(), record.data(), record.size());
  // Fails the first, second, third and fourth allocation in turn, so the build is broken off at a
  // different depth each time.
  for (unsigned n = 1; n <= 4; ++n) {
    winhost::snmpapi::FailNthAllocation(n);
    TrapQueueEntry entry{};
    EXPECT_NE(DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &entry), 0) << n;
    winhost::snmpapi::FailNthAllocation(0);
  }
  // Through a poll: the record stays in the store for the next pass.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    Service service(event);
    // Set before the start, because the first pass may run as soon as the thread exists.
    winhost::snmpapi::FailNthAllocation(1);
    ASSERT_TRUE(InitTrapPipeline(kNicTrapPipeline, event, 0, 30));
    ASSERT_TRUE(WaitPasses(1));
    winhost::snmpapi::FailNthAllocation(0);
    // A failed build counts as refused, not decoded, and that is what keeps the record in the
    // store.
    EXPECT_EQ(LastTrapPassCounts().refused, 1u);
    EXPECT_EQ(LastTrapPassCounts().decoded, 0u);
    StopTrapPipeline();
    EXPECT_TRUE(service.order_.empty());
  }
  EXPECT_EQ(trap_fixture::StoredRecords().size(), 1u);
  CloseHandle(event);
}

TEST(NicTrapPoll, ABusyPipeStartsNoThread) {
  winhost::testing::TempHostRoot root;
  // The pipe allows a single instance, so while this handle is open a second creation of the same
  // name fails as busy.
  HANDLE holder =
      CreateNamedPipeA(kNicTrapPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  trap_fixture::Store(NicTrapRecord(NicTrap{}));
  EXPECT_EQ(CreateNicTrapPipe(), 1u);
  // A thread that must not exist cannot be waited for, so this allows time for a wrongly started
  // one to make a pass and take the stored record.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(TrapPassesDone(), 0u);
  EXPECT_EQ(trap_fixture::StoredRecords().size(), 1u);
  CloseHandle(holder);
}

TEST(NicTrapPoll, AFailedStartHoldsNoPipe) {
  // Event creations in order: the drained event (before the pipe), then the pipeline's stop event.
  for (unsigned failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    winhost::testing::TempHostRoot root;
    winhost::FailEventCreationsForTesting(0);
    // With the drained event already there, the one injected failure falls on the stop event
    // instead. By then the pipe has been created, so the failed start has to close it again.
    if (failing == 2) {
      ASSERT_TRUE(CreateTrapDrainedEvent());
    }
    winhost::FailEventCreationsForTesting(1);
    EXPECT_EQ(CreateNicTrapPipe(), 0u);
    winhost::FailEventCreationsForTesting(0);
    EXPECT_EQ(TrapPassesDone(), 0u);
    // Nobody holds the one instance the agent asks for.
    HANDLE pipe =
        CreateNamedPipeA(kNicTrapPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    // Frees the name for the next round, which creates the pipe again.
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    StopTrapPipeline();
  }
}

// A dial-out that failed every attempt is reported by the NIC agent's own reporter, in the event log.
TEST(NicDialOut, FailuresGoToTheEventLogUnderTheAgentsSource) {
  winhost::testing::TempHostRoot root;
  ASSERT_NE(kNicTrapPipeline.dial_out, nullptr);
  ASSERT_NE(kNicTrapPipeline.dial_out->report, nullptr);
  kNicTrapPipeline.dial_out->report(0x44350710u, u"The line is busy.", 676);
  // The two ids differ in their top severity bits: 0x4 in the first hex digit is 01, information,
  // and 0xC is 11, error.
  ReportNicAgentError(0xC4350710u, nullptr, 0);
  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["source"], "NIC Agents");
  EXPECT_EQ(lines[0]["event_id"], 0x44350710u);
  EXPECT_EQ(lines[0]["type"], "information");
  EXPECT_EQ(lines[0]["strings"], nlohmann::json::array({"The line is busy."}));
  // 676 is 0x2A4, written as a little-endian 32-bit value.
  EXPECT_EQ(lines[0]["data"], "a4020000");
  EXPECT_EQ(lines[1]["type"], "error");
  // A null text gives an entry without strings rather than one empty string.
  EXPECT_TRUE(lines[1]["strings"].empty());
}

}  // namespace

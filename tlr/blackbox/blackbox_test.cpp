// The health-log recorder against the processor simulator: every descriptor and every record body as
// the simulator stored them, re-registration after a forgotten feeder, refused records, the cleared
// and disabled marks, and the record limits.
#include "tlr/blackbox/blackbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tlr/service/parameters.h"

namespace {

using Bytes = std::vector<BYTE>;

// Little byte builder for the expected bodies.
struct B {
  // Each method returns the builder itself, so a whole expected body can be written as one chain
  // in wire order.
  Bytes bytes;
  B& u8(unsigned v) {
    bytes.push_back(static_cast<BYTE>(v));
    return *this;
  }
  // Low byte first: u16(0x0102) appends 02 01. u32 and u64 build on this, so they are
  // little-endian too.
  B& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
  B& u32(DWORD v) { return u16(v & 0xFFFF).u16(v >> 16); }
  B& u64(ULONGLONG v) { return u32(static_cast<DWORD>(v)).u32(static_cast<DWORD>(v >> 32)); }
  B& str(const std::string& s) {  // with its NUL
    bytes.insert(bytes.end(), s.begin(), s.end());
    return u8(0);
  }
  // Adds no NUL, unlike str; for fixed-width text, where the caller pads with zeros, and for
  // strings that fill their space completely.
  B& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  B& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

// Lower-case digits matter, since the result is compared as text with the hex the simulator wrote.
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Polls every 20 ms for up to 60 seconds and returns as soon as the condition holds. The extra
// check at the end catches a condition that became true during the last sleep. The condition may
// run many times, so it must tolerate repetition.
bool WaitFor(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Gives each test a fresh host root, its own simulator process and a started recorder with
// recording enabled. The recorder is stopped in TearDown, while the simulator and the root still
// exist, because members are destroyed only afterwards.
class BlackboxRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer's 30 s wait lasts 1.5 s.
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(20);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    // Must be set before the recorder starts: the parameter is a process-wide global, and the test
    // of the disabled recorder leaves it at 0.
    g_Parameters.EnableBlackbox = 1;
    ASSERT_TRUE(BlackboxStart());
  }
  void TearDown() override { BlackboxStop(); }

  // The file's whole lines: the simulator may be appending the last one while the test reads.
  std::vector<nlohmann::json> Lines(const std::string& name) const {
    std::vector<nlohmann::json> lines;
    // A file that doesn't exist yet reads as empty text and so gives no lines; the callers that
    // poll simply try again.
    std::ifstream in(root_.path() + "/xmc/" + name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only text up to a newline is parsed. With one full line and half of a second in the file,
    // the loop returns one object and leaves the half for a later read, where parsing it now would
    // throw.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      if (end > at) lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    return lines;
  }
  std::vector<nlohmann::json> Records() const { return Lines("rdq.jsonl"); }
  bool WaitForRecords(std::size_t n) const {
    // Waits for at least n records, so a test that needs an exact number still has to compare the
    // size itself.
    return WaitFor([&] { return Records().size() >= n; });
  }
  // Waits until the writer took every queued record (and so ran its checks of the log's state).
  static bool WaitForDrained() {
    return WaitFor([] { return BlackboxQueuedRecords() == 0; });
  }

  // The root is declared first, so it exists before the simulator is created and outlives it;
  // Lines reads the simulator's files under this root.
  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

// The code table, written out from the record formats: code|name|A|B|C|fields, each field
// "t" text, "nS" number of S bytes, "f" flags.
constexpr const char* kCodeTable[] = {
    "1|OS Boot|3|0|0|",
    "2|OS Shutdown|3|0|0|",
    "3|OS Info|5|0|0|n1 Type;n1 Vendor;n2 Bits;n2 Major Version;n2 Minor Version;n2 Build Number;"
    "n2 Patch Number;n2 Service Pack;t OS Name;t OS Version",
    "5|Driver|5|0|0|f Flags;t Name;t File;t Version;t Timestamp;t Vendor;t PCI Devices",
    "16|Driver Change|5|0|0|f Flags;t Name;t File;t Version;t Timestamp;t Vendor;t PCI Devices",
    "6|Service|5|0|0|f Flags;t Name;t File;t Version;t Timestamp;t Vendor",
    "7|Software|5|0|0|f Flags;t Vendor;t Name;t Version;t Timestamp",
    "18|Software Change|5|0|0|f Flags;t Vendor;t Name;t Version;t Timestamp",
    "19|OS Update|5|0|0|f Flags;t Description;t Identifier;t Timestamp",
    "20|OS Update Change|5|0|0|f Flags;t Description;t Identifier;t Timestamp",
    "8|OS Crash|1|0|0|n8 Bug Check Code;n8 Bug Check Data #1;n8 Bug Check Data #2;n8 Bug Check Data #3;"
    "n8 Bug Check Data #4;t Message",
    "9|OS Event|1|0|0|n1 Severity;n1 Log Type;n2 Repeat Count;n4 ID;t Source;t Message",
    "10|Device Event|3|0|0|n1 Event Type;t Location;t ID;t Name",
    "11|OS Usage|4|2|4|n4 Process Count;n4 Thread Count;n4 Handle Count;n1 Overall CPU Usage (User);"
    "n1 Overall CPU Usage (Kernel);n1 Overall CPU Usage (Total)",
    "12|Memory Usage|4|2|8|n8 Physical Memory Size;n8 Physical Memory Free;n8 Virtual Memory Size;"
    "n8 Virtual Memory Free",
    "13|Processor Usage|4|2|1|n1 User %;n1 Kernel %",
    "15|NIC Link|2|0|0|n4 Interface;f Flags;t Interface Description",
    "21|OS Logical Disk|5|0|0|n2 Index;n8 Maximum Capacity;t Volume Identifier;t Volume Name;t Capacity Unit",
    "22|OS Logical Disk Change|4|0|0|n1 Current Utilization %;t Volume Identifier",
};

// getline yields no empty part after a final separator, so the last line adds it. "1|OS
// Boot|3|0|0|" then gives six parts with an empty sixth, and the caller can read column 5 for
// codes without fields as well.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// Lays the 96 bytes out by hand instead of calling BuildBlackboxDescriptor, so a mistake there
// can't also slip into the expectation. The class id is fixed at 1, the one the simulator hands
// out, and byte 6 is 1.
Bytes Descriptor(BYTE kind, BYTE code, BYTE index, BYTE b4, BYTE b5, const std::string& name) {
  Bytes d = B().u8(kind).u8(1).u8(code).u8(index).u8(b4).u8(b5).u8(1).u8(0).raw(name).bytes;
  d.resize(96, 0);
  return d;
}

// Every descriptor in the order sent, as hex, with whether it goes on the array feeder.
std::vector<std::pair<std::string, bool>> ExpectedDescriptors() {
  std::vector<std::pair<std::string, bool>> all;
  for (const char* row : kCodeTable) {
    const auto cols = Split(row, '|');
    const BYTE code = static_cast<BYTE>(std::stoi(cols[0]));
    const int a = std::stoi(cols[2]);
    const bool array = code == 13;
    // The row of code 11 has attributes 4, 2 and 4, which gives 4 | 2 << 4 = 0x24 in byte 4 and 4
    // in byte 5.
    all.emplace_back(Hex(Descriptor(0x84, code, 0, static_cast<BYTE>(a | std::stoi(cols[3]) << 4),
                                    static_cast<BYTE>(std::stoi(cols[4])), cols[1])),
                     array);
    if (cols[5].empty()) continue;
    BYTE index = 0;
    for (const std::string& field : Split(cols[5], ';')) {
      // Splits at the first space only, as names contain spaces: "n2 Build Number" becomes type 2,
      // size 2 and the name "Build Number".
      const std::size_t space = field.find(' ');
      const std::string kind = field.substr(0, space);
      const int type = kind == "t" ? 1 : kind == "f" ? 6 : 2;
      const int size = kind == "t" ? 0 : kind == "f" ? 2 : std::stoi(kind.substr(1));
      // The index counts from 0 within each code, and the low half of byte 4 repeats the code's
      // first attribute: a text field of code 5 has 5 | 1 << 4 = 0x15.
      all.emplace_back(Hex(Descriptor(0x8C, code, index++, static_cast<BYTE>(a | type << 4),
                                      static_cast<BYTE>(size), field.substr(space + 1))),
                       array);
    }
  }
  return all;
}

// One record is enough to trigger the check, because the descriptors are already in the
// simulator's file when the first record arrives. The 105 descriptors are 19 codes plus 86 fields,
// compared in the order sent. The simulator reports kind 2 for a code (0x84) and 3 for a field
// (0x8C).
TEST_F(BlackboxRecorderTest, EveryCodeAndFieldIsDescribedOnItsFeeder) {
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  const auto expected = ExpectedDescriptors();
  ASSERT_EQ(expected.size(), 105u);
  const auto sent = Lines("rdq-descriptors.jsonl");
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["descriptor"], expected[i].first) << "descriptor " << i;
    EXPECT_EQ(sent[i]["array"], expected[i].second) << "descriptor " << i;
    EXPECT_EQ(sent[i]["kind"], expected[i].first.substr(0, 2) == "84" ? 2 : 3);
  }
}

// One record function call with what the simulator should store for it. The call returns 1 when
// the record was queued; cases around void functions return 1 themselves, so for them only the
// stored record tells.
struct RecordCase {
  const char* name;
  std::function<int()> log;
  int code;
  int operation;  // 6 plain, 7 array, 11 static
  Bytes body;
};

// The u32 at `offset` of a logged request.
DWORD WordAt(const Bytes& packet, std::size_t offset) {
  // Reads low byte first. A packet too short for the offset gives 0xFFFFFFFF, which equals none of
  // the operation numbers looked for, so short packets are passed over.
  return packet.size() < offset + 4 ? 0xFFFFFFFF
                                    : static_cast<DWORD>(packet[offset] | packet[offset + 1] << 8 |
                                                         packet[offset + 2] << 16 | packet[offset + 3] << 24);
}

// Checks the registration requests themselves from the simulator's packet log: one class
// allocation, then the plain feeder and the array feeder in that order, both under the allocated
// class.
TEST_F(BlackboxRecorderTest, RegistersClassTlrAndBothFeedersWithTheirSizes) {
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  std::istringstream in(simulator_.Command("rdq-log"));
  std::string line;
  std::getline(in, line);  // "ok N packets"
  std::vector<Bytes> allocations;
  std::vector<Bytes> registrations;
  while (std::getline(in, line)) {
    // Two hex digits make one byte, so "0d00" becomes 0D 00; a single leftover character is
    // ignored.
    Bytes packet;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      packet.push_back(static_cast<BYTE>(std::stoi(line.substr(i, 2), nullptr, 16)));
    if (WordAt(packet, 8) != 2) continue;  // feeder operations only
    // Among the feeder operations, 13 is the class allocation and 1 the feeder registration;
    // others are left out, so the counts below hold whatever else was sent.
    if (WordAt(packet, 12) == 13) allocations.push_back(packet);
    if (WordAt(packet, 12) == 1) registrations.push_back(packet);
  }
  auto text_at = [](const Bytes& packet, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(packet.data() + offset));
  };
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(text_at(allocations[0], 20), "TLR");
  ASSERT_EQ(registrations.size(), 2u);
  struct Feeder {
    DWORD flags, size, count;
  };
  // The plain feeder takes up to 976 bytes, the most a queued record can hold. The array feeder
  // has elements of 2 bytes, one user and kernel pair, and 256 of them.
  const Feeder expected[] = {{1u << 25, 976, 0}, {1u << 27, 2, 256}};  // plain, then array
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_at(registrations[i], 16), "TLR");
    EXPECT_EQ(WordAt(registrations[i], 48), 1u) << "the class the allocation gave";
    EXPECT_EQ(WordAt(registrations[i], 52), expected[i].flags);
    EXPECT_EQ(WordAt(registrations[i], 56), expected[i].size);
    EXPECT_EQ(WordAt(registrations[i], 60), expected[i].count);
  }
}

// Logs all cases first and compares afterwards. As the queue is first in, first out, record i
// belongs to case i, so a case that stored nothing or stored twice would shift the rest and also
// fail the size check.
TEST_F(BlackboxRecorderTest, EveryRecordBodyArrivesAsLaidOut) {
  const WORD version[4] = {10, 0, 19045, 3};
  const std::string long_text(300, 'a');
  // The identifier fills all 64 bytes with no NUL, so the recorder must stop at the field's width
  // and add the NUL itself. The sizes are 2 + 64 + (3 + 61) + 8 + (2 + 14) = 154.
  Bytes volume =
      B().u16(3).raw(std::string(64, 'x')).raw("Sys").zeros(61).u64(0x1000).raw("GB").zeros(14).bytes;
  ASSERT_EQ(volume.size(), BLACKBOX_VOLUME_RECORD_SIZE);
  Bytes changes = B().raw(std::string(64, 'C')).u8(40).raw("D:").zeros(62).u8(7).bytes;
  const BYTE cpus[] = {10, 20, 30, 40};
  // The largest string that fits beside 10 fixed bytes: 964 characters, its NUL and the closing
  // NUL make exactly 976.
  const std::string fits(976 - 10 - 2, 'e');
  const BYTE fixed[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const char* fit_strings[] = {fits.c_str(), nullptr};
  // A list with no strings adds nothing, not even the closing NUL, so the body stays at its one
  // fixed byte.
  const char* empty_list[] = {nullptr};

  // Full inventory codes such as 5, 6 and 19 are expected as static records (operation 11), their
  // change codes 16 and 18 as plain ones (6). A null string, as in "driver change", must arrive as
  // an empty one, so that the later strings keep their places.
  const std::vector<RecordCase> cases = {
      {"shutdown",
       [] {
         BlackboxLogOsShutdown();
         return 1;
       },
       2,
       6,
       {}},
      {"os info", [&] { return BlackboxLogOsInfo(1, 2, 64, "Lin", "6.1", version, 2); }, 3, 11,
       B().u8(1).u8(2).u16(64).u16(10).u16(0).u16(19045).u16(3).u16(2).str("Lin").str("6.1").u8(0).bytes},
      {"driver", [] { return BlackboxLogDriver(5, 0x0102, "n", "f", "v", "t", "ven", "pci"); }, 5, 11,
       B().u16(0x0102).str("n").str("f").str("v").str("t").str("ven").str("pci").u8(0).bytes},
      {"driver change", [] { return BlackboxLogDriver(16, 1, "n", nullptr, "v", "t", "ven", "pci"); }, 16, 6,
       B().u16(1).str("n").str("").str("v").str("t").str("ven").str("pci").u8(0).bytes},
      {"service", [] { return BlackboxLogService(6, 4, "s", "f", "v", "t", "ven"); }, 6, 11,
       B().u16(4).str("s").str("f").str("v").str("t").str("ven").u8(0).bytes},
      {"software change", [] { return BlackboxLogSoftware(18, 3, "V", "N", "1", "T"); }, 18, 6,
       B().u16(3).str("V").str("N").str("1").str("T").u8(0).bytes},
      {"os update", [] { return BlackboxLogOsUpdate(19, 0, "D", "KB1", "T"); }, 19, 11,
       B().u16(0).str("D").str("KB1").str("T").u8(0).bytes},
      {"os usage",
       [] {
         // The total is the sum of user and kernel, limited to 100: 70 + 50 arrives as 100. The
         // next case has 20 + 30 and arrives as 50.
         BlackboxLogOsUsage(5, 6, 7, 70, 50);
         return 1;
       },
       11, 6, B().u32(5).u32(6).u32(7).u8(70).u8(50).u8(100).bytes},
      {"os usage sum",
       [] {
         BlackboxLogOsUsage(1, 2, 3, 20, 30);
         return 1;
       },
       11, 6, B().u32(1).u32(2).u32(3).u8(20).u8(30).u8(50).bytes},
      {"memory",
       [] {
         // Eight different bytes in the last value would show a swapped or cut half.
         BlackboxLogMemoryUsage(1, 2, 3, 0x0102030405060708ull);
         return 1;
       },
       12, 6, B().u64(1).u64(2).u64(3).u64(0x0102030405060708ull).bytes},
      {"processor",
       [&] {
         // The count is in elements, not bytes: 2 elements are the 4 bytes of the array.
         BlackboxLogProcessorUsage(cpus, 2);
         return 1;
       },
       13, 7, B().u8(10).u8(20).u8(30).u8(40).bytes},
      {"nic link",
       [&] {
         // The description of 300 characters is cut to 255 plus its NUL, and the record is still
         // taken.
         BlackboxLogNicLink(7, 3, long_text.c_str());
         return 1;
       },
       15, 6, B().u32(7).u16(3).raw(std::string(255, 'a')).u8(0).bytes},
      {"logical disk",
       [&] {
         // The stored body has the capacity moved ahead of the strings, and each string loses its
         // padding.
         BlackboxLogLogicalDisk(volume.data());
         return 1;
       },
       21, 6, B().u16(3).u64(0x1000).str(std::string(64, 'x')).str("Sys").str("GB").u8(0).bytes},
      {"disk change",
       [&] {
         // The entries are expected back unchanged, 2 * 65 = 130 bytes, with no closing NUL.
         BlackboxLogLogicalDiskChange(changes.data(), 2);
         return 1;
       },
       22, 6, changes},
      {"exactly 976", [&] { return BlackboxQueueRecord(9, 0, fixed, 10, fit_strings); }, 9, 6,
       B().raw(std::string(reinterpret_cast<const char*>(fixed), 10)).str(fits).u8(0).bytes},
      {"empty list", [&] { return BlackboxQueueRecord(10, 0, fixed, 1, empty_list); }, 10, 6,
       B().u8(1).bytes},
  };
  for (const auto& c : cases)
    ASSERT_EQ(c.log(), 1) << c.name;
  ASSERT_TRUE(WaitForRecords(cases.size()));
  const auto records = Records();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i]["code"], cases[i].code) << cases[i].name;
    EXPECT_EQ(records[i]["operation"], cases[i].operation) << cases[i].name;
    EXPECT_EQ(records[i]["data"], Hex(cases[i].body)) << cases[i].name;
  }
  // The last case is the empty list: one byte, so two hex digits.
  EXPECT_EQ(records.back()["data"].get<std::string>().size(), 2u);
  // The decoded listing names the fields.
  const std::string listing = simulator_.Command("rdq");
  // The simulator can name the values only through the descriptors it received, so this ties the
  // field order of the table to the order of the bytes in the body.
  EXPECT_NE(listing.find(
                "\"OS Usage\" severity=4 Process Count=5; Thread Count=6; Handle Count=7; "
                "Overall CPU Usage (User)=70; Overall CPU Usage (Kernel)=50; Overall CPU Usage (Total)=100"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("[User %=10; Kernel %=20][User %=30; Kernel %=40]"), std::string::npos) << listing;
}

TEST_F(BlackboxRecorderTest, OversizedRecordsAreRefused) {
  // One character more than fits: 10 + 965 + 2 = 977 bytes.
  const std::string too_long(976 - 10 - 1, 'e');
  const BYTE fixed[10] = {};
  const char* strings[] = {"abc", too_long.c_str(), nullptr};
  // The first case skips "abc" by starting at strings + 1; the second has a first string that fits
  // and a second that doesn't, so a record must be refused as a whole. In "977 bytes" the buffer
  // has only 10, so the length has to be checked before anything is copied.
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"one character over", [&] { return BlackboxQueueRecord(9, 0, fixed, 10, strings + 1); }},
      {"second string over", [&] { return BlackboxQueueRecord(9, 0, fixed, 10, strings); }},
      {"977 bytes", [&] { return BlackboxQueueRecord(9, 0, fixed, 977, nullptr); }},
      {"negative", [&] { return BlackboxQueueRecord(9, 0, fixed, -1, nullptr); }},
      {"null data", [&] { return BlackboxQueueRecord(9, 0, nullptr, 1, nullptr); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(call(), 0) << name;
  // Array records too large for a record are refused, not cut.
  const Bytes cpus(2 * 489, 1);
  // 489 elements of 2 bytes are 978, just over the limit.
  BlackboxLogProcessorUsage(cpus.data(), 489);
  Bytes changes(65 * 16, 1);
  // 16 * 65 = 1040 bytes are too many; 15 entries would be 975 and fit.
  BlackboxLogLogicalDiskChange(changes.data(), 16);
  // The size for this count doesn't fit in 32 bits: the product wraps to 0xFFFFFFBF, which is -65
  // as a LONG, so the count needs its own care.
  BlackboxLogLogicalDiskChange(changes.data(), 0xFFFFFFFF);
  // The array functions return nothing, so a valid record is sent behind them: if it is the only
  // one stored, the others were refused.
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_TRUE(WaitForDrained());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["code"], 2);
}

// After the simulator's status 5 the writer must register and describe again, then deliver the
// records that were waiting. Both feeders are used, and the second set must equal the first,
// descriptor by descriptor, on a new handle.
TEST_F(BlackboxRecorderTest, ForgottenFeedersAreRegisteredAndDescribedAgain) {
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_EQ(Lines("rdq-descriptors.jsonl").size(), 105u);
  ASSERT_EQ(simulator_.Command("rdq-status5"), "ok\n");
  BlackboxLogOsShutdown();
  const BYTE cpus[] = {1, 2};
  BlackboxLogProcessorUsage(cpus, 1);
  ASSERT_TRUE(WaitForRecords(3));
  const auto records = Records();
  EXPECT_EQ(records[1]["code"], 2);
  EXPECT_EQ(records[2]["code"], 13);
  // Every code described again on the new handles.
  const auto descriptors = Lines("rdq-descriptors.jsonl");
  ASSERT_EQ(descriptors.size(), 210u);
  EXPECT_NE(descriptors[105]["handle"], descriptors[0]["handle"]);
  for (std::size_t i = 0; i < 105; ++i)
    EXPECT_EQ(descriptors[105 + i]["descriptor"], descriptors[i]["descriptor"]);
}

TEST_F(BlackboxRecorderTest, RefusedRecordsAreDroppedAfterABoundedNumberOfTries) {
  struct Case {
    int refusals;
    bool stored;
  };
  const ULONG dropped_before = BlackboxDroppedRecords();
  std::size_t stored = 0;
  std::size_t dropped = 0;
  // With the limit of 3, two refusals still leave a try that succeeds, while three use up the
  // tries and drop the record.
  for (const Case c : {Case{static_cast<int>(kBlackboxMaxRefusals) - 1, true},
                       Case{static_cast<int>(kBlackboxMaxRefusals), false}}) {
    ASSERT_EQ(simulator_.Command("rdq-refuse 9 " + std::to_string(c.refusals)), "ok\n");
    BlackboxLogOsShutdown();
    // The record behind is not blocked.
    BlackboxLogOsUsage(1, 1, 1, 1, 1);
    // The first round stores both records (2 in all), the second only the one behind the refused
    // record (3 in all, 1 dropped).
    stored += c.stored ? 2 : 1;
    dropped += c.stored ? 0 : 1;
    ASSERT_TRUE(WaitForRecords(stored));
    ASSERT_TRUE(WaitForDrained());
    const auto records = Records();
    ASSERT_EQ(records.size(), stored) << c.refusals;
    EXPECT_EQ(records.back()["code"], 11);
    EXPECT_EQ(BlackboxDroppedRecords() - dropped_before, dropped);
  }
}

// A missing link must not count as a refusal: the records stay queued, arrive in their order once
// the processor is back, and the drop count doesn't move.
TEST_F(BlackboxRecorderTest, RecordsQueuedWhileTheLinkIsDownArriveLater) {
  const ULONG dropped_before = BlackboxDroppedRecords();  // the count is the process's
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_EQ(simulator_.Command("fault absent"), "ok\n");
  BlackboxLogOsUsage(1, 2, 3, 4, 5);
  BlackboxLogOsShutdown();
  ASSERT_EQ(simulator_.Command("fault present"), "ok\n");
  ASSERT_TRUE(WaitForRecords(3));
  const auto records = Records();
  EXPECT_EQ(records[1]["code"], 11);
  EXPECT_EQ(records[2]["code"], 2);
  EXPECT_EQ(BlackboxDroppedRecords(), dropped_before);
}

TEST_F(BlackboxRecorderTest, ProducersAreRefusedWhileTheQueueIsFull) {
  // With the processor absent the writer can't take records off the queue, so the count below is
  // exact.
  ASSERT_EQ(simulator_.Command("fault absent"), "ok\n");
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(BlackboxQueueRecord(2, 0, nullptr, 0, nullptr), 1) << i;
  EXPECT_EQ(BlackboxQueueRecord(2, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(BlackboxQueuedRecords(), 256u);
  ASSERT_EQ(simulator_.Command("fault present"), "ok\n");
  // The writer retries after its wait and empties the queue; producers are welcome again.
  ASSERT_TRUE(WaitForRecords(256));
  // The probe itself queues a record when it succeeds and nothing when it is refused, so the loop
  // adds exactly one and the total becomes 257.
  ASSERT_TRUE(WaitFor([] { return BlackboxQueueRecord(2, 0, nullptr, 0, nullptr) == 1; }));
  ASSERT_TRUE(WaitForRecords(257));
}

// The mark belongs to the change from not cleared to cleared, not to the state. The writer looks
// at the log's state while it handles records, so each step logs one to make it look.
TEST_F(BlackboxRecorderTest, ClearedIsMarkedOnceWhenItAppears) {
  RegKey host(u"HKLM:\\System\\QVTLRHOST");
  DWORD value = 0;
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_TRUE(WaitForDrained());
  EXPECT_FALSE(host.GetValue(u"RDQCleared", value));

  ASSERT_EQ(simulator_.Command("rdq-clear"), "ok\n");
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitFor([&] { return host.GetValue(u"RDQCleared", value); }));
  EXPECT_EQ(value, 1u);
  // The buffer starts with a nonzero byte and room for 16, so the comparison proves that eight
  // zero bytes were really read.
  BYTE time[16] = {1};
  DWORD size = sizeof time;
  ASSERT_TRUE(host.GetValue(u"LastSoftwareCollectionTime", time, size));
  EXPECT_EQ(Bytes(time, time + size), Bytes(8, 0));

  // The scheduler consumed the mark; the log still reports "cleared": no second mark.
  ASSERT_TRUE(host.DeleteValue(u"RDQCleared"));
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(2));
  // The absence of the mark means something only once the writer has finished with the record.
  ASSERT_TRUE(WaitForDrained());
  EXPECT_FALSE(host.GetValue(u"RDQCleared", value));

  // A new clearing is marked again.
  ASSERT_EQ(simulator_.Command("rdq-clear off"), "ok\n");
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(3));
  ASSERT_TRUE(WaitForDrained());
  ASSERT_EQ(simulator_.Command("rdq-clear"), "ok\n");
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitFor([&] { return host.GetValue(u"RDQCleared", value); }));
}

// Disabling alone sets no mark; it appears when the log is found enabled again. Three records are
// logged but two are stored, since the one sent while disabled leaves the queue without being
// kept.
TEST_F(BlackboxRecorderTest, DisabledThenEnabledIsMarked) {
  RegKey host(u"HKLM:\\System\\QVTLRHOST");
  DWORD value = 0;
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForRecords(1));
  ASSERT_EQ(simulator_.Command("rdq-disable"), "ok\n");
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitForDrained());
  EXPECT_FALSE(host.GetValue(u"RDQDisabledThenEnabled", value));
  ASSERT_EQ(simulator_.Command("rdq-disable off"), "ok\n");
  BlackboxLogOsShutdown();
  ASSERT_TRUE(WaitFor([&] { return host.GetValue(u"RDQDisabledThenEnabled", value); }));
  EXPECT_EQ(value, 1u);
  // The record written while disabled was acknowledged, not kept.
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_EQ(Records().size(), 2u);
}

// Works without the fixture, as no simulator is needed when nothing is sent.
TEST(BlackboxRecorderDisabled, RecordFunctionsSucceedAndQueueNothing) {
  winhost::testing::TempHostRoot root;
  g_Parameters.EnableBlackbox = 0;
  EXPECT_TRUE(BlackboxStart());
  const WORD version[4] = {};
  // Null data with 977 bytes would be refused by a running recorder; 1 shows that the parameter is
  // looked at before the arguments.
  EXPECT_EQ(BlackboxQueueRecord(1, 0, nullptr, 977, nullptr), 1);
  EXPECT_EQ(BlackboxLogOsInfo(1, 1, 64, "a", "b", version, 0), 1);
  EXPECT_EQ(BlackboxLogSoftware(7, 0, "a", "b", "c", "d"), 1);
  BlackboxLogOsBoot();
  EXPECT_EQ(BlackboxQueuedRecords(), 0u);
  RegKey mark(u"CCS:\\services\\qvetlr\\VolatileData");
  DWORD value = 0;
  // The boot mark is written even with recording off, so the boot counts as logged although no
  // record was queued.
  EXPECT_TRUE(mark.GetValue(u"OS Boot Logged", value));
  EXPECT_EQ(value, 1u);
  BlackboxStop();
}

}  // namespace

// The boot-media kit: the split of generated log images, the card columns, the events and their traps
// against a previous stamp, the version gate, and a whole pass over the sample's kit.
#include "tlr/system/boot_kit.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_value.h"
#include "tornel_config.h"

namespace {

using Traps = std::vector<std::pair<DWORD, int>>;

// A 64 KB area with the lines from its start, each ended by a NUL, the rest 0xFF.
std::vector<BYTE> Image(const std::vector<std::string>& lines) {
  // The lines must total at most 65536 bytes with their NULs, since the copy below has no bound of
  // its own. The 0xFF filler stands for the unwritten part of the log, which the split has to pass
  // over from the end.
  std::vector<BYTE> area(kBootKitLogSize, 0xFF);
  std::size_t at = 0;
  for (const std::string& line : lines) {
    std::memcpy(&area[at], line.data(), line.size());
    at += line.size();
    area[at++] = 0;
  }
  return area;
}

std::vector<std::string> Split(const std::vector<BYTE>& area, std::string* stamp = nullptr) {
  std::string ignored;
  return SplitBootKitLog(area.data(), area.size(), stamp != nullptr ? stamp : &ignored);
}

// Oldest first, as the log is written. The seventh field is the run: 6 on the first line and 7 on
// the others, so a split that follows the newest line's run drops exactly one line. Tests below
// depend on these stamps and counts.
const std::vector<std::string> kRun = {
    "2026:12:1:8:0:1:6:Redundancy lost, active card SD0",  // an older run: not read
    "2026:12:9:6:30:1:7:Active Fw Version 2.4.1",
    "2026:12:9:6:30:2:7:SD0 Error Status = (0, 1, 0, 0)",
    "2026:12:9:6:30:3:7:SD1 Error Status = (2, 0, 1, 0)",
    "2026:12:9:6:30:4:7:SD0 State Active",
    "2026:12:9:6:30:5:7:SD1 State Active",
    "2026:12:10:14:2:9:7:Redundancy lost, active card SD0",
    "2026:12:10:14:3:0:7:Transfer Error on C1 Reads = 2 Writes = 3",
    "2026:12:10:14:9:41:7:Redundancy regained",
    "2026:12:10:14:9:42:7:Card Sync Failed",
};

// The row as it stands before any log line is read. It already has column 17 at 2 and column 20 at
// -1, so a test that expects these values after bad lines is checking that nothing was touched.
BootKitStatus Found() {
  BootKitStatus status;
  SetBootKitFound(&status, "Tornel USB RAID LUN", "S1", 31914983424ull);
  return status;
}

TEST(BootKitLog, SplitKeepsTheNewestRunNewestFirst) {
  std::string stamp;
  const std::vector<std::string> lines = Split(Image(kRun), &stamp);
  ASSERT_EQ(lines.size(), kRun.size() - 1);
  EXPECT_EQ(lines.front(), kRun.back());
  EXPECT_EQ(lines.back(), kRun[1]);
  // This stamp is exactly 20 characters long, so it ends with the run digit and without the colon
  // that follows it in the line.
  EXPECT_EQ(stamp, "2026:12:10:14:9:42:7");

  // `stamp` still holds the value of the first split here, so the next check also proves that an
  // empty log clears it.
  EXPECT_TRUE(Split(std::vector<BYTE>(kBootKitLogSize, 0xFF), &stamp).empty());
  EXPECT_EQ(stamp, "");
  // Bytes that are neither 0xFF filler nor text must not be taken for a line either.
  std::vector<BYTE> control(kBootKitLogSize, 0x01);
  EXPECT_TRUE(Split(control).empty());

  // Long lines are cut at 127 characters; at most 512 lines are kept.
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i)
    many.push_back("2026:1:1:0:0:0:3:" + std::string(200, 'x'));
  // Each line is 17 + 200 characters and a NUL, 218 bytes. 300 of them take 65400 bytes, and one
  // more would overrun the 65536-byte area, so only half of `many` is used.
  const auto kept = Split(Image(std::vector<std::string>(many.begin(), many.begin() + 300)));
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept[0].size(), 127u);
  // At 34 bytes each, 600 lines take 20400 bytes, so it is the line limit and not the area that
  // stops the split at 512.
  std::vector<std::string> short_lines(600, "2026:1:1:0:0:0:3:SD0 State Active");
  EXPECT_EQ(Split(Image(short_lines)).size(), 512u);
}

TEST(BootKitLog, CardColumnsFromTheRun) {
  BootKitStatus status = Found();
  ParseBootKitState(Split(Image(kRun)), &status);
  EXPECT_EQ(status.column9, "2.4.1");
  EXPECT_EQ(status.column12, 2);
  EXPECT_EQ(status.column22, (std::array<BYTE, 2>{1, 1}));
  // The four numbers of an error status fill columns 16, 15, 14 and 13 in that order, at the
  // card's place. SD1's (2, 0, 1, 0) gives 2 in column 16, 0 in 15, 1 in 14 and 0 in 13.
  EXPECT_EQ(status.CounterBytes(16), (std::array<BYTE, 2>{0, 2}));
  EXPECT_EQ(status.CounterBytes(15), (std::array<BYTE, 2>{1, 0}));
  EXPECT_EQ(status.CounterBytes(14), (std::array<BYTE, 2>{0, 1}));
  EXPECT_EQ(status.CounterBytes(13), (std::array<BYTE, 2>{0, 0}));
  EXPECT_EQ(status.column17, 2) << "both cards active, no system state line";
  EXPECT_EQ(status.column19, -1);

  // The bare "System State" line is the newest and so is read last, where it would override the
  // full one before it if it were accepted.
  BootKitStatus one = Found();
  ParseBootKitState(
      Split(Image({"1:1:1:1:1:1:1:SD1 Error Status = (1, 1, 1, 1)", "1:1:1:1:1:1:1:SD0 State Failed",
                   "1:1:1:1:1:1:1:System State Non-redundant Active", "1:1:1:1:1:1:1:System State"})),
      &one);
  EXPECT_EQ(one.column12, 1);
  EXPECT_EQ(one.column19, 1) << "card 1 is missing its error status";
  EXPECT_EQ(one.column21, 2);
  EXPECT_EQ(one.column17, 2) << "the short system state line changes nothing";
}

TEST(BootKitLog, EventsAgainstThePreviousStamp) {
  const std::vector<std::string> lines = Split(Image(kRun));
  {
    SCOPED_TRACE("first pass: every event line");
    BootKitStatus status = Found();
    // The state has to be parsed first, because events are compared with the counts it leaves.
    // Card 1 starts with 1 in column 14 and 0 in column 13, so Reads = 2 and Writes = 3 both count
    // as rises.
    ParseBootKitState(lines, &status);
    const Traps traps = ApplyBootKitEvents(lines, std::nullopt, &status);
    // Traps follow the log from oldest to newest. The one transfer line gives two, the write
    // count's 1010 before the read count's 1011.
    EXPECT_EQ(traps, (Traps{{1012, 0}, {1010, 1}, {1011, 1}, {1013, 0}, {1014, 0}}));
    EXPECT_EQ(status.column20, 2);
    EXPECT_EQ(status.CounterBytes(13), (std::array<BYTE, 2>{0, 3}));
    // The event's count replaces the old one and is not added to it: 1 from the error status
    // becomes 2, not 3.
    EXPECT_EQ(status.CounterBytes(14), (std::array<BYTE, 2>{0, 2}));
    EXPECT_EQ(status.column17, 2);
    EXPECT_EQ(status.column19, -1);
  }
  {
    SCOPED_TRACE("unchanged log: no trap, the same columns");
    BootKitStatus status = Found();
    ParseBootKitState(lines, &status);
    // The stamp holds back traps only. The row is built anew in each pass, so old events must
    // still be applied or column 13 would fall back to 0.
    EXPECT_TRUE(ApplyBootKitEvents(lines, std::string("2026:12:10:14:9:42:7"), &status).empty());
    EXPECT_EQ(status.CounterBytes(13), (std::array<BYTE, 2>{0, 3}));
  }
  {
    SCOPED_TRACE("only what is newer");
    BootKitStatus status = Found();
    // Newer is strict: the transfer error carries exactly this stamp and raises nothing, so only
    // the two later lines do.
    EXPECT_EQ(ApplyBootKitEvents(lines, std::string("2026:12:10:14:3:0:7"), &status),
              (Traps{{1013, 0}, {1014, 0}}));
  }
}

TEST(BootKitLog, CountsRiseAndAreComparedInFull) {
  const std::vector<std::string> rising =
      Split(Image({"1:1:1:1:1:1:4:Transfer Error on C1 Reads = 0 Writes = 3",
                   "1:1:1:1:1:2:4:Transfer Error on C1 Reads = 0 Writes = 5"}));
  BootKitStatus status = Found();
  // 3 is above the initial 0 and 5 is above 3, so each line raises 1010. Reads stay at 0, so there
  // is no 1011.
  EXPECT_EQ(ApplyBootKitEvents(rising, std::nullopt, &status), (Traps{{1010, 1}, {1010, 1}}));
  EXPECT_EQ(status.CounterBytes(13)[1], 5);

  const std::vector<std::string> big =
      Split(Image({"1:1:1:1:1:1:4:Transfer Error on C0 Reads = 0 Writes = 300",
                   "1:1:1:1:1:2:4:Transfer Error on C0 Reads = 0 Writes = 290",
                   "1:1:1:1:1:3:4:Transfer Error on C0 Reads = 0 Writes = 301"}));
  BootKitStatus counts = Found();
  // 300 rises from 0, 290 does not rise, and 301 rises again. With counts capped at 255 before the
  // comparison, 301 would equal 300 and the second trap would be lost.
  EXPECT_EQ(ApplyBootKitEvents(big, std::nullopt, &counts), (Traps{{1010, 0}, {1010, 0}}))
      << "290 is below 300 although its byte would not be";
  EXPECT_EQ(counts.CounterBytes(13)[0], 255);

  // Lines short of their words, or naming no card 0 or 1, change nothing.
  const std::vector<std::string> bad =
      Split(Image({"1:1:1:1:1:1:4:Transfer Error on C1 Reads = x",
                   "1:1:1:1:1:1:4:Transfer Error on C7 Reads = 1 Writes = 1",
                   "1:1:1:1:1:1:4:Transfer Error on C1 Reads = 99999999999 Writes = 1",
                   "1:1:1:1:1:1:4:Redundancy lost", "1:1:1:1:1:1:4:Redundancy lost a b S"}));
  BootKitStatus untouched = Found();
  EXPECT_TRUE(ApplyBootKitEvents(bad, std::nullopt, &untouched).empty());
  EXPECT_EQ(untouched.column17, 2);
  EXPECT_EQ(untouched.column20, -1);
}

TEST(BootKitLog, StampsCompareByTheirNumbers) {
  // Compared as bytes, "10" would sort before "9" and events of the 10th would seem older than
  // those of the 9th.
  EXPECT_GT(CompareBootKitStamps("2026:12:10:1:0:0:7:", "2026:12:9:23:0:0:7:"), 0) << "10 after 9";
  EXPECT_LT(CompareBootKitStamps("2026:12:9:23:0:0:7:", "2026:12:10:1:0:0:7:"), 0);
  // The texts differ only after character 19, which the comparison doesn't reach.
  EXPECT_EQ(CompareBootKitStamps("2026:12:10:14:9:42:7", "2026:12:10:14:9:42:7:more"), 0);
  EXPECT_GT(CompareBootKitStamps("b", "a"), 0) << "byte-wise without numbers";
  // Leading blanks are skipped and the word ends at the next blank, or after 20 characters as in
  // the next check.
  EXPECT_EQ(BootKitStampWord("  2026:12:10:14:9:42:7 rest"), "2026:12:10:14:9:42:7");
  EXPECT_EQ(BootKitStampWord(std::string(40, 'z')), std::string(20, 'z'));
  EXPECT_EQ(BootKitStampWord(""), "");
}

TEST(BootKitLog, VersionGate) {
  // Both a major and a minor number are needed, so "10" alone is refused although 10 is beyond 6.
  // Major decides before minor: 5.9 is refused and 10.0 accepted.
  const std::pair<const char*, bool> cases[] = {{"6.1.7601", false}, {"6.2.9200", true}, {"10.0.17763", true},
                                                {"6.1", false},      {"10", false},      {".1.2", false},
                                                {"x.2.3", false},    {"6.3.9600", true}, {"5.9.1", false}};
  for (auto [version, supported] : cases)
    EXPECT_EQ(BootKitVersionSupported(version), supported) << version;
}

class BootKitPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // COM security can be set once per process, so a second test in the same process gets
    // RPC_E_TOO_LATE, which is no failure here.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    ASSERT_TRUE(MibTreeStartup());
  }
  // Undoes SetUp in reverse, so the MIB tree is shut down while COM is still initialized.
  void TearDown() override {
    MibTreeShutdown();
    CoUninitialize();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the host root is there
  // for the whole pass.
  winhost::testing::TempHostRoot root_;
};

TEST_F(BootKitPass, TheSampleKitRowAndStampFile) {
  MIBTREE snapshot(0);
  CollectOsAndBootKit(0, &snapshot);
  std::map<std::string, std::string> cells;
  // The closing dot keeps the match to this table's entry and leaves names of the form column.row,
  // such as "13.1".
  const std::string entry = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".1.2.15.1.1.";
  snapshot.Walk(nullptr, nullptr, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
    const std::string name = oid.ToString();
    // Returning true goes on with the walk, so cells of other tables are passed over without
    // ending it.
    if (name.rfind(entry, 0) != 0) return true;
    std::string text;
    if (value.type == MIB_TYPE_OCTETSTRING) {
      for (DWORD i = 0; i < value.length; ++i) {
        const BYTE c = value.Data()[i];
        // Bytes outside printable ASCII become a backslash and their decimal value, so the counter
        // bytes 0 and 3 read as "\0\3" and can be compared as text.
        text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\" + std::to_string(c);
      }
    } else {
      text = std::to_string(value.GetInteger());
    }
    cells[name.substr(entry.size())] = text;
    return true;
  });
  const std::map<std::string, std::string> expected = {
      {"1.1", "1"},
      {"2.1", "2"},
      {"3.1", ""},
      {"4.1", "3"},
      {"5.1", "tornel usb raid lun"},
      {"6.1", "30436"},
      {"7.1", "Tornel Systems"},
      {"8.1", "Tornel Dual SD Boot Module"},
      {"9.1", "2.4.1"},
      {"10.1", "TNLBK0017A2C"},
      {"11.1", "TBM-2SD-0100"},
      {"12.1", "2"},
      {"13.1", "\\0\\3"},
      {"14.1", "\\0\\2"},
      {"15.1", "\\1\\0"},
      {"16.1", "\\0\\2"},
      {"17.1", "2"},
      {"18.1", "1"},
      {"19.1", "-1"},
      {"20.1", "2"},
      {"21.1", "3"},
      {"22.1", "\\1\\1"},
  };
  // Whole maps are compared, so an extra column or a second row fails the test just as a wrong
  // value does.
  EXPECT_EQ(cells, expected);
  std::ifstream stamp(root_.path() + "/drives/c/Windows/System32/tlrusb-tstamp.txt");
  ASSERT_TRUE(stamp.good());
  std::string content((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>());
  // The content is read to its end, so this also checks that the stamp stands alone, with no line
  // end or NUL after it.
  EXPECT_EQ(content, "2026:12:10:14:9:41:7");
}

}  // namespace

// The running-software table and the process monitor over the host's processes section: the monitor
// setting, the process list, the merge pass by pass, the rows and the notices.
#include "dunmore/software_running.h"

#include <string>
#include <vector>

#include "dunmore/store_keys.h"
#include "dunmore/test_host.h"
#include "platform/machine/host_state.h"
#include "platform/process/process.h"

namespace dunmore {
namespace {

// Sets the two inputs of a pass, the monitor setting and the host's processes, and reads its
// outputs, the rows and the last notice, back from the registry. Each test holds its own program
// list, so repeated passes over it show the state carried along.
class SoftwareRunningTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A notice is followed by a second's pause: on this clock a tenth of a millisecond.
    ASSERT_TRUE(winhost::clock::UseScaledClock(10000));
  }

  // Each string gets its own NUL and the list a further one: {"3notepad"} becomes 10 units, stored
  // as 20 bytes. The characters are widened one by one, which suits ASCII names only.
  static void SetProcMon(const std::vector<std::string>& programs) {
    std::u16string data;
    for (const std::string& program : programs)
      data += std::u16string(program.begin(), program.end()) + u'\0';
    data += u'\0';
    SetProcMonBytes(data.data(), static_cast<DWORD>(data.size() * 2));
  }
  static void SetProcMonBytes(const void* data, DWORD size) {
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kProcMonKey, REG_OPTION_NON_VOLATILE));
    ASSERT_EQ(RegSetValueExW(key, kProcMonValue, 0, REG_MULTI_SZ, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  // The host runs exactly these images (drive paths).
  static void RunOnly(const std::vector<std::string>& images) {
    // The whole process array is replaced, so nothing from the sample or an earlier call stays
    // listed; pids run 8, 12, 16 and so on to stay distinct.
    ASSERT_TRUE(winhost::UpdateHostState("processes.json", [&](nlohmann::json& state) {
      state = nlohmann::json::array();
      DWORD pid = 8;
      for (const std::string& image : images) {
        state.push_back({{"pid", pid}, {"image", image}});
        pid += 4;
      }
    }));
  }
  // The table's rows as "name status previous flags", in value order.
  static std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    RegKey key(HKEY_LOCAL_MACHINE, program_row::kKey, KEY_READ);
    // Stops at the first number without a value, so a gap in the numbering cuts the result short
    // there.
    for (DWORD n = 0;; ++n) {
      const std::string name = NumberedName(program_row::kNamePrefix, n);
      std::vector<BYTE> row = Binary(key, std::u16string(name.begin(), name.end()));
      if (row.empty()) break;
      EXPECT_EQ(row.size(), program_row::kSize);
      EXPECT_EQ(records::GetU32(row.data()), n);
      // The flag byte comes out as the decimal code of its character: '3' reads as 51, '1' as 49,
      // and 0 marks a program that is not monitored.
      rows.push_back(records::GetText(row.data() + program_row::kName, program_row::kNameSize) + " " +
                     std::to_string(row[program_row::kStatus]) + " " +
                     std::to_string(row[program_row::kPreviousStatus]) + " " +
                     std::to_string(row[program_row::kFlags]));
    }
    return rows;
  }
  // The last notice's text (its 255 bytes up to the first NUL); "" when there is none.
  static std::string Notice() {
    RegKey key(HKEY_LOCAL_MACHINE, kSoftwareRunningTrapKey, KEY_READ);
    std::vector<BYTE> data = Binary(key, u"TrapData");
    if (data.empty()) return "";
    EXPECT_EQ(data.size(), kNoticeSize);
    return records::GetText(data.data(), data.size());
  }
  static void ClearNotice() { RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kSoftwareRunningTrapKey); }
};

TEST_F(SoftwareRunningTest, TheMonitorSettingIsSortedAndAnEmptyNameIsSystem) {
  SetProcMon({"3zeta", "1alpha", "2", "3beta"});
  ProgramList list;
  LoadProcMonList(list);
  std::vector<std::string> names;
  for (const ProgramEntry& entry : list) {
    names.push_back(entry.name + "/" + static_cast<char>(entry.flags));
    EXPECT_EQ(entry.status, kNotYetSeen);
  }
  // An upper-case 'S' (0x53) sorts before the lower-case letters (from 0x61), which puts System
  // first. The flag stays the character '2', not the number 2.
  EXPECT_EQ(names, (std::vector<std::string>{"System/2", "alpha/1", "beta/3", "zeta/3"}));

  // A value without terminators is read one byte longer, zero-filled: the last string still ends.
  const char16_t raw[] = {u'3', u'n', u'o', u't', u'e'};
  SetProcMonBytes(raw, sizeof raw);
  // The same list is loaded again: one entry in place of the former four shows that loading
  // replaces the list rather than adding to it.
  LoadProcMonList(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "note");

  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kProcMonKey);
  LoadProcMonList(list);
  EXPECT_TRUE(list.empty());
}

TEST_F(SoftwareRunningTest, ProcessesAreLowerCaseBaseNamesSortedOnceEachWithoutProtectedOnes) {
  // The sample: lsass is protected, svchost runs twice, Tallyr.exe is written in mixed case.
  std::vector<std::string> names;
  for (const RunningProcess& process : ListProcesses())
    names.push_back(process.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ksb", "snmp", "svchost", "tallyr", "tlr"}));

  RunOnly({"C:\\Tools\\noext", "C:\\Tools\\a.b.exe", "C:\\Tools\\.hidden.exe"});
  names.clear();
  for (const RunningProcess& process : ListProcesses())
    names.push_back(process.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "noext"}))
      << "the name ends at the first dot; empty ones go";
}

TEST_F(SoftwareRunningTest, AMonitoredProgramNoticesItsStopAndStartOnceEach) {
  SetProcMon({"3notepad"});
  ProgramList list;
  LoadProcMonList(list);
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  // Going from not yet seen (0) to not running (2) counts as a change, so the very first pass
  // already reports a stop.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ksb 1 0 0", "notepad 2 0 51", "snmp 1 0 0", "svchost 1 0 0",
                                              "tallyr 1 0 0", "tlr 1 0 0"}));
  // The blank belongs to the process and not to the list, so this needs the notice state as
  // ResetSoftwareRunningForTesting leaves it, with no notice written since.
  EXPECT_EQ(Notice(), "Process notepad has stopped. ") << "the first notice of the process ends in a blank";

  // Without this the first pass's notice would still be in the registry and be read again below.
  ClearNotice();
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  EXPECT_EQ(Notice(), "") << "no change, no notice";
  EXPECT_EQ(Rows()[1], "notepad 2 2 51");

  DWORD pid = 0;
  ASSERT_EQ(winhost::process::StartProcess("C:\\Windows\\notepad.exe", false, &pid), 0u);
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  EXPECT_EQ(Rows()[1], "notepad 1 2 51");
  EXPECT_EQ(Notice(), "Process notepad has started.") << "the second notice has no blank";
}

TEST_F(SoftwareRunningTest, NamesAreMatchedInLowerCaseOnly) {
  SetProcMon({"1Notepad"});
  RunOnly({"C:\\Windows\\NOTEPAD.EXE"});
  ProgramList list;
  LoadProcMonList(list);
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  // The setting keeps its case while image names are lowered, so the two do not match: the
  // monitored entry counts as stopped, and the running program gets an entry of its own with flags
  // 0.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Notepad 2 0 49", "notepad 1 0 0"}));
  EXPECT_EQ(Notice(), "") << "1 asks only for started notices";
}

TEST_F(SoftwareRunningTest, AnEndedUnmonitoredProgramLeavesUnlessItSortsLast) {
  RunOnly({"C:\\a.exe", "C:\\m.exe", "C:\\z.exe"});
  ProgramList list;
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  RunOnly({"C:\\a.exe", "C:\\z.exe"});
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  // m is dropped because the merge still meets z, a running name that sorts after it.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a 1 1 0", "z 1 1 0"})) << "m ended and z still runs";
  RunOnly({"C:\\a.exe"});
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  // Behind the last running name even an entry with flags 0 is kept and marked as not running.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a 1 1 0", "z 2 1 0"})) << "z sorts after every running one";

  // Without a single process the table is left as it was.
  RunOnly({});
  // With the key gone, a row found afterwards could only come from the pass below.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, program_row::kKey);
  EXPECT_EQ(UpdateSoftwareRunning(list), 0u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(SoftwareRunningTest, AnUnsortedSettingGivesTheSortedTable) {
  SetProcMon({"3zz", "3bb", "3aa"});
  RunOnly({"C:\\bb.exe", "C:\\cc.exe"});
  ProgramList list;
  LoadProcMonList(list);
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  // cc, which is not in the setting, lands between bb and zz: the merge walks both lists in order
  // and relies on the setting having been sorted when it was loaded.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"aa 2 0 51", "bb 1 0 51", "cc 1 0 0", "zz 2 0 51"}));
}

TEST_F(SoftwareRunningTest, ManyProcessesAreAllListed) {
  // 1500 processes: more than a first id buffer of 1024 holds.
  std::vector<std::string> images;
  for (int i = 0; i < 1500; ++i) {
    char image[32];
    std::snprintf(image, sizeof image, "C:\\P\\p%04d.exe", i);
    images.push_back(image);
  }
  RunOnly(images);
  ProgramList list;
  ASSERT_EQ(UpdateSoftwareRunning(list), 0u);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1500u);
  EXPECT_EQ(rows.front(), "p0000 1 0 0");
  EXPECT_EQ(rows.back(), "p1499 1 0 0");
  RegKey key(HKEY_LOCAL_MACHINE, program_row::kKey, KEY_READ);
  // The last row number is 1499, which is 0x5DB.
  EXPECT_FALSE(Binary(key, u"SoftwareRunning5DB").empty()) << "rows named in upper-case hexadecimal";
}

TEST_F(SoftwareRunningTest, MergeTable) {
  struct Case {
    const char* what;
    std::vector<std::string> running;
    std::vector<std::string> expected;  // name/status/previous
  };
  const std::vector<Case> cases = {
      {"new before, equal, new after", {"a", "m", "z"}, {"a/1/0", "m/1/2", "z/1/0"}},
      {"monitored stays stopped", {"b"}, {"b/1/0", "m/2/2"}},
      {"nothing running", {}, {"m/2/2"}},
  };
  for (const Case& c : cases) {
    // Built anew for each case: one entry m, monitored and stopped. When m runs, its old status 2
    // moves to previous and status becomes 1, giving m/1/2; when it does not, both end as 2.
    ProgramList list = {{0xFFFFFFFFu, kNotRunning, kNotYetSeen, '2', "m"}};
    // The merge takes an empty running list too, although UpdateSoftwareRunning returns early when
    // no process is listed.
    ASSERT_TRUE(MergeRunningPrograms(c.running, list));
    std::vector<std::string> got;
    for (const ProgramEntry& e : list)
      got.push_back(e.name + "/" + std::to_string(e.status) + "/" + std::to_string(e.previous));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace dunmore

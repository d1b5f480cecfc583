// The shipped tlr on the sample machine against the simulated processor: the host group and the
// OS-management group as the processor walks them, the records in the registry, the health log, the
// heartbeat's test trap, and a refresh of the host group after an install; the file-system table against
// its FileSystem records, and the software inventory's records in the health log, again after the
// processor's log was cleared; the installed and running components of the package as the processor
// walks them and as their records decode, with the Driver and Service records, and what a stopped
// channel driver, a started maker tool and a deleted image change at the next due inventory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/file_system.h"
#include "common/records/record_bytes.h"
#include "common/records/software_running.h"
#include "common/records/software_version.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// The bytes of an OctetString object in a walk reply (hex on its line and the lines that follow it).
std::size_t OctetCount(const std::string& walk, const std::string& oid) {
  std::istringstream lines(walk);
  std::string line;
  std::size_t count = 0;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '.') {
      inside = line.rfind(oid + " = Hex-STRING: ", 0) == 0;
      if (inside)
        line = line.substr(oid.size() + 15);
      else
        continue;
    } else if (!inside) {
      continue;
    }
    std::istringstream bytes(line);
    std::string byte;
    while (bytes >> byte)
      ++count;
  }
  return count;
}

class TlrHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "20", 1);
    Reg({"add", "HKLM\\System\\CurrentControlSet\\Services\\qvetlr\\Parameters", "/v",
         "PollInterval_OSVolumeUtilization", "/t", "REG_DWORD", "/d", "5", "/f"});
    Reg({"add", "HKLM\\System\\CurrentControlSet\\Services\\qvetlr\\Parameters", "/v", "PollInterval_KPZHOST",
         "/t", "REG_DWORD", "/d", "3600", "/f"});
    ASSERT_EQ("", simulator_.Start(winhost::testing::BinaryPath("xmcsim")));
  }
  void TearDown() override {
    simulator_.Stop();
    unsetenv("WINHOST_TIME_SCALE");
  }
  void Reg(std::vector<std::string> args) {
    args.insert(args.begin(), "reg");
    ASSERT_EQ(0, RunTool(root_, args).exit_code);
  }
  std::string Walk(const std::string& oid) { return simulator_.Command("walk " + oid); }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(TlrHostTest, HostAndOsManagementGroupsRecordsHealthLogAndTestTrap) {
  ChildProcess tlr("tlr", {"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(tlr.started());
  const std::string host = kTornel + ".11";
  ASSERT_TRUE(WaitFor([&] { return Walk(host).find(host + ".2.13.4.0") != std::string::npos; }))
      << Walk(host);
  std::string walk = Walk(host);
  for (const char* object : {".1.1.0 = INTEGER: 1", ".1.2.0 = INTEGER: 42", ".1.3.0 = INTEGER: 2",
                             ".2.1.4.1.0 = INTEGER: 3600", ".2.13.1.0 = INTEGER: 261667"})
    EXPECT_NE(std::string::npos, walk.find(host + object)) << object << "\n" << walk;
  // The status array reaches group 169 (iSCSI); the condition array is 19 bytes.
  EXPECT_EQ(680u, OctetCount(walk, host + ".2.10.1.0")) << walk;
  EXPECT_EQ(19u, OctetCount(walk, host + ".2.10.7.0")) << walk;

  // The OS-management group is collected on demand: its first sample lands on the second collection.
  const std::string os = kTornel + ".19";
  EXPECT_TRUE(WaitFor([&] {
    const std::string reply = Walk(os);
    return reply.find(os + ".2.6.1.0 = INTEGER: 2") != std::string::npos &&
           reply.find(os + ".2.6.3.0 = INTEGER: 1") != std::string::npos;
  })) << Walk(os);

  const auto records = RunTool(root_, {"reg", "query",
                                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\"
                                       "TornelHost\\Host\\Component"});
  EXPECT_NE(std::string::npos, records.output.find("OSInformation")) << records.output;
  const auto pages = RunTool(root_, {"reg", "query", "HKLM\\SYSTEM\\QVTLRHost\\PagingFile"});
  EXPECT_NE(std::string::npos, pages.output.find("PageFile001")) << pages.output;

  // Health log: logical disks and their use, processor, OS and memory usage.
  EXPECT_TRUE(WaitFor([&] {
    const std::string rdq = simulator_.Command("rdq");
    for (const char* code : {"code=21 ", "code=22 ", "code=13 ", "code=11 ", "code=12 "})
      if (rdq.find(code) == std::string::npos) return false;
    return true;
  })) << simulator_.Command("rdq");

  // The heartbeat key asks for test traps.
  const std::string heartbeat = "HKLM\\System\\QVTLRHOST\\Heartbeat";
  Reg({"add", heartbeat, "/v", "Timeout", "/t", "REG_DWORD", "/d", "1", "/f"});
  Reg({"add", heartbeat, "/v", "PeriodicTrapEnabled", "/t", "REG_DWORD", "/d", "1", "/f"});
  Reg({"add", heartbeat, "/v", "StartTrap", "/t", "REG_DWORD", "/d", "1", "/f"});
  EXPECT_TRUE(WaitFor([&] { return simulator_.Command("traps").find("11003") != std::string::npos; }))
      << simulator_.Command("traps");

  // Free memory changes; an install makes the host group due within a cycle despite its hour.
  ASSERT_EQ(0, RunTool(root_, {"perf", "set", "physical_available_pages=2560"}).exit_code);
  ASSERT_EQ(0, RunTool(root_, {"software", "install", "Example Tool", "1.2"}).exit_code);
  EXPECT_TRUE(WaitFor([&] { return Walk(host).find(host + ".2.13.2.0 = INTEGER: 11") != std::string::npos; }))
      << Walk(host);

  // The service stops and the process ends normally (a sanitizer's finding at exit ends it by a signal).
  tlr.Signal(SIGINT);
  const int status = tlr.Wait(120);
  ASSERT_TRUE(WIFEXITED(status)) << status << tlr.Output();
  EXPECT_EQ(0, WEXITSTATUS(status)) << tlr.Output();
}

// The records of `winhost reg query` of a key: value name -> bytes of its REG_BINARY data.
std::map<std::string, std::vector<BYTE>> BinaryValues(const std::string& query) {
  std::map<std::string, std::vector<BYTE>> values;
  std::istringstream lines(query);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, type, hex;
    if (!(fields >> name >> type >> hex) || type != "REG_BINARY") continue;
    std::vector<BYTE>& bytes = values[name];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return values;
}

// The walk's values by OID, strings unquoted and unescaped.
std::map<std::string, std::string> WalkValues(const std::string& walk) {
  std::map<std::string, std::string> values;
  std::istringstream lines(walk);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 3);
    if (value.rfind("INTEGER: ", 0) == 0) {
      value = value.substr(9);
    } else if (value.rfind("STRING: \"", 0) == 0) {
      std::string text;
      for (std::size_t i = 9; i + 1 < value.size(); ++i)
        text += value[i] == '\\' ? value[++i] : value[i];
      value = text;
    }
    values[line.substr(0, equals)] = value;
  }
  return values;
}

std::vector<std::string> RecordFlags(const std::string& rdq, const std::string& code) {
  std::vector<std::string> flags;
  std::istringstream lines(rdq);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" Flags=");
    if (line.find(" code=" + code + " ") != std::string::npos && at != std::string::npos)
      flags.push_back(line.substr(at + 7, 6));
  }
  return flags;
}

TEST_F(TlrHostTest, FileSystemRecordsAgreeWithTheTableAndTheInventoryReachesTheHealthLog) {
  ChildProcess tlr("tlr", {"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(tlr.started());
  const std::string table = kTornel + ".11.2.4";
  ASSERT_TRUE(WaitFor([&] { return Walk(table).find(table + ".2.0 = INTEGER: 2") != std::string::npos; }))
      << Walk(table);
  const std::map<std::string, std::string> cells = WalkValues(Walk(table));
  const std::map<std::string, std::vector<BYTE>> records = BinaryValues(
      RunTool(root_,
              {"reg", "query",
               "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\TornelHost\\Host\\Component\\"
               "FileSystem"})
          .output);
  ASSERT_EQ(records.size(), 3u) << "C:, D: and the unformatted F:";
  int row = 0;
  for (const auto& record : records) {
    const std::vector<BYTE>& bytes = record.second;  // a plain reference: lambdas below capture it
    SCOPED_TRACE(record.first);
    ASSERT_EQ(bytes.size(), file_system::kSize);
    const std::string cell = table + ".1.1.%." + std::to_string(row);
    auto column = [&](int number) {
      std::string oid = cell;
      oid.replace(oid.find('%'), 1, std::to_string(number));
      return cells.count(oid) != 0 ? cells.at(oid) : "<none>";
    };
    auto number = [&](std::size_t offset) {
      return std::to_string(static_cast<INT>(records::GetU32(bytes.data() + offset)));
    };
    EXPECT_EQ(records::GetU32(bytes.data() + file_system::kRowNumber), static_cast<DWORD>(row + 1));
    EXPECT_EQ(column(1), std::to_string(row));
    EXPECT_EQ(column(2),
              records::GetText(bytes.data() + file_system::kDescription, file_system::kDescriptionSize));
    EXPECT_EQ(column(3), number(file_system::kTotalMegabytes));
    EXPECT_EQ(column(4), number(file_system::kUsedMegabytes));
    EXPECT_EQ(column(5), number(file_system::kPercentUsed));
    EXPECT_EQ(column(6), number(file_system::kTotalClusters));
    EXPECT_EQ(column(7), number(file_system::kUsedClusters));
    EXPECT_EQ(column(8), number(file_system::kCondition));
    EXPECT_EQ(column(9),
              records::GetText(bytes.data() + file_system::kMountText, file_system::kMountTextSize));
    ++row;
  }
  EXPECT_EQ(cells.at(table + ".1.1.9.2"), "F:\\ [:RAW]");

  // The first cycle's inventory: three products (the maker's flagged 0x100), four updates; again once
  // the processor's log was cleared.
  const std::vector<std::string> software = {"0x0001", "0x0100", "0x0002"};
  const std::vector<std::string> updates = {"0x0201", "0x0400", "0x0400", "0x0402"};
  EXPECT_TRUE(WaitFor([&] { return RecordFlags(simulator_.Command("rdq"), "19").size() == updates.size(); }))
      << simulator_.Command("rdq");
  std::string rdq = simulator_.Command("rdq");
  EXPECT_EQ(RecordFlags(rdq, "7"), software) << rdq;
  EXPECT_EQ(RecordFlags(rdq, "19"), updates) << rdq;
  EXPECT_NE(rdq.find("Name=\"tornel insight management agents\"; Version=\"10.91.0.0\""), std::string::npos);
  EXPECT_NE(rdq.find("Description=\"Security Update (KB4512577)\"; Identifier=\"KB4512577\"; "
                     "Timestamp=\"2021/11/03 14:25:36\""),
            std::string::npos);
  simulator_.Command("rdq-clear");
  EXPECT_TRUE(WaitFor([&] { return RecordFlags(simulator_.Command("rdq"), "19").size() == updates.size(); }))
      << simulator_.Command("rdq");
  rdq = simulator_.Command("rdq");
  EXPECT_EQ(RecordFlags(rdq, "7"), software) << rdq;

  tlr.Signal(SIGINT);
  tlr.Wait(120);
}

// The text column `column` of a walked table, by row, in row order.
std::vector<std::string> TableColumn(const std::map<std::string, std::string>& cells,
                                     const std::string& entry, int column) {
  std::vector<std::string> out;
  for (int row = 0; cells.count(entry + "." + std::to_string(column) + "." + std::to_string(row)) != 0; ++row)
    out.push_back(cells.at(entry + "." + std::to_string(column) + "." + std::to_string(row)));
  return out;
}

TEST_F(TlrHostTest, PackageComponentsInstalledAndRunningWithTheirRecords) {
  const std::string parameters = "HKLM\\System\\CurrentControlSet\\Services\\qvetlr\\Parameters";
  Reg({"add", parameters, "/v", "PollInterval_KPZHOST", "/t", "REG_DWORD", "/d", "10", "/f"});
  Reg({"add", parameters, "/v", "PollInterval_Software_InMinutes", "/t", "REG_DWORD", "/d", "1", "/f"});
  ChildProcess tlr("tlr", {"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(tlr.started());
  const std::string versions = kTornel + ".11.2.7";
  const std::string running = kTornel + ".11.2.6.1.1";
  ASSERT_TRUE(WaitFor([&] {
    return Walk(versions).find(versions + ".3.0 = STRING: \"1.30.0.0\"") != std::string::npos;
  })) << Walk(versions);
  const std::string component =
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\TornelHost\\Host\\Component\\";

  // Installed: the sample's components of the package; the stopped shared-ring driver and the files of
  // other systems and generations are not.
  std::map<std::string, std::string> cells = WalkValues(Walk(versions));
  const std::vector<std::string> installed = {"xmcmpc.sys",   "kpzsysio.sys", "kpzcoi.dll",  "tlr.exe",
                                              "ksb.exe",      "fenwick.dll",  "drumlin.dll", "bexley.dll",
                                              "ashgrove.dll", "brackley.dll", "dunmore.dll", "libqvsrv.dll",
                                              "ngBmapi.dll",  "pimlet.dll",   "wexford.exe", "Tallyr.exe"};
  EXPECT_EQ(TableColumn(cells, versions + ".2.1", 4), installed);
  EXPECT_EQ(cells.at(versions + ".2.1.5.3"), "tallyr service");
  EXPECT_EQ(cells.at(versions + ".2.1.5.0"), "Management Processor Channel Driver");
  EXPECT_EQ(cells.at(versions + ".2.1.7.3"), "C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe");
  EXPECT_EQ(cells.at(versions + ".2.1.9.1"), "3.30.0.0");
  // The records decode to the same rows.
  const auto version_records =
      BinaryValues(RunTool(root_, {"reg", "query", component + "SoftwareVersion\\Table"}).output);
  ASSERT_EQ(version_records.size(), installed.size());
  int row = 0;
  for (const auto& [name, bytes] : version_records) {
    SCOPED_TRACE(name);
    ASSERT_EQ(bytes.size(), software_version::kSize);
    char expected_name[24];
    std::snprintf(expected_name, sizeof expected_name, "SWVersion%.3d", row);
    EXPECT_EQ(name, expected_name);
    const std::string cell = versions + ".2.1.%d." + std::to_string(row);
    auto column = [&](int number) {
      std::string oid = cell;
      oid.replace(oid.find("%d"), 2, std::to_string(number));
      return cells.at(oid);
    };
    EXPECT_EQ(records::GetU32(bytes.data() + software_version::kRowNumber), static_cast<DWORD>(row));
    EXPECT_EQ(std::to_string(bytes[software_version::kCategory]), column(3));
    EXPECT_EQ(records::GetText(bytes.data() + software_version::kFileName, software_version::kFileNameSize),
              column(4));
    EXPECT_EQ(
        records::GetText(bytes.data() + software_version::kDescription, software_version::kDescriptionSize),
        column(5));
    EXPECT_EQ(records::GetText(bytes.data() + software_version::kFullPath, software_version::kFullPathSize),
              column(7));
    EXPECT_EQ(records::GetText(bytes.data() + software_version::kFixedFileVersion,
                               software_version::kFixedFileVersionSize),
              column(9));
    ++row;
  }

  // Running: the present channel and system-I/O drivers with their co-installer, and the maker's
  // processes (the service, the bridge service and the tool, by their products).
  cells = WalkValues(Walk(running));
  const std::vector<std::string> names = {"Management Processor Channel Driver",
                                          "System I/O Driver",
                                          "kpzcoi.dll",
                                          "tallyr",
                                          "kessbar service",
                                          "tallyr diagnostics"};
  EXPECT_EQ(TableColumn(cells, running, 2), names);
  const auto running_records =
      BinaryValues(RunTool(root_, {"reg", "query", component + "SoftwareRunning"}).output);
  ASSERT_EQ(running_records.size(), names.size());
  row = 0;
  for (const auto& [name, bytes] : running_records) {
    ASSERT_EQ(bytes.size(), software_running::kSize);
    EXPECT_EQ(records::GetText(bytes.data() + software_running::kName, software_running::kTextSize),
              names[row]);
    EXPECT_EQ(records::GetText(bytes.data() + software_running::kDescription, software_running::kTextSize),
              cells.at(running + ".3." + std::to_string(row)));
    EXPECT_EQ(records::GetText(bytes.data() + software_running::kVersion, software_running::kTextSize),
              cells.at(running + ".4." + std::to_string(row)));
    ++row;
  }

  // The health log: one Driver record per running driver with the functions it serves, first and last
  // flagged; the running services (the console notifier of type 0x110 among them); none of the stopped.
  EXPECT_TRUE(WaitFor([&] { return RecordFlags(simulator_.Command("rdq"), "6").size() == 2; }))
      << simulator_.Command("rdq");
  std::string rdq = simulator_.Command("rdq");
  const std::vector<std::string> drivers = RecordFlags(rdq, "5");
  ASSERT_GE(drivers.size(), 2u) << rdq;
  EXPECT_EQ(drivers.front(), "0x0001");
  EXPECT_EQ(drivers.back(), "0x0002");
  EXPECT_EQ(RecordFlags(rdq, "6"), (std::vector<std::string>{"0x0001", "0x0002"})) << rdq;
  EXPECT_NE(
      rdq.find("Name=\"elxfc\"; File=\"C:\\Windows\\System32\\drivers\\elxfc.sys\"; Version=\"12.8.340.8\"; "
               "Timestamp=\"2021/11/23 16:02:44\"; Vendor=\"Northwind Fibre Systems\"; "
               "PCI Devices=\"0000:98:00.0 0000:98:00.1\""),
      std::string::npos)
      << rdq;
  EXPECT_NE(rdq.find("Name=\"ConNotify\""), std::string::npos) << rdq;
  EXPECT_EQ(rdq.find("Name=\"KpzCiAO\""), std::string::npos) << rdq;

  // A stopped channel driver, a started maker tool and a deleted image show at the next due inventory.
  ASSERT_EQ(0, RunTool(root_, {"sc", "stop", "XMCMPC"}).exit_code);
  ASSERT_EQ(0, RunTool(root_, {"file", "put", std::string(VERSION_IMAGES) + "/marked.exe",
                               "C:\\Program Files\\OEM\\Tools\\QvAgent.exe"})
                   .exit_code);
  ASSERT_EQ(0, RunTool(root_, {"process", "start", "C:\\Program Files\\OEM\\Tools\\QvAgent.exe"}).exit_code);
  ASSERT_EQ(0,
            RunTool(root_, {"file", "delete", "C:\\Program Files\\OEM\\TLR\\Service\\bexley.dll"}).exit_code);
  EXPECT_TRUE(WaitFor([&] {
    const auto now = WalkValues(Walk(running));
    return TableColumn(now, running, 2) ==
           std::vector<std::string>{"System I/O Driver", "kpzcoi.dll",         "tallyr",
                                    "kessbar service",   "tallyr diagnostics", "qv agent "};
  })) << Walk(running);
  // The running table and the installed one are each replaced when written: the second may follow the
  // first by a moment.
  std::vector<std::string> now_installed = installed;
  std::erase(now_installed, "xmcmpc.sys");
  std::erase(now_installed, "bexley.dll");
  EXPECT_TRUE(WaitFor([&] {
    cells = WalkValues(Walk(versions));
    return TableColumn(cells, versions + ".2.1", 4) == now_installed;
  })) << Walk(versions);

  // A cleared health log gets the Driver and Service records again, now without the stopped driver.
  simulator_.Command("rdq-clear");
  EXPECT_TRUE(WaitFor([&] { return RecordFlags(simulator_.Command("rdq"), "6").size() == 2; }))
      << simulator_.Command("rdq");
  rdq = simulator_.Command("rdq");
  EXPECT_EQ(rdq.find("Name=\"XMCMPC\""), std::string::npos) << rdq;
  EXPECT_NE(rdq.find("Name=\"KPZSYSIO\""), std::string::npos) << rdq;

  tlr.Signal(SIGINT);
  tlr.Wait(120);
}

}  // namespace

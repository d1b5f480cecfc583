// The SAS discovery on the sample machine, as a process of its own (sas_discovery_host): the adapter on
// port 2 with its expander, enclosure, drives, tape and mirrored set, the volatile tree under
// HKLM\SYSTEM\QVTLRStorage, the Box value and the SCSI status twin.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "common/records/sas_records.h"
#include "common/records/storage_system.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/sas_topology.h"
#include "tlr/storage/testing/stored_values.h"

namespace {

using Bytes = std::vector<BYTE>;

std::vector<Bytes> Values(const std::string& sub_key) {
  return storage_testing::StoredValues(sub_key);
}

// The captured output is read to its end before Wait, so a host that prints a lot can't stall on a
// full pipe. A bad exit code is only recorded; the lines still go back, and the caller's
// comparison then shows how far the host got.
std::vector<std::string> RunHost() {
  winhost::testing::ChildProcess host({winhost::testing::BinaryPath("sas_discovery_host")},
                                      winhost::testing::ChildProcess::Output::kCapture);
  std::vector<std::string> lines;
  std::string line;
  while (host.ReadLine(line))
    lines.push_back(line);
  EXPECT_EQ(host.Wait(), 0);
  return lines;
}

TEST(SasDiscoverySample, AdapterDrivesTreeBoxAndTwin) {
  // The root is declared before the host runs and lives to the end of the test, because the
  // registry checks come after the host process has ended and read what it left behind.
  winhost::testing::TempHostRoot root;
  const std::vector<std::string> lines = RunHost();
  // Adjacent literals join into one string and only the commas separate lines, so this is seven
  // lines: one adapter and six drives. The models keep their padding, 8 characters of vendor and
  // 16 of product.
  const std::vector<std::string> expected = {
      "hba 2 location=\"Slot 1\" model=11 status=2 condition=2 firmware=16.17.1.0 bios=8.37.0.2 "
      "serial=QVH1702A0001 "
      "pci=0000:17:00.0",
      "drive 2.2 location=\"Port 1I Box 1 Bay 1\" model=\"KESTRAL KS10K600        \" serial=KS10K00451 "
      "sas=5000C7A100000011 mib=572325 status=2 condition=2 config=2 rotation=3 type=2 disk=\"\" wear=1",
      "drive 2.3 location=\"Port 1I Box 1 Bay 2\" model=\"KESTRAL KS15K900        \" serial=KS15K00872 "
      "sas=5000C7A100000012 mib=858483 status=2 condition=2 config=2 rotation=4 type=2 disk=\"\" wear=1",
      "drive 2.4 location=\"Port 1I Box 1 Bay 3\" model=\"KESTRAL KSSD800         \" serial=KSSD01193 "
      "sas=5000C7A100000013 mib=763097 status=2 condition=2 config=4 rotation=5 type=2 disk=\"\" wear=2",
      "drive 2.5 location=\"Port 1I Box 1 Bay 4\" model=\"KESTRAL KSSD800         \" serial=KSSD01207 "
      "sas=5000C7A100000014 mib=763097 status=2 condition=2 config=4 rotation=5 type=2 disk=\"\" wear=4",
      "drive 2.6 location=\"Port 1I Box 1 Bay 5\" model=\"ATA     VELLUM SSD 480  \" serial=VL480A0312 "
      "sas=500A0B8C00170108 mib=457862 status=2 condition=2 config=4 rotation=5 type=3 disk=\"\" wear=2",
      "drive 2.7 location=\"Port 1I Box 1 Bay 6\" model=\"ATA     VELLUM SSD 480  \" serial=VL480A0318 "
      "sas=500A0B8C00170109 mib=457862 status=2 condition=2 config=4 rotation=5 type=3 disk=\"\" wear=2",
  };
  // Comparing the whole vectors makes the number and the order of the lines part of the check.
  EXPECT_EQ(lines, expected);

  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SasHBA").size(), 1u);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SASPhyDrv").size(), 6u);
  const auto logical = Values("QVTLRStorage\\SCSI\\SasLogDrv");
  // ASSERT rather than EXPECT, as the lines below index element 0, which an empty list doesn't
  // have. The same holds for the tape, box and twin lists.
  ASSERT_EQ(logical.size(), 1u);
  EXPECT_EQ(records::GetU32(&logical[0][sas_log_drv_record::kMembers]), 2u);
  EXPECT_EQ(logical[0][sas_log_drv_record::kRaidLevel], 3);
  const auto tapes = Values("QVTLRStorage\\SCSI\\SASTapeDrv");
  ASSERT_EQ(tapes.size(), 1u);
  EXPECT_EQ(records::GetText(&tapes[0][sas_tape_drv_record::kIdentity], sas_tape_drv_record::kIdentitySize),
            "TAPEWRK LTO-9 HH");
  EXPECT_EQ(records::GetText(&tapes[0][sas_tape_drv_record::kLocation], sas_tape_drv_record::kLocationSize),
            "Device 5");
  const auto boxes = Values("QVTLRStorage\\StorageSystem\\Box");
  ASSERT_EQ(boxes.size(), 1u);
  namespace b = box_record;
  EXPECT_EQ(records::GetText(&boxes[0][b::kLocation], b::kLocationSize), "Port 1I Box 1");
  EXPECT_EQ(records::GetText(&boxes[0][b::kSerial], b::kSerialSize), "QVE8B17000042");
  EXPECT_EQ(boxes[0][b::kBayCount], 8);
  EXPECT_EQ(boxes[0][b::kCondition], 2);
  // The drives listed above sit in bays 1 to 6 of the eight, so entry 7 of the bay status bytes
  // belongs to a bay without a drive.
  EXPECT_EQ(boxes[0][b::kBayStatus + 7], 5) << "bay 7 not installed";
  const auto twin = Values("QVTLRStorage\\SCSI");
  ASSERT_EQ(twin.size(), 1u) << "the later passes found the key the first made";
  // The twin is compared byte for byte, its length included. The parentheses around Bytes{...}
  // keep the macro from splitting its argument at the commas.
  EXPECT_EQ(twin[0], (Bytes{5, 2, 0, 0, 0, 0}));
}

// Runs the tool to its end, so a change is complete before the next pass starts. ASSERT needs a
// void function and returns from this helper only: a failed tool marks the test as failed, but the
// caller goes on.
void Winhost(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {winhost::testing::BinaryPath("winhost"), "device", "storage"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  winhost::testing::ChildProcess tool(command);
  ASSERT_EQ(tool.Wait(), 0);
}

// The pointer refers into `drives`, so a result that is dereferenced must come from a named vector
// that is still alive. Calls on a temporary Values(...) may only compare the result with nullptr.
// With duplicate serials the first match wins.
const Bytes* BySerial(const std::vector<Bytes>& drives, const std::string& serial) {
  for (const Bytes& d : drives)
    if (records::GetText(&d[sas_phy_drv_record::kSerial], sas_phy_drv_record::kSerialSize) == serial)
      return &d;
  return nullptr;
}

// The host's changes reach the discovery of a running process: an unconfigured bay drive taken out is
// reported once removed (6), then dropped; the tape's phy down leaves it missing (4, 3); an
// informational exception (ASC 0x5D) makes a drive failed (3).
TEST(SasDiscoverySample, HostChangesBetweenPasses) {
  winhost::testing::TempHostRoot root;
  // The discovery remembers earlier passes within the process, so it is reset here and again at
  // the end; otherwise this test and others in the same binary would see each other's drives.
  SasTopologyResetForTesting();
  BoxListResetForTesting();
  namespace pd = sas_phy_drv_record;
  LONG count = 0;
  // No record buffer is passed: the call is made for the discovery pass it runs, and the results
  // are read back from the registry.
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  // The baseline: without the drive being there now, its absence further down would prove nothing.
  ASSERT_NE(BySerial(Values("QVTLRStorage\\SCSI\\SASPhyDrv"), "KSSD01207"), nullptr);

  Winhost({"remove", "ssd2"});
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  const auto drives = Values("QVTLRStorage\\SCSI\\SASPhyDrv");
  const Bytes* removed = BySerial(drives, "KSSD01207");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ((*removed)[pd::kStatus], 6);
  // Nothing changed on the machine since the last pass; only the memory of that pass turns status
  // 6 into a dropped value. An extra pass before the status check above would therefore break it.
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  EXPECT_EQ(BySerial(Values("QVTLRStorage\\SCSI\\SASPhyDrv"), "KSSD01207"), nullptr);

  Winhost({"port", "2", "4", "down"});
  // The tool takes decimal numbers: 93 is 0x5D and 16 is 0x10. Both changes are made before a
  // single pass, which has to report them together.
  Winhost({"set", "disk2", "ie_asc=93", "ie_ascq=16"});
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  const auto tapes = Values("QVTLRStorage\\SCSI\\SASTapeDrv");
  // The tape still has its value after the pass; it is marked as missing, not dropped.
  ASSERT_EQ(tapes.size(), 1u);
  EXPECT_EQ(tapes[0][sas_tape_drv_record::kPresent], 4);
  EXPECT_EQ(tapes[0][sas_tape_drv_record::kStatus], 3);
  const auto after = Values("QVTLRStorage\\SCSI\\SASPhyDrv");
  const Bytes* predicted = BySerial(after, "KS15K00872");
  ASSERT_NE(predicted, nullptr);
  EXPECT_EQ((*predicted)[pd::kStatus], 3);
  EXPECT_EQ((*predicted)[pd::kPrediction], 4);

  // Undoes the removal and the port change, and one pass must bring both devices back. The
  // exception set on disk2 stays in force.
  Winhost({"insert", "ssd2"});
  Winhost({"port", "2", "4", "up"});
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  EXPECT_NE(BySerial(Values("QVTLRStorage\\SCSI\\SASPhyDrv"), "KSSD01207"), nullptr);
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SASTapeDrv").at(0)[sas_tape_drv_record::kPresent], 2);
  SasTopologyResetForTesting();
  BoxListResetForTesting();
}

// The output of a shell command line (the real peers), or "" when it can't run.
std::string Output(const std::string& command) {
  std::string out;
  // Error text is merged in, so it shows up in the failure messages. In a command list joined with
  // ";" the redirection covers only the last command. The exit status is dropped, so callers judge
  // by the text alone.
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

bool Has(const std::string& program) {
  // The shell prints the path or name of a program it finds and nothing otherwise, so the name
  // appearing in the output means it is installed.
  return Output("command -v " + program).find(program) != std::string::npos;
}

// Each device's answers, as `winhost device storage dump` prints them, decode with sg3-utils to the
// section's values, and the discovery's records carry the same.
TEST(SasDiscoverySample, RealPeersDecodeTheDevices) {
  for (const char* peer : {"sg_inq", "sg_vpd", "sg_logs", "sg_ses"})
    if (!Has(peer)) GTEST_SKIP() << peer << " is not installed (scripts/install-deps.sh adds sg3-utils)";
  winhost::testing::TempHostRoot root;
  // The variable hides the namespace of the same name, but a name before "::" is looked up among
  // namespaces and types only, so winhost:: keeps working below. The trailing blank lets
  // subcommands be appended directly.
  const std::string winhost = winhost::testing::BinaryPath("winhost") + " device storage ";
  // Writes one answer to a file under the root and returns its path, so that the call can stand
  // inside a peer's command line. The check is an EXPECT because ASSERT can't be used in a lambda
  // that returns a value.
  const auto dump = [&](const std::string& id, const std::string& what, const std::string& file) {
    const std::string path = root.path() + "/" + file;
    EXPECT_EQ(std::system((winhost + "dump " + id + " " + what + " > " + path).c_str()), 0)
        << id << " " << what;
    return path;
  };
  const std::string inquiry = Output("sg_inq --inhex=" + dump("disk1", "inquiry", "inq.hex"));
  EXPECT_NE(inquiry.find("Vendor identification: KESTRAL"), std::string::npos) << inquiry;
  EXPECT_NE(inquiry.find("Product identification: KS10K600"), std::string::npos) << inquiry;
  EXPECT_NE(inquiry.find("Product revision level: B104"), std::string::npos) << inquiry;
  const std::string serial = Output("sg_vpd --inhex=" + dump("disk2", "vpd80", "vpd.hex"));
  EXPECT_NE(serial.find("Unit serial number: KS15K00872"), std::string::npos) << serial;
  const std::string temperature = Output("sg_logs --in=" + dump("disk1", "log0d", "temp.hex"));
  EXPECT_NE(temperature.find("Current temperature = 31 C"), std::string::npos) << temperature;
  EXPECT_NE(temperature.find("Reference temperature = 65 C"), std::string::npos) << temperature;
  // Set before both the log page dump and the discovery pass further down, since each must show
  // it.
  ASSERT_EQ(std::system((winhost + "set disk2 ie_asc=93 ie_ascq=16").c_str()), 0);
  const std::string exceptions = Output("sg_logs --in=" + dump("disk2", "log2f", "ie.hex"));
  EXPECT_NE(exceptions.find("IE asc = 0x5d, ascq = 0x10"), std::string::npos) << exceptions;
  const std::string ses1 = dump("enc0", "ses1", "ses1.hex");
  const std::string ses2 = dump("enc0", "ses2", "ses2.hex");
  // Page 1 describes the element types and page 2 holds their status, so sg_ses needs both, joined
  // in this order, to name what it decodes.
  const std::string enclosure = Output("cat " + ses1 + " " + ses2 + " > " + root.path() +
                                       "/ses.hex; sg_ses --inhex=" + root.path() + "/ses.hex --all --status");
  std::size_t ok = 0, not_installed = 0;
  // Stepping on by one after a hit makes the next search start behind it; without the step the
  // loop would find the same place forever.
  for (std::size_t at = 0; (at = enclosure.find("status: OK", at)) != std::string::npos; ++at)
    ++ok;
  for (std::size_t at = 0; (at = enclosure.find("status: Not installed", at)) != std::string::npos; ++at)
    ++not_installed;
  // 2 + 3 + 2 + 6 = 13 elements in order. The six occupied bays and the two not installed make up
  // the eight bays of the box.
  EXPECT_EQ(ok, 2u + 3u + 2u + 6u) << enclosure;  // supplies, fans, sensors, occupied bays
  EXPECT_EQ(not_installed, 2u) << enclosure;
  EXPECT_NE(enclosure.find("Array device slot"), std::string::npos) << enclosure;

  // The discovery reads the same.
  SasTopologyResetForTesting();
  BoxListResetForTesting();
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  namespace pd = sas_phy_drv_record;
  const auto drives = Values("QVTLRStorage\\SCSI\\SASPhyDrv");
  const Bytes* disk1 = BySerial(drives, "KS10K00451");
  const Bytes* disk2 = BySerial(drives, "KS15K00872");
  ASSERT_TRUE(disk1 != nullptr && disk2 != nullptr);
  // Here the padding counts, while the sg_inq check above matches only the start of the product
  // name.
  EXPECT_EQ(records::GetText(&(*disk1)[pd::kModel], pd::kModelSize), "KESTRAL KS10K600        ");
  EXPECT_EQ(records::GetText(&(*disk1)[pd::kFirmware], pd::kFirmwareSize), "B104");
  EXPECT_EQ(records::GetU32(&(*disk1)[pd::kTemperature]), 31u);
  EXPECT_EQ(records::GetU32(&(*disk1)[pd::kReferenceTemperature]), 65u);
  EXPECT_EQ((*disk2)[pd::kPrediction], 3 + 1);
  EXPECT_EQ((*disk2)[pd::kStatus], 3);
  const auto boxes = Values("QVTLRStorage\\StorageSystem\\Box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0][box_record::kPowerStatus], 2);
  EXPECT_EQ(boxes[0][box_record::kFanStatus], 2);
  EXPECT_EQ(boxes[0][box_record::kTemperatureStatus], 2);
  SasTopologyResetForTesting();
  BoxListResetForTesting();
}

// A storage section that can't be used ends the process that reads it with exit 78.
TEST(SasDiscoverySample, BadStorageSectionExits78) {
  struct Case {
    const char* name;
    const char* section;
  };
  // Each section is wrong in one point: an address of two digits, a phy naming a device that isn't
  // defined, a port one above the largest byte value, and an unknown kind whose address is well
  // formed.
  const Case cases[] = {
      {"address", R"({"adapters": [{"port": 2, "devices": {"d": {"kind": "disk", "sas_address": "12"}}}]})"},
      {"unknown device", R"({"adapters": [{"port": 2, "phys": ["nothing"]}]})"},
      {"port", R"({"adapters": [{"port": 256}]})"},
      {"kind",
       R"({"adapters": [{"port": 2, "devices": {"d": {"kind": "printer", "sas_address": "5000C7A100000011"}}}]})"},
  };
  for (const Case& c : cases) {
    // A new empty machine for each case, so no section is left over from the one before.
    winhost::testing::TempHostWithEmptyMachine host;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts.
    std::ofstream(host.path() + "/machine/storage.json") << c.section;
    // A child process is needed because the exit would otherwise end the test program itself.
    winhost::testing::ChildProcess child({winhost::testing::BinaryPath("sas_discovery_host")},
                                         winhost::testing::ChildProcess::Output::kCapture);
    std::string line;
    // The output is of no interest, but it is drained so that the child can't block on a full
    // pipe.
    while (child.ReadLine(line)) {
    }
    EXPECT_EQ(child.Wait(), 78) << c.name;
  }
}

}  // namespace

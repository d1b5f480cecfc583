// The device controls of the disk inventory (golden request bytes, the sample's disks through the
// models), the PCIe disk table with its records and status, and the disk change traps.
#include "tlr/system/pcie_disks.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/mib_store.h"
#include "common/records/pcie_disk.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/devio/disks.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_value.h"
#include "tlr/system/nvme_passthrough.h"
#include "tlr/system/pcie_disk_traps.h"
#include "tornel_config.h"

namespace {

namespace disks = winhost::disks;
using Bytes = std::vector<BYTE>;

// ---- Requests, byte by byte ----

std::string Hex(const BYTE* data, std::size_t size) {
  // Two upper-case digits per byte and no separators, so the expected texts below show multi-byte
  // numbers in little-endian order, lowest byte first.
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", data[i]);
    out += hex;
  }
  return out;
}

TEST(NvmeRequests, GoldenBytes) {
  const std::vector<BYTE> identify = BuildNvmeIdentifyRequest();
  // 4249 is 152 bytes ahead of the data, 4096 bytes of data and one byte more. The total appears
  // again at offset 148 as 99100000 (0x1099), and offset 24 holds 7D100000 (0x107D = 4221), the
  // total less the 28 bytes given in the first field.
  ASSERT_EQ(identify.size(), 4249u);
  EXPECT_EQ(Hex(identify.data(), 32), "1C0000004E766D654D696E691E000000002000E0000000007D10000000000000");
  EXPECT_EQ(Hex(identify.data() + 52, 4), "06000000");
  EXPECT_EQ(Hex(identify.data() + 92, 4), "01000000") << "dword 10: CNS 1";
  EXPECT_EQ(Hex(identify.data() + 132, 20), "0200000000000000000000000000000099100000");
  // The data area is filled with 0x55 from its first byte to its last; the single byte after it
  // stays zero.
  EXPECT_EQ(identify[152], 0x55);
  EXPECT_EQ(identify[152 + 4095], 0x55);
  EXPECT_EQ(identify[4248], 0);

  const std::vector<BYTE> health = BuildNvmeHealthRequest();
  // The same layout with 512 bytes of data: 152 + 512 + 1. Offset 24 now holds 0x027D = 637, again
  // 28 less than the total.
  ASSERT_EQ(health.size(), 665u);
  EXPECT_EQ(Hex(health.data() + 20, 8), "000000007D020000");
  EXPECT_EQ(Hex(health.data() + 52, 8), "02000000FFFFFFFF");
  // The dword count is zero-based, so 0x7F asks for 128 dwords, which are the 512 bytes of data.
  EXPECT_EQ(Hex(health.data() + 92, 4), "02007F00") << "log 2, 0x7F dwords";
  EXPECT_EQ(Hex(health.data() + 148, 4), "99020000");
  // Unlike the identify request, this one leaves its data area zeroed.
  for (std::size_t i = 152; i < health.size(); ++i)
    ASSERT_EQ(health[i], 0) << i;

  // The second argument is the time-out, seen below as 0A000000. The offsets follow from the
  // lengths: the sense data starts at 0x3C = 60 and takes 0x20 = 32 bytes, which puts the data at
  // 0x5C = 92.
  const auto classic = BuildClassicPassThrough(scsi_request::kTemperaturePageCdb, 10);
  EXPECT_EQ(Hex(classic.data(), 56),
            // length, status, path, target, LUN, CDB length, sense length, direction, padding
            "3800"
            "00"
            "00"
            "01"
            "00"
            "0A"
            "20"
            "01"
            "000000"
            // transfer length, time-out, padding, data offset, sense offset
            "10000000"
            "0A000000"
            "00000000"
            "5C00000000000000"
            "3C000000"
            // CDB in 16 bytes
            "4D004D00000000001000"
            "000000000000"
            "00000000");
  // Past the 56 bytes of the header, sense and data areas must go out zeroed.
  for (std::size_t i = 56; i < classic.size(); ++i)
    ASSERT_EQ(classic[i], 0) << i;

  // The time-out of 25 shows as 19000000. The data starts at 0x98 = 152, and 512 bytes of it make
  // the 664 in total.
  const auto extended = BuildExtendedPassThrough(scsi_request::kSupportedPagesCdb, 25);
  ASSERT_EQ(extended.size(), 664u);
  // The literals are split in the middle of a byte, so they have to be read joined. The 68000000
  // at offset 24 is 104, the place the next check reads from.
  EXPECT_EQ(Hex(extended.data(), 72),
            "00000000400000000A0000001000000000200100190000006800000078000000"
            "00000000100000000000000000000000980000000000000"
            "04D004000000000001000000000000000");
  EXPECT_EQ(Hex(extended.data() + 104, 12), "010000000400000000010000");

  EXPECT_EQ(Hex(BuildStorageQuery(1).data(), 12), "010000000000000000000000");
}

// ---- Small rules ----

TEST(PcieDiskRules, CollapseWearConditionDecimal) {
  // The source doubles each backslash once more, so four in a literal are two in the text. The
  // cases cover a leading pair, a run of three, the empty text, a lone separator and a pair at the
  // end.
  const std::pair<const char*, const char*> collapse[] = {
      {"\\\\HOST\\\\root", "\\\\HOST\\root"},  // a leading pair stays
      {"a\\\\b\\\\\\c", "a\\b\\\\c"},         {"", ""}, {"\\", "\\"}, {"x\\\\", "x\\"},
  };
  for (auto [in, out] : collapse)
    EXPECT_EQ(CollapseDoubledChar(in, '\\'), out) << in;
  // The values sit on both sides of the limits 95, 98 and 100; 255 shows that wear beyond 100
  // percent still gives 6.
  const std::pair<DWORD, int> wear[] = {{0, 2},  {94, 2}, {95, 4},  {97, 4},
                                        {98, 5}, {99, 5}, {100, 6}, {255, 6}};
  for (auto [percent, state] : wear)
    EXPECT_EQ(WearStateCode(percent), state) << percent;
  PcieDiskInfo disk;
  // Mixed case on purpose: the comparison has to ignore it.
  disk.controller_status = "Ok";
  disk.state_code = 2;
  EXPECT_EQ(PcieDiskCondition(disk), 2);
  disk.state_code = 4;
  EXPECT_EQ(PcieDiskCondition(disk), 3) << "97 % used";
  // State 1 alone does not spoil the condition, so the 3 expected here comes from the empty
  // status.
  disk.state_code = 1;
  disk.controller_status = "";
  EXPECT_EQ(PcieDiskCondition(disk), 3);
  // The largest DWORD has ten digits and must not come out negative.
  EXPECT_EQ(UIntToDecimal(4294967295u), "4294967295");
}

// ---- Over the sample ----

class PcieDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be up before its security can be set and before the tests query WMI. A failed
    // assertion here keeps the test body from running.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Security is set once per process, so a later test in the same process gets RPC_E_TOO_LATE,
    // which is as good as success.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    ASSERT_TRUE(MibTreeStartup());
  }
  void TearDown() override {
    // Done here rather than in the tests, because a test that stops at a failed ASSERT would
    // otherwise leave its injected failure to the next one. The rest is taken down in the reverse
    // order of SetUp.
    winhost::wmi::ClearInjectedFailures();
    MibTreeShutdown();
    CoUninitialize();
  }

  // One cycle's rows: "column.index" → value, plus "status" for the scalar.
  std::map<std::string, std::string> Write() {
    // A new snapshot per call: the cells show what this one cycle wrote, while the registry
    // records last from call to call within a test.
    MIBTREE snapshot(0);
    WritePcieDiskRows(0, &snapshot);
    return Cells(snapshot);
  }
  static std::map<std::string, std::string> Cells(MIBTREE& snapshot) {
    std::map<std::string, std::string> cells;
    const std::string entry = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".1.2.23.1.1.";
    const std::string scalar = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".1.2.23.2.0";
    snapshot.Walk(nullptr, nullptr, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
      const std::string name = oid.ToString();
      // Whatever is not a string is printed as a signed integer, which is why a counter of
      // 4294967295 is expected as "-1" below.
      const std::string text = value.type == MIB_TYPE_OCTETSTRING
                                   ? std::string(reinterpret_cast<const char*>(value.Data()), value.length)
                                   : std::to_string(value.GetInteger());
      if (name.rfind(entry, 0) == 0) cells[name.substr(entry.size())] = text;
      if (name == scalar) cells["status"] = text;
      return true;
    });
    return cells;
  }
  static std::map<std::string, pcie_disk::Record> Records() {
    std::map<std::string, pcie_disk::Record> out;
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + pcie_disk::kSubKey;
    // A missing key gives an empty map, so a deleted record tree and one without records look the
    // same to the tests.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
      WCHAR name[64];
      // The call overwrites both sizes with the lengths it found, so they are set anew for each
      // value.
      DWORD name_size = 64;
      pcie_disk::Record record{};
      DWORD size = record.size();
      DWORD type = 0;
      if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, record.data(), &size) != ERROR_SUCCESS)
        break;
      EXPECT_EQ(size, pcie_disk::kSize);
      // On return `name_size` leaves out the terminator, and narrowing character by character is
      // enough for these ASCII names.
      out[std::string(name, name + name_size)] = record;
    }
    RegCloseKey(key);
    return out;
  }
  static DWORD Status() {
    RegKey key(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + pcie_disk::kStatusSubKey);
    DWORD value = 0;
    // 0xDEAD stands apart from the statuses 1 to 3 that the writer can store, so an unreadable
    // value can't pass for one of them.
    return key.GetValue(pcie_disk::kStatusValueName, value) ? value : 0xDEAD;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans the
  // test's whole use of COM and the registry.
  winhost::testing::TempHostRoot root_;
};

TEST_F(PcieDisks, TheSampleMeasuresThroughTheModels) {
  // Disk 1 sits behind the NVMe miniport and disk 2 does not. This decides both whether health can
  // be read and whether the table publishes a reference temperature.
  EXPECT_EQ(IsOnNvmeMiniPort("\\\\.\\PHYSICALDRIVE1"), 1);
  EXPECT_EQ(IsOnNvmeMiniPort("\\\\.\\PHYSICALDRIVE2"), 0);
  NvmeHealth health;
  ASSERT_EQ(ReadNvmeHealth("\\\\.\\PHYSICALDRIVE1", &health), 0u);
  EXPECT_EQ(health.temperature, 36);
  EXPECT_EQ(health.percent_used, 3u);
  EXPECT_EQ(health.power_cycles, 41u);
  EXPECT_EQ(health.power_on_hours, 8123u);
  // No answering port serves disk 2: its health is unknown, not zero.
  EXPECT_EQ(ReadNvmeHealth("\\\\.\\PHYSICALDRIVE2", &health), kNoNvmePort);
  std::vector<BYTE> pages;
  ASSERT_EQ(ReadSupportedLogPages("\\\\.\\PHYSICALDRIVE2", &pages), 0u);
  EXPECT_EQ(pages, (std::vector<BYTE>{0, 2, 13, 47}));
  // The start value of -5 is none of the expected results, so an output left unwritten would show.
  int temperature = -5, reference = -5;
  ASSERT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE2", &temperature, &reference), 0u);
  EXPECT_EQ(temperature, 38);
  EXPECT_EQ(reference, 70);
  ASSERT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE1", &temperature, &reference), 0u) << "extended request";
  EXPECT_EQ(reference, 75);
  // A disk that fails the check must also have its temperature set to 0, not left at the 36 or 38
  // of an earlier read.
  EXPECT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE0", &temperature, &reference), kScsiCheckFailed);
  EXPECT_EQ(temperature, 0);
  EXPECT_EQ(GetPassThroughTimeout(), 10u);
  BYTE port = 0;
  EXPECT_NE(GetScsiPortNumber("\\\\.\\PHYSICALDRIVE7", &port), 0u);
}

TEST_F(PcieDisks, AFailedHealthReadLeavesTheHealthUnknown) {
  std::string error;
  // Breaks only the control behind the health read; the temperature is read another way and still
  // answers.
  ASSERT_TRUE(disks::FailDiskControl("KX7A0Q4N20118", "miniport", ERROR_GEN_FAILURE, &error));
  NvmeHealth health;
  EXPECT_EQ(ReadNvmeHealth("\\\\.\\PHYSICALDRIVE1", &health), kNoNvmePort);
  std::vector<PcieDiskInfo> list;
  EnumeratePcieDisks(&list);
  // The temperature, not the health, decides whether a disk is listed, so both disks are still
  // here. The first one keeps the defaults of its struct for hours, wear and state.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serial_number, "KX7A0Q4N20118");
  EXPECT_EQ(list[0].power_on_hours, -1);
  EXPECT_EQ(list[0].percentage_used, -1);
  EXPECT_EQ(list[0].state_code, 1);
  EXPECT_EQ(list[0].reference_temperature, 75) << "no port answers the NVMe pass-through now";
}

TEST_F(PcieDisks, BadDeviceRepliesAreBounded) {
  std::string error;
  // An adapter descriptor claiming less than reaches the SRB type reads as type 0: the classic request,
  // which this disk's adapter answers too.
  for (const char* size : {"8", "30", "4000000000"}) {
    // The claimed sizes run from too small to far larger than a real descriptor; the temperature
    // has to be read in all three cases.
    SCOPED_TRACE(size);
    ASSERT_TRUE(disks::SetDiskValue("KX7B1R5P30442", "adapter_size", size, &error)) << error;
    int temperature = 0, reference = 0;
    EXPECT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE2", &temperature, &reference), 0u);
    EXPECT_EQ(temperature, 38);
  }
  // A general failure of the property query ends the read, whereas the "not supported" error
  // further down does not.
  ASSERT_TRUE(disks::FailDiskControl("KX7B1R5P30442", "property", ERROR_GEN_FAILURE, &error));
  int temperature = 0, reference = 0;
  EXPECT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE2", &temperature, &reference), kScsiCheckFailed);
  // Removes the first failure, so that the next expectation rests on the second error code alone.
  ASSERT_TRUE(disks::HealDisk("KX7B1R5P30442", &error));
  ASSERT_TRUE(disks::FailDiskControl("KX7B1R5P30442", "property", ERROR_NOT_SUPPORTED, &error));
  EXPECT_EQ(ReadScsiTemperature("\\\\.\\PHYSICALDRIVE2", &temperature, &reference), 0u)
      << "a property the adapter does not support zeroes that query and goes on";
}

TEST_F(PcieDisks, TheSampleTableRecordsAndStatus) {
  const auto cells = Write();
  // The second disk is listed only in part; the count of 31 cells below makes sure that nothing
  // beyond the two rows and the scalar was written. Its state is 1 because no health could be
  // read, yet its condition is 2, since the controller reports "OK".
  const std::map<std::string, std::string> expected = {
      {"1.101.0.0", "101"},
      {"2.101.0.0", "0"},
      {"3.101.0.0", "0"},
      {"4.101.0.0", "Kestrel NVMe KX7-1600"},
      {"5.101.0.0", "4.1.7"},
      {"6.101.0.0", "KX7A0Q4N20118"},
      {"7.101.0.0", "1526185"},
      {"8.101.0.0", "2"},
      {"9.101.0.0", "36"},
      {"10.101.0.0", "-1"},
      {"11.101.0.0", ""},
      {"12.101.0.0", "Disk 1"},
      {"13.101.0.0", "2"},
      {"14.101.0.0", "8123"},
      {"15.101.0.0", "3"},
      {"1.102.0.0", "102"},
      {"4.102.0.0", "Kestrel NVMe KX7-3200"},
      {"7.102.0.0", "3052360"},
      {"8.102.0.0", "2"},
      {"9.102.0.0", "38"},
      {"10.102.0.0", "70"},
      {"12.102.0.0", "Disk 2"},
      {"13.102.0.0", "1"},
      {"14.102.0.0", "-1"},
      {"15.102.0.0", "-1"},
      {"status", "2"},
  };
  for (const auto& [name, value] : expected) {
    auto it = cells.find(name);
    ASSERT_NE(it, cells.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_EQ(cells.size(), 31u) << "two rows of 15 columns and the scalar";
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  const pcie_disk::Record& first = records.at("PCIeDisk000");
  // The expected record is built by the same pcie_disk::Build as the real one, so this compares
  // the fields, not the layout. The slot text is left out because the sample gives this controller
  // no slot number.
  pcie_disk::Fields f;
  f.model = "Kestrel NVMe KX7-1600";
  f.device_path = "\\\\.\\PHYSICALDRIVE1";
  f.pnp_device_id = "SCSI\\DISK&VEN_NVME&PROD_KESTREL_KX7-160\\5&3B1F0C65&0&000000";
  f.firmware_revision = "4.1.7";
  f.serial_number = "KX7A0Q4N20118";
  f.controller_name = "Standard NVM Express Controller";
  // Lower case with single backslashes: the form Join makes of the association's antecedent, not
  // the form WMI reports.
  f.controller_pnp_device_id = "pci\\ven_144d&dev_a824&subsys_a801144d&rev_00\\4&1c2a0065&0&0065";
  f.controller_driver = "stornvme";
  f.controller_status = "OK";
  f.size_mb = 1526185;
  f.partitions = 1;
  f.disk_index = 1;
  f.temperature = 36;
  // The device itself reports 75, but a disk behind the miniport is published without a reference.
  f.reference_temperature = -1;
  f.bus = 101;
  f.device = 0;
  f.function = 0;
  f.slot_number = -1;
  f.power_on_hours = 8123;
  f.percentage_used = 3;
  f.state_code = 2;
  EXPECT_EQ(first, pcie_disk::Build(f));
  // Reads the raw field to pin down how -1 is stored: as 32 bits, all set.
  EXPECT_EQ(records::GetU32(&first[pcie_disk::kReferenceTemperature]), 0xFFFFFFFFu);
  EXPECT_EQ(records::GetText(&first[pcie_disk::kControllerStatus], 256), "OK");
  const pcie_disk::Record& second = records.at("PCIeDisk001");
  EXPECT_EQ(records::GetU32(&second[pcie_disk::kPowerOnHours]), 0xFFFFFFFFu);
  EXPECT_EQ(records::GetU32(&second[pcie_disk::kStateCode]), 1u);
  EXPECT_EQ(Status(), 2u);
}

TEST_F(PcieDisks, RemovalClearsRowsAndRecordsWhileWmiDownKeepsThem) {
  std::string error;
  // The first cycle publishes both disks, so that there is something for the later cycles to
  // remove or keep.
  Write();
  ASSERT_TRUE(disks::RemoveDisk("KX7B1R5P30442", &error)) << error;
  auto cells = Write();
  EXPECT_EQ(cells.count("1.102.0.0"), 0u);
  EXPECT_EQ(Records().size(), 1u);

  // From here the disk query itself fails, which the writer has to tell apart from a machine
  // without NVMe disks.
  winhost::wmi::InjectFailure(u"root\\cimv2", u"Win32_DiskDrive", winhost::wmi::Operation::kQuery,
                              static_cast<HRESULT>(0x80041010));
  // The last NVMe disk goes while WMI is down: its record must stay until an enumeration succeeds.
  ASSERT_TRUE(disks::RemoveDisk("KX7A0Q4N20118", &error));
  cells = Write();
  EXPECT_TRUE(cells.empty()) << "nothing written in the snapshot";
  EXPECT_EQ(Records().size(), 1u) << "the stored records stay";
  // Still the 2 of the cycle before, because a failed enumeration returns before the status is
  // written.
  EXPECT_EQ(Status(), 2u);

  // Now WMI answers and lists no NVMe disk, so the same empty list clears the records and brings
  // the status down to 1.
  winhost::wmi::ClearInjectedFailures();
  MIBTREE snapshot(0);
  WritePcieDiskRows(0, &snapshot);
  cells = Cells(snapshot);
  EXPECT_EQ(cells, (std::map<std::string, std::string>{{"status", "1"}}));
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Status(), 1u);
}

TEST_F(PcieDisks, TwoDisksBehindOneControllerShareARowButKeepTheirRecords) {
  std::string error;
  // A copy of an existing disk keeps its controller and with it the location 102.0.0. Index,
  // serial number and PNP ID are changed so that the copy counts as a disk of its own.
  nlohmann::json disk = disks::DiskToJson(disks::CurrentDisks()->at(2));
  disk["index"] = 5;
  disk["serial"] = "TWIN5";
  disk["pnp_id"] = "SCSI\\DISK&VEN_NVME&PROD_TWIN\\5&3B1F0C66&0&000001";
  ASSERT_TRUE(disks::AddDisk(disk, &error)) << error;
  const auto cells = Write();
  // The row index is the controller's location, so the second disk writes over the first one's
  // cells.
  EXPECT_EQ(cells.at("6.102.0.0"), "TWIN5") << "the later disk's row";
  EXPECT_EQ(cells.at("12.102.0.0"), "Disk 5");
  // Records are named by position in the list, so none of the three overwrites another.
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(PcieDisks, ControllerLocationTexts) {
  // Once a number can't be read, the fields from there on keep -1 while the earlier ones stand:
  // "(12" gives bus 12 and nothing more.
  const struct {
    const char* location;
    int bus, device, function;
  } cases[] = {
      {"@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;(101,0,0)", 101, 0, 0},
      {"(7,3,1)", 7, 3, 1},
      {"(7 3,1)", 7, 3, 1},
      {"(7, 3, 1)", 7, -1, -1},  // one separator after each number
      {"4,5", 4, 5, -1},
      {"PCI bus 4, device 0", -1, -1, -1},  // no leading number
      {"(99999999999,1,2)", -1, -1, -1},    // does not fit
      {"(12", 12, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    RegKey key(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\TEST\\DEV\\1");
    const std::u16string text = winhost::AnsiToWide(c.location);
    key.SetValue(u"LocationInformation", text, REG_SZ);
    // The slot number is stored in every case, to show that a bad location text does not stop it
    // from being read.
    key.SetValue(u"UINumber", DWORD{4});
    PcieDiskInfo disk;
    // The path is given in lower case, as Join passes it; registry key names are matched without
    // regard to case.
    ReadControllerLocation("test\\dev\\1", &disk);
    EXPECT_EQ(disk.bus, c.bus);
    EXPECT_EQ(disk.device, c.device);
    EXPECT_EQ(disk.function, c.function);
    EXPECT_EQ(disk.slot_number, 4);
    EXPECT_EQ(disk.slot_text, "PCI Slot 4");
  }
  PcieDiskInfo none;
  // No such key: the function returns after its reset, so location and slot text stay unknown.
  ReadControllerLocation("no\\such\\node", &none);
  EXPECT_EQ(none.bus, -1);
  EXPECT_EQ(none.slot_text, "");
}

// WMI's texts as outside input: numbers that are none or do not fit, an association without "=".
TEST_F(PcieDisks, BadWmiTextsAreCheckedNotTrusted) {
  namespace fs = std::filesystem;
  using nlohmann::json;
  // The test describes a machine of its own in JSON files, since the sample has no such malformed
  // texts.
  const fs::path dir = fs::path(root_.path()) / "machine";
  fs::create_directories(dir);
  const std::string controller = "PCI\\VEN_1234&DEV_0001\\4&1&0&0001";
  std::ofstream(dir / "machine.json") << "{}";
  std::ofstream(dir / "devices.json")
      << json{{"nodes", {{{"id", controller}, {"properties", {{"Service", "stornvme"}}}}}}}.dump();
  std::ofstream(dir / "registry.json")
      << json{{"HKLM\\HARDWARE\\DEVICEMAP",
               {{"volatile", true},
                {"keys",
                 {{"Scsi", {{"volatile", true}, {"keys", {{"Scsi Port 1", {{"volatile", true}}}}}}}}}}}}
             .dump();
  // The disk answers the temperature request, without which the enumeration would leave it out
  // before its numbers mattered.
  std::ofstream(dir / "disks.json")
      << json{{"disks",
               {{{"index", 1},
                 {"model", "Odd NVMe"},
                 {"serial", "ODD1"},
                 {"pnp_id", "SCSI\\DISK&VEN_NVME\\1"},
                 {"controller", controller},
                 {"scsi_port", 1},
                 {"log_sense", {{"pages", {0, 13}}, {"temperature", 30}, {"reference", 60}}}}}}}
             .dump();
  // The numeric properties are declared as strings too, so that WMI can deliver texts that are no
  // numbers.
  const json text_props = {{"DeviceID", "string"},     {"Index", "string"},
                           {"Model", "string"},        {"PNPDeviceID", "string"},
                           {"Size", "string"},         {"Partitions", "string"},
                           {"SerialNumber", "string"}, {"FirmwareRevision", "string"}};
  json instances = json::array();
  // The first text is used for Size, the second for both Index and Partitions. They cover trailing
  // letters, a sign, overflow of 32 and of 64 bits, plain letters and the empty text.
  const std::pair<const char*, const char*> bad[] = {
      {"12x", "99999999999"}, {"-5", "-1"}, {"99999999999999999999999", "abc"}, {"", ""}};
  // The four rows share one device path, so each of them passes the temperature read and reaches
  // the list.
  for (auto [size, number] : bad)
    instances.push_back({{"DeviceID", "\\\\.\\PHYSICALDRIVE1"},
                         {"Index", number},
                         {"Model", "Odd NVMe"},
                         {"PNPDeviceID", "SCSI\\DISK&VEN_NVME\\1"},
                         {"Size", size},
                         {"Partitions", number},
                         {"SerialNumber", "ODD1"}});
  // The Dependent text does match the disk, so the search reaches the Antecedent, which has no "="
  // and ends the join. The controller row itself is sound, so an empty controller status below can
  // only come from the failed join.
  const json wmi = {
      {"namespaces",
       {{"root\\cimv2",
         {{"classes",
           {{"Win32_DiskDrive", {{"properties", text_props}, {"instances", instances}}},
            {"Win32_SCSIControllerDevice",
             {{"properties", {{"Antecedent", "string"}, {"Dependent", "string"}}},
              {"instances",
               {{{"Antecedent", "\\\\H\\root\\cimv2:Win32_SCSIController.DeviceID"},
                 {"Dependent",
                  "\\\\H\\root\\cimv2:Win32_PnPEntity.DeviceID=\"SCSI\\\\DISK&VEN_NVME\\\\1\""}}}}}},
            {"Win32_SCSIController",
             {{"properties", {{"PNPDeviceID", "string"}, {"Status", "string"}}},
              {"instances", {{{"PNPDeviceID", controller}, {"Status", "OK"}}}}}}}}}}}}};
  std::ofstream(dir / "wmi.json") << wmi.dump();
  // The variable has to point to the new directory before the description is reset.
  setenv("WINHOST_MACHINE", dir.c_str(), 1);
  winhost::wmi::ResetDescriptionForTesting();
  std::vector<PcieDiskInfo> list;
  EnumeratePcieDisks(&list);
  // Undone before the first assertion, because a failed ASSERT returns at once and would leave the
  // variable set for the tests that follow.
  unsetenv("WINHOST_MACHINE");
  winhost::wmi::ResetDescriptionForTesting();
  // An unreadable number costs a disk only that value, not its place in the list.
  ASSERT_EQ(list.size(), 4u);
  for (const PcieDiskInfo& disk : list) {
    SCOPED_TRACE(disk.disk_index);
    EXPECT_EQ(disk.size_mb, 0u);
    EXPECT_EQ(disk.disk_index, 0u);
    EXPECT_EQ(disk.partitions, 0u);
    EXPECT_EQ(disk.temperature, 30);
    EXPECT_EQ(disk.controller_pnp_device_id, "") << "an antecedent without \"=\" names no controller";
    EXPECT_EQ(disk.bus, -1);
    EXPECT_EQ(disk.controller_status, "");
  }
}

// ---- Traps ----

PcieDiskInfo Disk(const char* serial, int temperature, int reference, const char* status = "OK",
                  BYTE state = 2) {
  // The defaults describe a healthy disk, so a case spells out only what it changes. The location
  // stays at -1, which the comparison does not look at.
  PcieDiskInfo disk;
  disk.serial_number = serial;
  disk.temperature = temperature;
  disk.reference_temperature = reference;
  disk.controller_status = status;
  disk.state_code = state;
  return disk;
}

TEST(PcieDiskTraps, Comparisons) {
  // The list of traps checks the order as well: "hot and degraded" gives 1015 for 80 against 70,
  // then 1017 for the new status, then 1018 for state 2 becoming 6. The "signed" case raises
  // nothing because -1 is below 0; compared as unsigned numbers it would count as hot.
  const struct {
    const char* what;
    std::vector<PcieDiskInfo> previous, current;
    std::vector<DWORD> traps;
  } cases[] = {
      {"at the reference", {Disk("A", 60, 70)}, {Disk("A", 70, 70)}, {1015}},
      {"still hot", {Disk("A", 70, 70)}, {Disk("A", 71, 70)}, {1015}},
      {"cooled", {Disk("A", 72, 70)}, {Disk("A", 65, 70)}, {1016}},
      {"status", {Disk("A", 30, 70)}, {Disk("A", 30, 70, "Degraded")}, {1017}},
      {"state", {Disk("A", 30, 70)}, {Disk("A", 30, 70, "OK", 4)}, {1018}},
      {"hot and degraded", {Disk("A", 30, 70)}, {Disk("A", 80, 70, "Error", 6)}, {1015, 1017, 1018}},
      {"replaced", {Disk("A", 30, 70)}, {Disk("B", 90, 70, "Error")}, {}},
      {"signed", {Disk("A", -5, 0)}, {Disk("A", -1, 0)}, {}},
      {"no reference first, a status change behind it",
       {Disk("M", 30, -1), Disk("A", 30, 70)},
       {Disk("M", 90, -1, "Degraded"), Disk("A", 30, 70, "Degraded")},
       {1017, 1017}},
      {"empty serials", {Disk("", 30, 70)}, {Disk("", 90, 70)}, {}},
      {"first cycle", {}, {Disk("A", 90, 70)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DWORD> raised;
    for (const PcieDiskTrap& trap : ComparePcieDisks(c.previous, c.current))
      raised.push_back(trap.number);
    // Compares whole sequences, so an extra trap fails the case just as a missing one does.
    EXPECT_EQ(raised, c.traps);
  }
  // The texts are matched without regard to case, and one that is not in the list gives 1, as does
  // the state of an unmeasured disk.
  EXPECT_EQ(PcieStatusTextCondition("Pred Fail"), 3);
  EXPECT_EQ(PcieStatusTextCondition("lost comm"), 4);
  EXPECT_EQ(PcieStatusTextCondition("Unknown"), 1);
  EXPECT_EQ(PcieStateCodeCondition(6), 4);
  EXPECT_EQ(PcieStateCodeCondition(1), 1);
}

}  // namespace

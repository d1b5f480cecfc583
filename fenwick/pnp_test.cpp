// The PnP side of the ports: instance-id scans, location texts, the PnP adapter list on a lab's device
// nodes (slot from the UI number, from the Enum tree's ParentIdPrefix, first match by GUID), and the
// slot map's SMBIOS walk against the sample's dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fenwick/fenwick_lab.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/slot_map.h"
#include "fenwick/win32_net_adapter_list.h"
#include "platform/firmware/firmware.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using fenwick_test::LabMachine;

// ScanPciId puts the vendor into the high half and the device into the low half of one number, so
// 8086 and 1572 give 0x80861572.
TEST(PnpText, IdScans) {
  std::uint32_t pci = 0, subsys = 0;
  EXPECT_TRUE(pnp_text::ScanPciId(u"PCI\\VEN_8086&DEV_1572&SUBSYS_00018086&REV_01\\4&1", &pci, &subsys));
  EXPECT_EQ(pci, 0x80861572u);
  EXPECT_EQ(subsys, 0x00018086u);
  // All the digits are there in this id, so the absent REV_ part alone makes the scan fail.
  EXPECT_FALSE(pnp_text::ScanPciId(u"PCI\\VEN_8086&DEV_1572&SUBSYS_00018086", &pci, &subsys)) << "no REV";
  EXPECT_FALSE(pnp_text::ScanPciId(u"PCI\\VEN_&DEV_&SUBSYS_&REV_", &pci, &subsys)) << "no numbers";
  // Device and vendor stand here as one eight-digit number after PCI_, not as separate VEN_ and
  // DEV_ fields. Code that compares ids from both scans has to mind that the halves are the other
  // way round.
  EXPECT_TRUE(pnp_text::ScanBusChildId(u"B06BDRV\\L2ND&PCI_164E14E4&SUBSYS_7059103C&REV_10\\5&1",
                                       u"B06BDRV\\L2ND&", &pci, &subsys));
  EXPECT_EQ(pci, 0x164E14E4u) << "taken unchanged: the vendor in the low half";
  EXPECT_EQ(subsys, 0x7059103Cu);
}

// ReadLocationNumbers collects numbers by position and pays no heed to the words between them. The
// bus is therefore n[0] in a text without a segment and n[1] in one with a segment, and entries
// that find no number stay -1.
TEST(PnpText, LocationTexts) {
  std::int32_t n[4];
  pnp_text::ReadLocationNumbers(u"PCI bus 3, device 0, function 1", 0, n);
  EXPECT_EQ((std::vector<std::int32_t>(n, n + 4)), (std::vector<std::int32_t>{3, 0, 1, -1}));
  pnp_text::ReadLocationNumbers(u"PCI segment 1 bus 3, device 0, function 1", 0, n);
  EXPECT_EQ((std::vector<std::int32_t>(n, n + 4)), (std::vector<std::int32_t>{1, 3, 0, 1}));
  // The skip of 4 passes over "MLX4", whose own digit would otherwise be taken as the first number
  // and push the port out of the array.
  pnp_text::ReadLocationNumbers(u"MLX4 bus 5, device 0, function 0, port 2", 4, n);
  EXPECT_EQ((std::vector<std::int32_t>(n, n + 4)), (std::vector<std::int32_t>{5, 0, 0, 2}));
  pnp_text::ReadLocationNumbers(u"no numbers here", 0, n);
  EXPECT_EQ(n[0], -1);
  pnp_text::ReadLocationNumbers(u"ab", 40, n);
  EXPECT_EQ(n[0], -1) << "a skip past the end";
  std::uint32_t v[4] = {};
  // The return value counts the numbers that were read: bus, device and function make 3 here.
  EXPECT_EQ(pnp_text::ScanLocation(u"PCI bus 49, device 0, function 3", false, v), 3);
  EXPECT_EQ(v[0], 49u);
  EXPECT_EQ(v[2], 3u);
  // With the flag set the bus digits are hexadecimal, so 1f is 31, and the port raises the count
  // to 4.
  EXPECT_EQ(pnp_text::ScanLocation(u"MLX4 bus 1f, device 0, function 0, port 2", true, v), 4);
  EXPECT_EQ(v[0], 0x1Fu);
  EXPECT_EQ(pnp_text::ScanLocation(u"PCI bus x", false, v), 0);
}

class PnpLab : public ::testing::Test {
 protected:
  // The root must be declared before the lab, because members are built in declaration order and
  // lab_ takes root_.path() in its initializer.
  winhost::testing::TempHostRoot root_;
  LabMachine lab_{root_.path()};
};

// Describes one network device node for the lab. The driver argument is the number of a subkey
// under the network class, and through it the adapter gets the NetCfgInstanceId stored there.
nlohmann::json NetNode(const std::string& id, const std::string& driver, nlohmann::json extra = {}) {
  nlohmann::json properties = {{"Service", "b57nd"},
                               {"ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
                               {"Driver", "{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + driver},
                               {"LocationInformation", "PCI bus 7, device 0, function 1"}};
  // The extras are written after the defaults, so a key given in both takes the caller's value.
  // The default argument is a null JSON value, which has no items and changes nothing.
  for (auto& [k, v] : extra.items())
    properties[k] = v;
  return {{"id", id}, {"properties", properties}};
}

// Each device is told apart by its slot: 258 from its own UI number, 5 from the Enum tree and 9
// for the last PCI device. A wrong match by GUID or by prefix would therefore show up as a wrong
// slot.
TEST_F(PnpLab, ListReadsSlotsLocationsAndFindsTheFirstByGuid) {
  const std::u16string classes =
      u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
  // The first and third GUID differ in case only, which lets the test check both the case-blind
  // comparison and the order of the search.
  for (const auto& [key, guid] : {std::pair{u"0000", u"{AAAA}"}, {u"0001", u"{BBBB}"}, {u"0002", u"{aaaa}"}})
    ASSERT_EQ(
        fenwick_test::SetValue(classes + u"\\" + key, u"NetCfgInstanceId", REG_SZ, fenwick_test::Wide(guid)),
        ERROR_SUCCESS);
  // The second device has no UI number: its slot comes from the Enum instance whose ParentIdPrefix
  // its id holds.
  ASSERT_EQ(fenwick_test::SetValue(u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_14E4&DEV_0001\\3&ABC&0&00",
                                   u"ParentIdPrefix", REG_SZ, fenwick_test::Wide(u"4&2b1c")),
            ERROR_SUCCESS);
  // This number belongs to the Enum instance with the prefix 4&2b1c. The second device's id has it
  // as 4&2B1C, so the match has to ignore case to arrive at slot 5.
  ASSERT_EQ(fenwick_test::SetValue(u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_14E4&DEV_0001\\3&ABC&0&00",
                                   u"UINumber", REG_DWORD, fenwick_test::Dword(5)),
            ERROR_SUCCESS);
  // 258 is 0x102 and doesn't fit into a byte, so a list that cut the number to 8 bits would give 2
  // and fail the check below.
  lab_.Node(NetNode("PCI\\VEN_14E4&DEV_1657&SUBSYS_22BE1F0C&REV_01\\4&1", "0000", {{"UINumber", 258}}))
      .Node(NetNode("PCI\\VEN_14E4&DEV_1657&SUBSYS_22BE1F0C&REV_01\\4&2B1C&0&01", "0001"))
      .Node(NetNode("PCI\\VEN_14E4&DEV_1658&SUBSYS_22BE1F0C&REV_01\\4&3", "0002", {{"UINumber", 9}}))
      .Node(NetNode("USB\\VID_0B95&PID_1790\\1", "0002"))
      .Install();
  CWin32NetAdapterList list;
  ASSERT_EQ(list.Init(), 1u);
  EXPECT_EQ(list.count(), 3u) << "the USB adapter is not listed";
  // Both {AAAA} and {aaaa} answer to this text. Slot 258 below, and not 9, shows that the earlier
  // adapter wins.
  const CWin32NetAdapter* first = list.Find(u"{aaaa}");
  ASSERT_NE(first, nullptr);
  PCIINFO info;
  first->GetPciInfo(&info);
  EXPECT_EQ(info.slot, 258) << "the PnP slot as it stands; the slot map keeps its low 8 bits";
  EXPECT_EQ(info.pci_id, 0x14E41657u);
  // Bus and function come from the default location text in NetNode, "PCI bus 7, device 0,
  // function 1".
  EXPECT_EQ(info.bus, 7u);
  EXPECT_EQ(info.function, 1u);
  const CWin32NetAdapter* second = list.Find(u"{BBBB}");
  ASSERT_NE(second, nullptr);
  second->GetPciInfo(&info);
  EXPECT_EQ(info.slot, 5);
  EXPECT_EQ(list.Find(u"{CCCC}"), nullptr);
}

// Turns the sample's dump into the header-and-table block that CSlotMap reads. A missing or
// unreadable dump gives an empty vector, on which ReadProductName returns 2, so the failure
// appears in the calling test.
std::vector<BYTE> SampleSmbios() {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/smbios.bin", std::ios::binary);
  const std::vector<BYTE> dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  return winhost::firmware::RawSmbiosFromDump(dump, &reason).value_or(std::vector<BYTE>{});
}

// The expected name comes from another program reading the same file, so the test holds no copy of
// the name that would need changing along with the sample.
TEST(SlotMap, ProductNameIsDmidecodes) {
  const std::string command = "dmidecode --from-dump " + std::string(TORNEL_SOURCE_DIR) +
                              "/machines/sample/smbios.bin -s system-product-name 2>/dev/null";
  std::string expected;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    // If the command can't run or prints nothing, expected stays empty and the assertion below
    // ends the test before an empty name could match.
    if (std::fgets(line, sizeof line, pipe) != nullptr) expected = line;
    pclose(pipe);
  }
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
    expected.pop_back();
  ASSERT_FALSE(expected.empty()) << "dmidecode is installed by scripts/install-deps.sh";
  CSlotMap map;
  // Handing over the block directly leaves out ReadSmbiosTables and its WMI session.
  map.SetSmbiosForTesting(SampleSmbios());
  ASSERT_EQ(map.ReadProductName(), 0);
  EXPECT_EQ(map.ProductNameForTesting(), expected);
}

TEST(SlotMap, WalkStopsAtBadStructures) {
  // Type 1 with length 3 (too short), then a structure whose strings run past the table.
  const std::vector<BYTE> short_one = {1, 3, 0, 0, 0, 0};
  // The type matches, but the length is checked first: 3 is less than the four-byte structure
  // header, so the walk ends there.
  EXPECT_EQ(smbios_walk::FindStructure(short_one.data(), short_one.size(), 1, 0), smbios_walk::kNone);
  // The structure takes bytes 0 to 7, and its byte 5 gives string 2 as the product name. "AB"
  // starts at byte 8 and runs to the end without a closing zero.
  const std::vector<BYTE> open_strings = {1, 8, 0, 0, 1, 2, 0, 0, 'A', 'B'};
  const std::size_t at = smbios_walk::FindStructure(open_strings.data(), open_strings.size(), 1, 0);
  ASSERT_EQ(at, 0u);
  EXPECT_EQ(smbios_walk::StringAt(open_strings.data(), open_strings.size(), at, 1), "AB");
  // The search for string 2 looks for the zero behind "AB", reaches the end of the table at 10 and
  // gives up with an empty text.
  EXPECT_EQ(smbios_walk::StringAt(open_strings.data(), open_strings.size(), at, 2), "");
  // Size beyond the bytes there: the walk keeps to the block.
  CSlotMap map;
  // The header's size field holds 0xFFFF, or 65535, while only ten table bytes follow, so
  // ReadProductName works with ten.
  std::vector<BYTE> block = {0, 3, 0, 0, 0xFF, 0xFF, 0, 0};
  block.insert(block.end(), open_strings.begin(), open_strings.end());
  map.SetSmbiosForTesting(block);
  // A structure that names a string it doesn't have still counts as read: the result is 0 and the
  // name is empty.
  EXPECT_EQ(map.ReadProductName(), 0);
  EXPECT_EQ(map.ProductNameForTesting(), "");
}

}  // namespace

// CMiniport: the driver-family and part-number tables, the vendor-description test, ParseFirstNumber,
// the copy, and the NDIS queries against small descriptions of the test's own: initialisation from
// short and odd answers, the query primitives (no device, one report per miniport, the private device
// and its fallback, one open per control) and the link data of every driver family.
#include "fenwick/miniport.h"
#include "fenwick/vendor_libraries.h"
#include "platform/machine/host_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fenwick/fenwick_lab.h"
#include "fenwick/report.h"
#include "platform/base/errors.h"
#include "platform/iphlp/iphlp.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ntddndis.h"
#include "platform/testing/host_root.h"

// Writes CMiniport's own members directly, so a test can put an object into a state without
// running Init or answering a query for it.
class MiniportTestAccess {
 public:
  static void SetMedium(CMiniport& m, std::uint32_t medium) { m.medium_ = medium; }
  // Sets the three values together because a copy reads them together: the flags decide whether
  // the count and the index are taken over.
  static void SetMember(CMiniport& m, std::int32_t flags, std::int32_t count, std::int32_t index) {
    m.flags_ = flags;
    m.member_count_ = count;
    m.member_index_ = index;
  }
  static void SetVlanName(CMiniport& m) { m.vlan_name_ = Calloc<BYTE>(kVlanNameBytes); }
};

namespace {

using fenwick_test::LabAdapter;
using fenwick_test::LabDeviceName;
using fenwick_test::LabMachine;

// A null pointer becomes a visible text, since building a string from null is undefined; a
// comparison then fails with "(null)" in place of a crash.
std::u16string Text(const WCHAR* text) {
  return text == nullptr ? std::u16string(u"(null)") : std::u16string(text);
}

TEST(MiniportTables, DriverFamilies) {
  // `before` is the family already set when SetDriverFamily runs. The names match in either case
  // but only as a whole: "E1000 " with its space counts as unknown. An unknown or null name gives
  // 2 only from medium 0 and family 0; with medium 1 the family stays 0, and a family of 9 set
  // earlier stays 9.
  const struct {
    const WCHAR* service;
    std::uint32_t medium;
    std::uint8_t before;
    std::uint8_t family;
  } cases[] = {
      {u"E1000", 0, 0, 8},    {u"e1000", 0, 0, 8},   {u"b57nd", 0, 0, 9},    {u"L2ND2", 0, 0, 16},
      {u"QLNDNIC", 0, 0, 10}, {u"ixgbs", 0, 0, 18},  {u"SFCNDIS", 0, 0, 17}, {u"netflx3", 0, 0, 4},
      {u"mlx5", 0, 0, 15},    {u"be2net", 0, 0, 11}, {u"i40ea", 0, 0, 8},    {u"unknown", 0, 0, 2},
      {u"unknown", 1, 0, 0},  {u"unknown", 0, 9, 9}, {u"E1000 ", 0, 0, 2},   {nullptr, 0, 0, 2},
  };
  for (const auto& c : cases) {
    CMiniport miniport;
    MiniportTestAccess::SetMedium(miniport, c.medium);
    miniport.set_driver_family(c.before);
    miniport.SetDriverFamily(c.service);
    // A UTF-16 string can't be written to the narrow message stream, so the message carries the
    // name's length. The null name shows as 6, the length of "(null)".
    EXPECT_EQ(miniport.driver_family(), c.family) << Text(c.service).size() << " medium " << c.medium;
  }
}

TEST(MiniportTables, PartNumbersAndTheirDefaults) {
  // The PCI id has the vendor in its high half: 0x14E41657 is VEN_14E4, DEV_1657. Families 2 and 9
  // find their rows by subsystem, family 4 by PCI id, so 0x1F0CAE32 gives a part as the PCI id and
  // none as the subsystem. "N/A" and "n/a" are different results here, and the comparison keeps
  // them apart.
  const struct {
    std::uint8_t family;
    std::uint32_t pci_id;
    std::uint32_t subsystem;
    const char16_t* part;
  } cases[] = {
      {0, 0, 0x22BE1F0C, u"N/A"},                  // no table, whatever the subsystem
      {2, 0, 0x12345678, u"n/a"},                  // no row: the group's own text
      {2, 0, 0x10301F0C, u"902648-B13"},           //
      {9, 0x14E41657, 0x22BE1F0C, u"904551-B21"},  // the sample's quad-port card
      {9, 0, 0x00078086, u"N/A"},                  //
      {16, 0, 0x00000001, u"N/A"},                 // step 1 stays
      {4, 0x1F0CAE32, 0, u"TQ321-00017"},          // by PCI id
      {4, 0, 0x1F0CAE32, u"N/A"},                  //
      {8, 0x80861572, 0x00078086, u"N/A"},         // the sample's dual-port card: no row of the maker's
      {12, 0, 0x50511F0C, u"n/a"},                 // a row that says n/a itself
      {19, 0, 0x22BE1F0C, u"N/A"},                 // above 18
  };
  for (const auto& c : cases) {
    CMiniport miniport;
    miniport.set_driver_family(c.family);
    miniport.set_pci_id(c.pci_id);
    miniport.set_subsystem_id(c.subsystem);
    miniport.SetPartNumber();
    EXPECT_EQ(Text(miniport.part_number()), c.part) << "family " << int{c.family};
  }
}

TEST(MiniportTables, VendorDescriptionTest) {
  // Copies exactly `length` bytes, so the caller decides whether the terminator is part of the
  // answer: for "Microsoft", 9 takes the letters alone and 10 takes the zero too.
  auto answer = [](const char* bytes, DWORD length) {
    VendorDescription d;
    std::memcpy(d.text, bytes, length);
    d.length = length;
    return d;
  };
  EXPECT_TRUE(answer("Microsoft", 10).Is("Microsoft")) << "with its terminator";
  EXPECT_TRUE(answer("Microsoft", 9).Is("Microsoft")) << "an answer without terminator";
  EXPECT_FALSE(answer("Microsoft Corporation", 22).Is("Microsoft")) << "longer: not the native team";
  // The zero sits at byte 9 and two more bytes follow. A comparison that stopped at the first zero
  // would accept this answer; the length has to count as well.
  EXPECT_FALSE(answer("Microsoft\0zz", 12).Is("Microsoft"));
  EXPECT_FALSE(answer("", 0).Is("Microsoft")) << "an empty answer names no one";
  // The text has 42 characters, so 43 includes the terminator.
  EXPECT_TRUE(answer("Network Teaming Intermediate Driver (NTID)", 43)
                  .Is("Network Teaming Intermediate Driver (NTID)"));
  // The bytes and the length are those of the first, matching answer. Only the status differs, so
  // a failed query is turned down whatever its buffer holds.
  VendorDescription failed = answer("Microsoft", 10);
  failed.status = ERROR_NOT_SUPPORTED;
  EXPECT_FALSE(failed.Is("Microsoft"));
}

TEST(MiniportTables, ParseFirstNumber) {
  // `position` is the index just behind the last digit: in "abcdefgh3" the digit is at 8, which
  // gives 9. Digits after the first run are ignored, so "12ab34" gives 12 and 2. Eleven nines
  // don't fit 32 bits: the value stops at INT32_MAX, but all the digits are still passed over and
  // the position is 12.
  const struct {
    const char16_t* text;
    std::int32_t value;
    std::int32_t position;
  } cases[] = {
      {u"abcdefgh3", 3, 9}, {u"PCI bus 49, device 0", 49, 10}, {u"no digits", -1, 77}, {u"", -1, 77},
      {u"12ab34", 12, 2},   {u"x99999999999", INT32_MAX, 12},  {u"{7}", 7, 2},
  };
  for (const auto& c : cases) {
    // No text in the table ends its number at 77, so finding 77 afterwards shows that a text
    // without digits leaves the position unwritten.
    std::int32_t position = 77;
    EXPECT_EQ(ParseFirstNumber(c.text, &position), c.value) << std::u16string(c.text).size();
    EXPECT_EQ(position, c.position);
  }
  // Both pointers may be null: a null text counts as one without digits, and the position is
  // optional.
  EXPECT_EQ(ParseFirstNumber(nullptr, nullptr), -1);
}

// What a copy takes and what it keeps from its own constructor.
TEST(MiniportCopy, TakesTheNamesAndTheLinkNotTheAddressesOrTheFreshFlag) {
  winhost::testing::TempHostRoot root;
  LabMachine lab(root.path());
  // The answer is "AB" in little-endian UTF-16. It makes Init allocate a VLAN name, so the copy's
  // null pointer below shows that the name was not taken over.
  lab.Add({.index = 21, .mac = "02:00:00:00:00:21", .ndis = {{"oids", {{"0xFF010268", "41004200"}}}}});
  lab.Install();
  CMiniport source;
  // The device name begins with the four characters of "\\.\", which begin() + 4 skips to leave
  // the GUID in braces. The path thus holds two braced GUIDs, the class first and the instance
  // last, and the copy must keep them apart.
  const std::u16string name = LabDeviceName(21);
  const std::u16string path = u"\\\\?\\pci#ven_1f0c&dev_0015#0#{ad498944-762f-11d0-8dcb-00c04fc3358c}\\" +
                              std::u16string(name.begin() + 4, name.end());
  // The sizes are in bytes and include the terminators: two for each character and two more.
  ASSERT_EQ(source.Init(path.c_str(), 2 * (path.size() + 1), name.c_str(), 2 * (name.size() + 1), nullptr),
            0u);
  ASSERT_NE(source.vlan_name(), nullptr);
  // These values differ from those of a new object, so each check on the copy can tell a value
  // that was taken over from one its constructor set.
  source.set_fresh(0);
  source.set_claimed(1);
  source.set_interface_index(21);
  std::strcpy(source.firmware_version_buffer(), "7.8.9");
  MiniportTestAccess::SetMember(source, 0, 3, 2);

  // Declared first and assigned afterwards, so that the assignment operator runs. `CMiniport copy
  // = source` would call the copy constructor.
  CMiniport copy;
  copy = source;
  EXPECT_EQ(Text(copy.device_name()), name);
  EXPECT_EQ(Text(copy.instance_guid()), std::u16string(name.begin() + 4, name.end()));
  EXPECT_EQ(Text(copy.team_guid()), u"{ad498944-762f-11d0-8dcb-00c04fc3358c}") << "the path's first brace";
  EXPECT_EQ(copy.claimed(), 1);
  EXPECT_EQ(copy.interface_index(), 21);
  EXPECT_EQ(copy.current_address_length(), 6u);
  EXPECT_EQ(copy.fresh(), 1);
  EXPECT_STREQ(copy.firmware_version(), "");
  EXPECT_EQ(copy.vlan_name(), nullptr);
  EXPECT_EQ(copy.member_count(), 0) << "not a member: count and index stay";
  EXPECT_EQ(copy.member_index(), 0);

  // The count and index are the same 3 and 2 as for the first copy. Only the flag is new, so it
  // alone decides that they are taken over.
  MiniportTestAccess::SetMember(source, kMiniportTeamMember, 3, 2);
  CMiniport member;
  member = source;
  EXPECT_EQ(member.member_count(), 3);
  EXPECT_EQ(member.member_index(), 2);
}

// A fresh host and a lab of the test's own; reports recorded.
class MiniportLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vendors' libraries report their loading: none is on this host.
    winhost::UpdateHostState("absent_libraries.json", [](nlohmann::json& list) {
      list = {"ngbmapi", "bmapia", "qlmapia"};
    });
    // Done here and again in TearDown, so that no library state passes from one test to another.
    ResetVendorLibrariesForTesting();
    // The vector is static and outlives the fixture object; without this, reports of an earlier
    // test would be counted in the next.
    g_reports.clear();
    // The recorder captures nothing, so it can reach only static data, which is why g_reports is
    // not an ordinary member. It copies the text at once, as the pointer need not stay valid after
    // the call, and stores a null text as an empty one.
    SetReportRecorderForTesting([](std::uint32_t code, const WCHAR* text, std::uint32_t value) {
      g_reports.push_back({code, text != nullptr ? std::u16string(text) : std::u16string(), value});
    });
  }
  void TearDown() override {
    // Takes the recorder out again, so that code running after the test doesn't write into this
    // fixture's vector.
    SetReportRecorderForTesting(nullptr);
    ResetVendorLibrariesForTesting();
  }

  // A miniport initialised from its device name alone.
  std::unique_ptr<CMiniport> Open(DWORD index, DWORD* status = nullptr) {
    // The object comes back even when the device can't be opened: the tests still query the one
    // for index 99. The status, when asked for, tells the two outcomes apart.
    return fenwick_test::OpenLabMiniport(index, status);
  }

  struct Report {
    std::uint32_t code;
    std::u16string text;
    std::uint32_t value;
  };
  static inline std::vector<Report> g_reports;

  // The order of these two members matters. They are built as declared, and lab_ needs the path of
  // a root that already exists; in reverse order at the end, the lab goes before its root.
  winhost::testing::TempHostRoot root_;
  LabMachine lab_{root_.path()};
};

TEST_F(MiniportLab, InitTakesShortAndOddAnswersWithinTheirBytes) {
  std::string vlan_name(1024, 'A');  // 512 bytes of "A" in UTF-16 (0x0041), no terminator
  // Four hex digits make one character: "4100" is the bytes 41 00. The 1024 digits give 256
  // characters, of which 255 are kept because the last place goes to the terminator.
  for (std::size_t i = 0; i < vlan_name.size(); i += 4)
    vlan_name.replace(i, 4, "4100");
  // Each adapter bends one thing or more. 21 has a name that fills the whole buffer; 22 has five
  // bytes of name, three of address and one of VLAN id; 23 has another medium; 24 has an address
  // of eight bytes.
  lab_.Add({.index = 21, .mac = "02:00:00:00:00:21", .ndis = {{"oids", {{"0xFF010268", vlan_name}}}}})
      .Add({.index = 22,
            .mac = "02:00:00:00:00:22",
            .ndis = {{"oids",
                      {{"0xFF010268", "4100420043"}, {"0x01010102", "0A0B0C"}, {"0xFF010266", "05"}}}}})
      .Add({.index = 23, .mac = "02:00:00:00:00:23", .ndis = {{"medium", 19}}})
      .Add(
          {.index = 24, .mac = "02:00:00:00:00:24", .ndis = {{"oids", {{"0x01010102", "0102030405060708"}}}}})
      .Install();
  // Starts at 1 so that the 0 expected next must have been written by Open.
  DWORD status = 1;
  auto full = Open(21, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_NE(full->vlan_name(), nullptr);
  EXPECT_EQ(Text(reinterpret_cast<const WCHAR*>(full->vlan_name())), std::u16string(255, u'A'))
      << "512 bytes give 255 characters";
  EXPECT_EQ(full->current_address_length(), 6u);
  EXPECT_EQ(full->permanent_address_length(), 6u);
  EXPECT_EQ(full->vlan_id(), 0) << "the VLAN OID is not answered";
  // The unanswered VLAN OID doesn't fail the initialisation, but it sets this flag. In the next
  // test adapter 21 answers both VLAN OIDs and the flag stays 0.
  EXPECT_EQ(full->error_reported(), 1);

  auto odd = Open(22, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Text(reinterpret_cast<const WCHAR*>(odd->vlan_name())), u"AB") << "five bytes: two characters";
  EXPECT_EQ(odd->current_address_length(), 3u) << "a short address";
  EXPECT_EQ(odd->vlan_id(), 5) << "one byte of four, the missing ones 0";
  BYTE mac[6] = {};
  EXPECT_EQ(odd->GetCurrentAddress(mac, 6), 1);
  EXPECT_EQ(std::vector<BYTE>(mac, mac + 6), (std::vector<BYTE>{0x0A, 0x0B, 0x0C, 0, 0, 0}));
  // Here `mac` holds just what GetCurrentAddress gave, zeros included, yet only length 3 matches:
  // the length must equal the one kept from the driver. A length of 0 matches nothing.
  EXPECT_EQ(odd->MatchAddress(mac, 3), 1);
  EXPECT_EQ(odd->MatchAddress(mac, 6), 0);
  EXPECT_EQ(odd->MatchAddress(mac, 0), 0);

  EXPECT_EQ(full->MatchAddress(full->current_address(), 8), 0) << "the right six bytes, a length of 8";
  auto eight = Open(24, &status);
  EXPECT_EQ(eight->current_address_length(), 8u) << "the length the driver gave";
  const BYTE long_mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(eight->MatchAddress(long_mac, 8), 0) << "only six bytes are kept: eight can't match";

  Open(23, &status);
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_DATA)) << "medium 19 with no error behind it";
  Open(99, &status);
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no such device: the open's error";
}

TEST_F(MiniportLab, QueriesOpenOnceReportOnceAndUseThePrivateDevice) {
  // 21 answers every query of its initialisation; 22 does not answer the VLAN OIDs (no 0x100).
  lab_.Add({.index = 21,
            .mac = "02:00:00:00:00:21",
            .ndis = {{"oids", {{"0xFF010266", "00000000"}, {"0xFF010268", "4C00"}}},
                     {"private_device", "LABPRV21"},
                     {"private_oids", {{"0xFF0201EA", "01000000"}}}}})
      .Add({.index = 22,
            .mac = "02:00:00:00:00:22",
            .ndis = {{"oids", {{"0xFF0201D3", std::string(144, '7')}}}}})
      .Install();
  auto with_private = Open(21);
  auto without = Open(22);
  // The flag records a miniport's first failed query. A fully answered initialisation leaves it
  // free, and 22 has already used it up on a VLAN OID.
  EXPECT_EQ(with_private->error_reported(), 0);
  EXPECT_EQ(without->error_reported(), 1);
  // In 0xFF010266 the low digits 266 have bit 0x100 clear, so the failure sets the flag without a
  // report. From then on 22 reports nothing, not even a later failure of an OID with the bit set.
  EXPECT_TRUE(g_reports.empty()) << "22's first failure: an OID without 0x100";

  // Drops the opens and controls of the two initialisations, so that the counts below belong to
  // the queries alone.
  winhost::ndis::ResetCounts();
  BYTE buffer[72] = {};
  DWORD returned = 0;
  EXPECT_EQ(with_private->QueryOid(OID_GEN_MEDIA_IN_USE, buffer, 8, &returned), 0u);
  EXPECT_EQ(with_private->QueryOid(OID_GEN_LINK_SPEED, buffer, 8, &returned), 0u);
  EXPECT_EQ(winhost::ndis::CurrentCounts().opens, 2u);
  EXPECT_EQ(winhost::ndis::CurrentCounts().controls, 2u) << "one open and one control per query";

  winhost::ndis::ResetCounts();
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(with_private->QueryPrivateOid(0xFF0201EA, buffer, 8, &returned), 0u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(winhost::ndis::CurrentCounts().opens, 2u) << "the miniport's device and the private one";
  // The private device's own status, and 21's first failure: 0xFF0201D3 has 0x100, one report.
  EXPECT_EQ(with_private->QueryPrivateOid(0xFF0201D3, buffer, 72, &returned),
            winhost::ndis::kPrivateStatusNotSupported);
  // Stops the test if the count is wrong, as the next lines index the first report.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, kReportDeviceQueryFailed);
  EXPECT_EQ(g_reports[0].text, LabDeviceName(21));
  EXPECT_EQ(g_reports[0].value, winhost::ndis::kPrivateStatusNotSupported);
  EXPECT_EQ(with_private->error_reported(), 1);

  // Without a private device: the firmware OID straight from the miniport, into 72 bytes or not at all.
  std::memset(buffer, 0, sizeof buffer);
  // The 144 digits of the answer are 72 bytes of 0x77. Checking the first and the last shows that
  // the whole record arrived.
  EXPECT_EQ(without->QueryPrivateOid(0xFF0201D3, buffer, 72, &returned), 0u);
  EXPECT_EQ(buffer[0], 0x77);
  EXPECT_EQ(buffer[71], 0x77);
  BYTE small[8] = {};
  // The result is 0 although nothing was written. A caller with a small buffer can't tell this
  // from a real answer by the status, so it has to clear the buffer first.
  EXPECT_EQ(without->QueryPrivateOid(0xFF0201D3, small, sizeof small, &returned), 0u);
  EXPECT_EQ(small[0], 0) << "a buffer under 72 bytes is left";
  EXPECT_EQ(without->QueryPrivateOid(0xFF0201EA, small, sizeof small, &returned), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(without->QueryOid(OID_GEN_LINK_STATE + 0x1000, small, sizeof small, &returned),
            ERROR_NOT_SUPPORTED);
  // OID_GEN_LINK_SPEED is 0x00010107 and has bit 0x100, so as a first failure it would be
  // reported. The flag set by the earlier failure is what keeps the list at one.
  ASSERT_EQ(winhost::ndis::SetOidFailure(21, OID_GEN_LINK_SPEED, ERROR_GEN_FAILURE), NO_ERROR);
  EXPECT_EQ(with_private->QueryOid(OID_GEN_LINK_SPEED, buffer, 8, &returned), ERROR_GEN_FAILURE);
  EXPECT_EQ(g_reports.size(), 1u) << "a miniport that failed once reports no more";

  CMiniport nowhere;
  EXPECT_EQ(nowhere.QueryOid(OID_GEN_MEDIA_IN_USE, buffer, 8, &returned), ERROR_GEN_FAILURE)
      << "no device name";
  // For the same missing device Init passes on the open's own error, ERROR_FILE_NOT_FOUND, while
  // QueryOid gives ERROR_GEN_FAILURE, just as for an object without a name.
  auto missing = Open(99);
  EXPECT_EQ(missing->QueryOid(OID_GEN_MEDIA_IN_USE, buffer, 8, &returned), ERROR_GEN_FAILURE)
      << "no such device";
}

// The private device's name as the driver gives it, without a terminator: taken within the bytes it
// returned.
TEST_F(MiniportLab, APrivateDeviceNameWithoutTerminator) {
  // The six bytes spell "LABPRV" with no zero behind them. Reading on to a terminator would pick
  // up bytes the driver never returned and open a device of another name.
  lab_.Add({.index = 21,
            .mac = "02:00:00:00:00:21",
            .ndis = {{"oids", {{"0xFF0201A9", "4C4142505256"}}},
                     {"private_device", "LABPRV"},
                     {"private_oids", {{"0xFF0201EA", "02000000"}}}}})
      .Install();
  auto miniport = Open(21);
  BYTE buffer[8] = {};
  DWORD returned = 0;
  EXPECT_EQ(miniport->QueryPrivateOid(0xFF0201EA, buffer, sizeof buffer, &returned), 0u);
  // The value 2 is set only among the private device's OIDs, so it shows that the device was found
  // under the right name.
  EXPECT_EQ(buffer[0], 2);
}

// The link data of every driver family from one adapter that answers every family's OIDs.
TEST_F(MiniportLab, LinkDataByDriverFamily) {
  std::string netflex_status(256, '0');  // 128 bytes, the word at 16 is 0: the link is up
  std::string netflex_duplex(96, '0');   // 48 bytes, the word at 12 is 1
  // Byte 12 begins at hex digit 24. The word is little-endian, so "01" there followed by zeros
  // reads as 1.
  netflex_duplex.replace(24, 2, "01");
  lab_.Add({.index = 21,
            .mac = "02:00:00:00:00:21",
            .ndis = {{"link_speed", 10000000000u},
                     {"duplex", "half"},
                     {"oids",
                      {{"0xFF020306", netflex_status},
                       {"0xFF020319", netflex_duplex},
                       {"0xFF01010D", "01000000"}}},
                     {"private_device", "LABPRV21"},
                     {"private_oids", {{"0xFF0201EA", "01000000"}}}}})
      .Add({.index = 22, .mac = "02:00:00:00:00:22", .ndis = {{"duplex", "full"}}})
      .Install();
  // In the results, condition 1 is unknown, 2 is up and 4 is down; duplex 1 is unknown, 2 is half
  // and 3 is full. Adapter 21 says half duplex itself, so a 3 in its rows must come from a
  // vendor's record or from the family's own rule.
  const struct {
    DWORD index;
    std::uint8_t family;
    std::uint32_t condition;
    std::uint32_t duplex;
  } cases[] = {
      {21, 1, 2, 1},   // the connect status only
      {21, 4, 2, 3},   // the vendor's two records: duplex 1 + 2
      {21, 8, 2, 2},   // the private device: 1 + 1
      {22, 8, 2, 3},   // no private device: the link state's full duplex
      {21, 9, 2, 2},   // OID_GEN_MEDIA_DUPLEX_STATE's half duplex, before any vendor library
      {21, 16, 2, 2},  //
      {21, 10, 2, 3},  // 1 + 2
      {21, 12, 2, 3},  // full while the link is up
      {21, 17, 1, 1},  // nothing but the speed
      {21, 0, 1, 1},   //
  };
  for (const auto& c : cases) {
    // Opened anew for each case, because an object keeps state from earlier queries. The family is
    // set after Init, so one adapter can stand for them all.
    auto miniport = Open(c.index);
    miniport->set_driver_family(c.family);
    std::uint32_t condition = 0, duplex = 0, speed = 0;
    EXPECT_EQ(miniport->GetLinkData(&condition, &duplex, &speed), 0u) << "family " << int{c.family};
    EXPECT_EQ(condition, c.condition) << "family " << int{c.family};
    EXPECT_EQ(duplex, c.duplex) << "family " << int{c.family};
    // The speed is in megabits: 10000000000 bits per second become 10000. Adapter 22 has no speed
    // of its own in its description and gives 1000.
    EXPECT_EQ(speed, c.index == 21 ? 10000u : 1000u);
  }

  // The cable comes out: condition 4 always comes with duplex 1.
  ASSERT_EQ(winhost::SetInterfaceLinkState(21, true, false), NO_ERROR);
  // With the link up these families gave duplex 1, 2, 3 and 3 from different sources, so the
  // common 1 here shows that the lost link overrides each of them.
  for (std::uint8_t family : {1, 8, 10, 12}) {
    auto miniport = Open(21);
    miniport->set_driver_family(family);
    std::uint32_t condition = 0, duplex = 0, speed = 0;
    miniport->GetLinkData(&condition, &duplex, &speed);
    EXPECT_EQ(condition, 4u) << int{family};
    EXPECT_EQ(duplex, 1u) << int{family};
  }
}

// A connect status that failed once is not asked again: the condition stays unknown.
TEST_F(MiniportLab, ConnectStatusThatFailedOnceIsNotAskedAgain) {
  lab_.Add({.index = 21, .mac = "02:00:00:00:00:21"}).Install();
  auto miniport = Open(21);
  miniport->set_driver_family(1);
  ASSERT_EQ(winhost::ndis::SetOidFailure(21, OID_GEN_MEDIA_CONNECT_STATUS, ERROR_GEN_FAILURE), NO_ERROR);
  std::uint32_t condition = 0, duplex = 0, speed = 0;
  // The failed query's error is returned, the condition stays at 1, and the flag drops to 0, which
  // rules out further connect-status queries on this object.
  EXPECT_EQ(miniport->GetLinkData(&condition, &duplex, &speed), ERROR_GEN_FAILURE);
  EXPECT_EQ(condition, 1u);
  EXPECT_EQ(miniport->connect_status_flag(), 0);
  // The adapter would answer again from here on, so only the object's flag can explain why the
  // condition remains unknown.
  ASSERT_EQ(winhost::ndis::SetOidFailure(21, OID_GEN_MEDIA_CONNECT_STATUS, 0), NO_ERROR);
  winhost::ndis::ResetCounts();
  // Skipping the query counts as success: the result is 0 with condition 1, so a caller must look
  // at the condition and not only at the status.
  EXPECT_EQ(miniport->GetConnectStatus(&condition), 0u);
  EXPECT_EQ(condition, 1u);
  EXPECT_EQ(winhost::ndis::CurrentCounts().controls, 0u) << "not asked";
  // With the failing query skipped, the call succeeds and still fills in the speed.
  EXPECT_EQ(miniport->GetLinkData(&condition, &duplex, &speed), 0u);
  EXPECT_EQ(condition, 1u);
  EXPECT_EQ(speed, 1000u);
}

}  // namespace

/*
 * Runs the storage box, OS information and firmware version mirrors against a scripted processor
 * and reads back what they left in the registry. A test fills a ScriptedBridge with cells,
 * unanswered requests or a failure, calls a mirror on it, then compares the stored records and
 * values. Where a test must show which bytes a mirror leaves alone, StoreOthers first puts
 * recognisable old data in place. The status array and firmware tests run several bridges over the
 * same registry, so their later expectations depend on the earlier runs.
 */
#include "ksb/mirror/box_and_host_mirrors.h"

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/records/mib_status_array.h"
#include "common/records/os_information.h"
#include "common/records/record_bytes.h"
#include "common/records/storage_system.h"
#include "common/regkey.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;
namespace osi = os_information;

class BoxAndHostMirrorsTest : public ::testing::Test {
 protected:
  static std::u16string Role(const WCHAR* name) {
    // The preset text survives a read that finds no value, so a missing role shows as "(none)" and
    // an empty one as "".
    std::u16string value = u"(none)";
    RegKey(HKEY_LOCAL_MACHINE, kServerRoleKey, KEY_READ).GetValue(name, value);
    return value;
  }
  static DWORD UseSmbiosGuid() {
    // 99 is neither of the values these tests store or expect, so a missing value cannot pass for
    // 0 or 1.
    DWORD value = 99;
    RegKey(HKEY_LOCAL_MACHINE, kServerRoleKey, KEY_READ).GetValue(kUseSmbiosGuidValue, value);
    return value;
  }
  static Bytes StatusArray() {
    auto values = StoreValues(mib_status_array::kSubKey);
    const auto found = values.find(mib_status_array::kValueName);
    // A missing value gives an empty array, which differs from 108 stored zeros.
    return found == values.end() ? Bytes{} : found->second;
  }
  static osi::Record Stored() {
    osi::Record record{};
    osi::ReadOsInformation(record);
    return record;
  }
  // A stored OSInformation of 0xEE bytes, roles, a status array and UseSMBIOSGuid 1.
  static void StoreOthers() {
    osi::Record record;
    record.fill(0xEE);
    ASSERT_TRUE(osi::WriteOsInformation(record));
    RegKey roles(HKEY_LOCAL_MACHINE, kServerRoleKey);
    ASSERT_TRUE(roles.SetValue(kServerRoleValue, u"old role", REG_SZ));
    ASSERT_TRUE(roles.SetValue(kUseSmbiosGuidValue, DWORD{1}));
    RegKey component(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + mib_status_array::kSubKey);
    ASSERT_TRUE(component.SetValue(mib_status_array::kValueName, Bytes(108, 0x55).data(), 108));
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(BoxAndHostMirrorsTest, EveryObjectAndColumnLandsInItsField) {
  ScriptedBridge bridge(MarkerMib(Part::kBoxAndHost));
  for (auto mirror : {MirrorStorageBoxTable, MirrorOsInformation, MirrorFirmwareVersionTable})
    ASSERT_EQ(mirror(bridge), 0u);
  // With nothing stored before, OSInformation holds the processor's fields and zeros elsewhere.
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kBoxAndHost), "");
  const Bytes box = StoreValues(box_record::kSubKey).at(u"Box001");
  // Marker numbers end in the column number, plus 128 in the second row. Column 1 of Box001 is
  // therefore 0x11223381, and column 2 in its 8-bit field keeps only the low byte, 130.
  EXPECT_EQ(records::GetU32(&box[76]), 0x11223300u + 128 + 1);
  EXPECT_EQ(box[1], 128 + 2);
  // The field is four bytes wide, so three characters of the longer marker text fit before the
  // terminator.
  EXPECT_EQ(records::GetText(&box[212], 4), "c21");
  EXPECT_EQ(Role(kServerRoleValue).size(), 255u);
  // Nothing was stored beforehand, so 0 instead of 99 shows that the mirror creates the value
  // itself.
  EXPECT_EQ(UseSmbiosGuid(), 0u);
}

TEST_F(BoxAndHostMirrorsTest, OsInformationKeepsTheBytesItDoesNotWrite) {
  StoreOthers();
  ScriptedBridge bridge;
  // Ten octets of host GUID, a short OS name; the OS version is unanswered (no binding); every
  // other object is absent (noSuchObject: zero or empty).
  bridge.mib[Tornel({11, 2, 10, 3, 0})] = Cell{4, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  bridge.mib[Tornel({11, 2, 2, 1, 0})] = Cell{4, 0, Text("Server OS")};
  // Returning nullopt from the hook lets the bridge answer from its cells; returning a response
  // without a binding makes that one object unanswered.
  bridge.override_answer = [](const Oid& start, std::size_t) -> std::optional<Bytes> {
    if (start == Tornel({11, 2, 2, 2, 0})) return Response(std::nullopt);
    return std::nullopt;
  };
  // The one unanswered Get does not show in the status, because the Gets after it are answered.
  ASSERT_EQ(MirrorOsInformation(bridge), 0u);
  const osi::Record record = Stored();
  // The field holds 16 bytes from 770, but only the ten octets received are written, so the last
  // six keep their old 0xEE.
  EXPECT_EQ(Bytes(record.begin() + 770, record.begin() + 786),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The nine characters fill bytes 0 to 8 and the terminator byte 9. Byte 10 is still old, so the
  // rest of a text field is not cleared.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 11),
            (Bytes{'S', 'e', 'r', 'v', 'e', 'r', ' ', 'O', 'S', 0, 0xEE}));
  EXPECT_EQ(record[256], 0xEE) << "an unanswered object leaves its field";
  EXPECT_EQ(record[512], 0) << "noSuchObject empties a text";
  EXPECT_EQ(record[513], 0xEE);
  EXPECT_EQ(record[osi::kMemoryCounts], 0xEE) << "other writers' fields stay";
  // Absent roles: empty; UseSMBIOSGuid forced to 0; an absent status array writes zeros.
  EXPECT_EQ(Role(kServerRoleValue), u"");
  EXPECT_EQ(Role(kServerRoleDetailValue), u"");
  EXPECT_EQ(UseSmbiosGuid(), 0u);
  EXPECT_EQ(StatusArray(), Bytes(108, 0));
}

TEST_F(BoxAndHostMirrorsTest, TheStatusArrayTakesItsFirst108Octets) {
  // The longer array must be cut and the shorter one padded. Running 20 second also shows that the
  // zeros replace the tail left by the 120-octet run.
  for (std::size_t octets : {120u, 20u}) {
    SCOPED_TRACE(octets);
    ScriptedBridge bridge;
    Bytes array(octets);
    for (std::size_t i = 0; i < octets; ++i)
      array[i] = static_cast<BYTE>(i + 1);
    bridge.mib[Tornel({11, 2, 10, 1, 0})] = Cell{4, 0, array};
    ASSERT_EQ(MirrorOsInformation(bridge), 0u);
    // The same resize gives both expectations: 120 octets lose their last twelve, and 20 gain 88
    // zeros.
    array.resize(108, 0);
    EXPECT_EQ(StatusArray(), array);
  }
  // Unanswered: the stored array stays.
  ScriptedBridge silent;
  silent.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  EXPECT_EQ(MirrorOsInformation(silent), kAgentxUnanswered);
  EXPECT_EQ(StatusArray().size(), 108u);
  // These bytes come from the 20-octet run: octet 19 holds 20 and the padding ends at 107. The
  // 120-octet run would have left 108 there.
  EXPECT_EQ(StatusArray()[107], 0);
  EXPECT_EQ(StatusArray()[19], 20);
}

TEST_F(BoxAndHostMirrorsTest, ATransportFailureWritesNothing) {
  StoreOthers();
  const osi::Record before = Stored();
  // The fourteen Gets: a failure at any of them.
  for (std::size_t fail_at = 0; fail_at < 14; ++fail_at) {
    SCOPED_TRACE(fail_at);
    ScriptedBridge bridge(MarkerMib(Part::kBoxAndHost));
    bridge.fail_at = fail_at;
    EXPECT_EQ(MirrorOsInformation(bridge), 5u);
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(Role(kServerRoleValue), u"old role");
    EXPECT_EQ(UseSmbiosGuid(), 1u);
    EXPECT_EQ(StatusArray(), Bytes(108, 0x55));
  }
}

TEST_F(BoxAndHostMirrorsTest, AWriterBetweenTheGetsKeepsItsFields) {
  ScriptedBridge bridge(MarkerMib(Part::kBoxAndHost));
  // Another writer patches the memory counts while the mirror is still asking the processor.
  bridge.override_answer = [](const Oid&, std::size_t n) -> std::optional<Bytes> {
    // The patch falls between two Gets. A mirror that read the record before asking and wrote that
    // copy back afterwards would lose the 16385, so the stored record must be read after the last
    // answer.
    if (n == 5) {
      EXPECT_TRUE(
          osi::PatchOsInformation([](osi::Record& r) { osi::PutU32(r, osi::kPhysicalTotalMb, 16385); }));
    }
    return std::nullopt;
  };
  ASSERT_EQ(MirrorOsInformation(bridge), 0u);
  const osi::Record record = Stored();
  EXPECT_EQ(osi::GetU32(record, osi::kPhysicalTotalMb), 16385u);
  // The mirror's own field must arrive as well: 255 characters of the marker text plus a
  // terminator.
  EXPECT_EQ(osi::GetText(record, osi::kOsName, osi::kOsNameWidth).size(), 255u);
}

TEST_F(BoxAndHostMirrorsTest, FirmwareRowsAndTheirCopies) {
  // Builds a table with columns 1, 4 and 5 only, so the other columns are absent in these rows.
  const auto firmware = [](std::initializer_list<std::pair<DWORD, const char*>> rows) {
    ScriptedBridge bridge;
    for (const auto& [index, revision] : rows) {
      bridge.mib[Tornel({11, 2, 14, 1, 1, 1, index})] = Cell{2, index};
      bridge.mib[Tornel({11, 2, 14, 1, 1, 4, index})] =
          Cell{4, 0, Text("Component " + std::to_string(index))};
      bridge.mib[Tornel({11, 2, 14, 1, 1, 5, index})] = Cell{4, 0, Text(revision)};
    }
    return bridge;
  };
  const std::u16string copies = std::u16string(kMibStoreKey) + u"\\" + firmware_version::kAsciiSubKey;
  // Reads one value from a row's own key below the text copies; "(none)" means that the key or the
  // value is missing.
  const auto copy = [&](const char16_t* row, const char16_t* name) {
    std::u16string value = u"(none)";
    RegKey(HKEY_LOCAL_MACHINE, copies + u"\\" + row, KEY_READ).GetValue(name, value);
    return value;
  };

  ScriptedBridge three = firmware({{1, "2.10"}, {2, "3.10"}, {3, "1.0"}});
  ASSERT_EQ(MirrorFirmwareVersionTable(three), 0u);
  // Only the firmware mirror has run, so the other records of this part may differ; the check
  // looks for firmware rows alone.
  EXPECT_EQ(MirrorDifferences(three.mib, Part::kBoxAndHost).find("FwRev"), std::string::npos)
      << MirrorDifferences(three.mib, Part::kBoxAndHost);
  const Bytes first = StoreValues(firmware_version::kSubKey).at(u"FwRev000");
  EXPECT_EQ(records::GetText(&first[144], 32), "2.10");
  EXPECT_EQ(copy(u"FwRev000", u"FirmwareRev"), u"2.10");
  // Stored rows count from 000 while the table's index starts at 1, so index 3 becomes FwRev002.
  EXPECT_EQ(copy(u"FwRev002", u"description"), u"Component 3");
  // An absent column still gives a value in the copy: empty, not missing.
  EXPECT_EQ(copy(u"FwRev002", u"key"), u"");

  // No row: both keys stay as they were.
  ScriptedBridge none;
  ASSERT_EQ(MirrorFirmwareVersionTable(none), 0u);
  EXPECT_EQ(StoreValues(firmware_version::kSubKey).size(), 3u);
  EXPECT_EQ(copy(u"FwRev002", u"description"), u"Component 3");

  // Two rows: the vanished third loses its row and its copy.
  ScriptedBridge two = firmware({{1, "2.12"}, {2, "3.10"}});
  ASSERT_EQ(MirrorFirmwareVersionTable(two), 0u);
  EXPECT_EQ(StoreValues(firmware_version::kSubKey).size(), 2u);
  EXPECT_EQ(copy(u"FwRev000", u"FirmwareRev"), u"2.12");
  EXPECT_EQ(copy(u"FwRev002", u"description"), u"(none)");

  // A failed walk changes nothing.
  ScriptedBridge failing = firmware({{9, "9.9"}});
  // The walk breaks at its second request, after it has begun. Row 9 must not appear, and the two
  // rows of the previous run must stay.
  failing.fail_at = 1;
  EXPECT_EQ(MirrorFirmwareVersionTable(failing), 5u);
  EXPECT_EQ(copy(u"FwRev000", u"FirmwareRev"), u"2.12");
}

}  // namespace

/*
 * Mirrors three groups of objects, fetched from the processor through an AgentxRequester, into
 * stored records and registry values. Constant field tables tie a column or object to its place in
 * a fixed-size record. The box table is left entirely to RunTableMirror, while the firmware table
 * is walked here so that an empty walk can be told apart and a readable copy kept beside the rows.
 * The host objects are fetched one by one and patched into a record that other writers share. The
 * firmware and host paths collect their answers before they write, so a failed exchange leaves the
 * stored data as it was.
 */
#include "ksb/mirror/box_and_host_mirrors.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/mib_store.h"
#include "common/records/mib_status_array.h"
#include "common/records/os_information.h"
#include "common/records/record_bytes.h"
#include "common/records/storage_system.h"
#include "common/regkey.h"
#include "ksb/mirror/record_fields.h"
#include "platform/base/text.h"

namespace {

namespace box = box_record;
// Each entry pairs a place in the record with a column number. The lines do not follow column
// order: column 1 stands after 17, and 28 and 29 stand before 23.
constexpr RecordField kBoxFields[] = {
    U8Column(box::kIndex2, 2),
    U8Column(box::kColumn3, 3),
    TextColumn(box::kText4, box::kText4Size, 4),
    TextColumn(box::kText5, box::kText5Size, 5),
    TextColumn(box::kText6, box::kText6Size, 6),
    U8Column(box::ByteColumnOffset(7), 7),
    U8Column(box::ByteColumnOffset(8), 8),
    U8Column(box::ByteColumnOffset(9), 9),
    U8Column(box::ByteColumnOffset(10), 10),
    U8Column(box::ByteColumnOffset(11), 11),
    U8Column(box::ByteColumnOffset(12), 12),
    U8Column(box::ByteColumnOffset(13), 13),
    U8Column(box::ByteColumnOffset(14), 14),
    U8Column(box::ByteColumnOffset(15), 15),
    U8Column(box::ByteColumnOffset(16), 16),
    TextColumn(box::kText17, box::kText17Size, 17),
    U32Column(box::kIndex1, 1),
    TextColumn(box::kText18, box::kText18Size, 18),
    U8Column(box::kColumn19, 19),
    U8Column(box::kColumn20, 20),
    TextColumn(box::kText21, box::kText21Size, 21),
    U8Column(box::kColumn22, 22),
    U8Column(box::kColumn28, 28),
    U8Column(box::kColumn29, 29),
    TextColumn(box::kText23, box::kText23Size, 23),
    TextColumn(box::kText24, box::kText24Size, 24),
    TextColumn(box::kText25, box::kText25Size, 25),
    TextColumn(box::kText26, box::kText26Size, 26),
    TextColumn(box::kText27, box::kText27Size, 27),
};
// Columns 1 to 29 appear once each. The count catches a dropped or extra line, but not a wrong
// offset or column number.
static_assert(std::size(kBoxFields) == 29);
constexpr TableMirror kBox = {box::kSubKey, box::kPrefix, kTornel<8, 2, 1, 1>, 2, box::kSize, kBoxFields};

namespace fw = firmware_version;
// Offsets do not follow column order either: column 9 sits at offset 12, ahead of the text of
// column 4 at offset 16.
constexpr RecordField kFirmwareFields[] = {
    U32Column(fw::kIndex, 1),
    U32Column(fw::kColumn2, 2),
    U32Column(fw::kColumn3, 3),
    TextColumn(fw::kText4, fw::kText4Size, 4),
    TextColumn(fw::kText5, fw::kText5Size, 5),
    TextColumn(fw::kText6, fw::kText6Size, 6),
    TextColumn(fw::kText7, fw::kText7Size, 7),
    TextColumn(fw::kText8, fw::kText8Size, 8),
    U32Column(fw::kColumn9, 9),
};
// The 1 is the index length, where the box table has 2.
constexpr TableMirror kFirmware = {fw::kSubKey, fw::kPrefix, kTornel<11, 2, 14, 1, 1>,
                                   1,           fw::kSize,   kFirmwareFields};

// The OSInformation fields the processor knows, in the order it is asked.
namespace osi = os_information;
constexpr RecordField kOsInformationFields[] = {
    TextObject(osi::kOsName, osi::kOsNameWidth, kTornel<11, 2, 2, 1>),
    TextObject(osi::kOsVersion, osi::kOsVersionWidth, kTornel<11, 2, 2, 2>),
    TextObject(osi::kOsBuild, osi::kOsBuildWidth, kTornel<11, 2, 2, 3>),
    U8Object(osi::kOsType, kTornel<11, 2, 2, 4>),
    U8Object(osi::kTelnetState, kTornel<11, 2, 2, 5>),
    TextObject(osi::kHostName, osi::kHostNameWidth, kTornel<11, 2, 2, 12>),
    U32Object(osi::kFileSystemCondition, kTornel<11, 2, 4, 2>),
    BytesObject(osi::kHostGuid, osi::kHostGuidWidth, kTornel<11, 2, 10, 3>),
    U32Object(osi::kHttpPort, kTornel<11, 2, 10, 5>),
    BytesObject(osi::kHostGuidText, osi::kHostGuidTextWidth, kTornel<11, 2, 10, 6>),
    BytesObject(osi::kHealthStatus, osi::kHealthStatusWidth, kTornel<11, 2, 10, 7>),
};
// These three are kept out of the field table because their answers do not go into OSInformation:
// the roles become registry text and the array gets a value of its own.
constexpr auto& kServerRoleObject = kTornel<11, 2, 2, 6>;
constexpr auto& kServerRoleDetailObject = kTornel<11, 2, 2, 7>;
constexpr auto& kMibStatusArrayObject = kTornel<11, 2, 10, 1>;
// A role text keeps at most this many characters.
constexpr std::size_t kRoleTextLimit = 255;

// A field of the shared record patched in place: a text takes its characters and a NUL, octets as
// many as arrived (at most the width); the bytes behind keep what the other writers stored.
void PatchField(osi::Record& record, const RecordField& field, const AgentxValue& value) {
  if (field.kind != FieldKind::kText) {
    PutField(record, field, value);
    return;
  }
  // One byte is held back for the NUL, so a field 32 wide takes at most 31 characters. The width
  // must be at least 1, or the subtraction wraps.
  const std::size_t length = std::min(value.text.size(), field.width - 1);
  std::copy_n(value.text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(field.offset));
  record[field.offset + length] = 0;
}

std::u16string StorePath(const WCHAR* key) {
  return std::u16string(kMibStoreKey) + u"\\" + key;
}

// The role text of an answered Get: at most kRoleTextLimit characters in the ANSI code page.
std::u16string RoleText(const std::optional<std::string>& text) {
  // The cut is made on the octets before conversion: of 300, the first 255 are converted. An
  // unanswered Get gives an empty text.
  if (!text) return {};
  return winhost::AnsiToWide(std::string_view(*text).substr(0, kRoleTextLimit));
}

}  // namespace

DWORD MirrorStorageBoxTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kBox);
}

DWORD MirrorOsInformation(AgentxRequester& requester) {
  // Every answer is in hand before the shared record is read, so the writers' lock is never held
  // across an exchange with the processor.
  AgentxValue value;
  DWORD status = 0;
  // Holds copies of the answers, since `value` is reused by each Get. The field pointers stay
  // valid because the table is a constant with static lifetime.
  std::vector<std::pair<const RecordField*, AgentxValue>> answered;
  for (const RecordField& field : kOsInformationFields) {
    status = AgentxGetScalar(requester, field.object.data(), field.object.size(), value);
    if (IsTransportFailure(status)) return status;
    // Status 0 means answered, whatever the type: a noSuchObject is kept too, with integer 0 and
    // empty text, and so overwrites the stored field. Only an unanswered Get leaves its field out
    // of the patch.
    if (status == 0) answered.emplace_back(&field, value);
  }
  std::optional<std::string> roles[2];
  const std::span<const DWORD> role_objects[2] = {kServerRoleObject, kServerRoleDetailObject};
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    status = AgentxGetScalar(requester, role_objects[i].data(), role_objects[i].size(), value);
    if (IsTransportFailure(status)) return status;
    if (status == 0) roles[i] = value.text;
  }
  // This Get comes last on purpose: its status is still needed below, both to decide on the array
  // write and as the return value.
  status = AgentxGetScalar(requester, kMibStatusArrayObject, std::size(kMibStatusArrayObject), value);
  if (IsTransportFailure(status)) return status;

  osi::PatchOsInformation([&](osi::Record& record) {
    for (const auto& [field, answer] : answered)
      PatchField(record, *field, answer);
  });

  RegKey role_key(HKEY_LOCAL_MACHINE, kServerRoleKey);
  // Unlike the OSInformation fields, a role that was not answered does not keep its old text; it
  // is replaced by an empty one.
  role_key.SetValue(kServerRoleValue, RoleText(roles[0]), REG_SZ);
  role_key.SetValue(kServerRoleDetailValue, RoleText(roles[1]), REG_SZ);
  // Forced on every refresh: the host agent then keeps publishing the GUID it stored.
  role_key.SetValue(kUseSmbiosGuidValue, DWORD{0});

  if (status == 0) {
    // The stored value has the full array size whatever arrived: a shorter answer is padded with
    // zeros and a longer one is cut.
    std::array<BYTE, mib_status_array::kSize> array{};
    std::copy_n(value.bytes.begin(), std::min(value.bytes.size(), array.size()), array.begin());
    RegKey component(HKEY_LOCAL_MACHINE, StorePath(mib_status_array::kSubKey));
    component.DeleteValue(mib_status_array::kValueName);
    component.SetValue(mib_status_array::kValueName, array.data(), static_cast<DWORD>(array.size()));
  }
  // Reports the array's Get alone. If that one went unanswered the result is kAgentxUnanswered
  // although the fields and roles were written; an unanswered field earlier on does not show here.
  return status;
}

DWORD MirrorFirmwareVersionTable(AgentxRequester& requester) {
  AgentxWalkList list;
  const DWORD status = AgentxWalkTable(requester, kFirmware.entry.data(), kFirmware.entry.size(), list,
                                       kFirmware.index_length);
  // A failed walk may leave a partial list. Writing from it would make rows that were not reached
  // look vanished, so nothing is touched.
  if (status != 0) return status;
  const WalkRows rows(kFirmware.entry.data(), kFirmware.entry.size(), list);
  // A processor that lists no firmware leaves the last known versions.
  if (rows.Rows() == 0) return status;

  const std::u16string ascii_path = StorePath(fw::kAsciiSubKey);
  // Names of the rows written in this pass; a sub-key of the readable copies that is not among
  // them is stale.
  std::set<std::u16string> copies;
  WriteTableRows(kFirmware, rows, [&](const std::u16string& name, std::span<const BYTE> record) {
    RegKey copy(HKEY_LOCAL_MACHINE, ascii_path + u"\\" + name);
    for (const auto& [value_name, offset, width] : {std::tuple{u"description", fw::kText4, fw::kText4Size},
                                                    std::tuple{u"FirmwareRev", fw::kText5, fw::kText5Size},
                                                    std::tuple{u"key", fw::kText8, fw::kText8Size}}) {
      // The text is taken from the finished record, not from the answer, so the copy is bounded by
      // the field width just as the record is, for example 32 bytes for "FirmwareRev".
      copy.SetValue(value_name, winhost::AnsiToWide(records::GetText(record.data() + offset, width)), REG_SZ);
    }
    copies.insert(name);
  });

  // Names are gathered first and deleted after the enumeration has closed, because removing
  // sub-keys while they are enumerated by position can make it skip some.
  std::vector<std::u16string> vanished;
  {
    RegKeyEnum children(HKEY_LOCAL_MACHINE, ascii_path);
    std::u16string child;
    while (children.GetNext(child))
      if (copies.count(child) == 0) vanished.push_back(child);
  }
  for (const std::u16string& child : vanished)
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, ascii_path + u"\\" + child);
  return status;
}

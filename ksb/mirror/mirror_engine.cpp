/*
 * Copies values from the agent into binary records and stores these in the registry under
 * kMibStoreKey. A scalar mirror requests one object per field, while a table mirror collects the
 * complete walk before it changes the key. Both paths place their values through PutField and
 * store the record through WriteBinary. WriteGroupHeader works apart from them and writes a
 * group's condition and revision values. Transport failures end a run early, whereas other request
 * errors mostly skip just the value concerned.
 */
#include "ksb/mirror/mirror_engine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "agentx/byte_layout.h"
#include "agentx/varbind.h"
#include "common/mib_store.h"
#include "common/records/mib_stats_record.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "tornel_config.h"

namespace {

std::u16string StorePath(const WCHAR* key) {
  return std::u16string(kMibStoreKey) + u"\\" + key;
}

// The condition, major and minor revision of group g: tornel.g.1.{3,1,2}.
std::array<DWORD, 6> GroupObject(BYTE arc, DWORD item) {
  // The last 0 is the instance number of a scalar. WriteGroupHeader passes size() - 1, so
  // AgentxGetScalar receives the five numbers before it.
  return {1, TORNEL_ENTERPRISE, arc, 1, item, 0};
}

// Writes `record` as the REG_BINARY `name` unless the key holds exactly that already: a refresh that
// finds nothing changed commits nothing, and readers never see the value rewritten.
void WriteBinary(RegKey& key, std::u16string_view name, std::span<const BYTE> record) {
  DWORD type = 0;
  DWORD size = 0;
  if (key.GetValueInfo(name, type, size) && type == REG_BINARY && size == record.size()) {
    std::vector<BYTE> stored(record.size());
    // The size is compared again after the read, because another writer may change the value
    // between the two calls.
    if (key.GetValue(name, stored.data(), size) && size == record.size() &&
        std::equal(stored.begin(), stored.end(), record.begin()))
      return;
  }
  key.SetValue(name, record.data(), static_cast<DWORD>(record.size()));
}

}  // namespace

// The number is the group's arc, used both in the OID and as one byte of the header, so it must
// stay below 256. The flag is delete_first: for groups 6, 8 and 9 the old header is overwritten in
// place instead of being deleted first.
const GroupHeader kGroupHeaders[kGroupHeaderCount] = {
    {1, u"TornelServer\\Std_Equip", true},
    {2, u"TornelServer\\System", true},
    {3, u"TornelStorage\\DriveArray", true},
    {5, u"TornelStorage\\SCSI", true},
    {6, u"TornelServer\\Health", false},
    {8, u"TornelStorage\\StorageSystem", false},
    {9, u"TornelServer\\RemoteSeerwell", false},
    {11, u"TornelHost\\Host", true},
    {14, u"TornelStorage\\Ide", true},
    {16, u"TornelStorage\\Fca", true},
    {18, u"KPZNIC\\Interface", true},
    {19, u"TornelHost\\OsPerf", true},
    {169, u"TornelStorage\\iSCSI", true},
};

DWORD ConvertInteger(IntegerConversion conversion, DWORD value) {
  switch (conversion) {
    case IntegerConversion::kNone:
      return value;
    case IntegerConversion::kZeroAsAllOnes:
      return value == 0 ? 0xFFFFFFFF : value;
    case IntegerConversion::kZeroAs255:
      return value == 0 ? 255 : value;
    case IntegerConversion::kProcessorState:
      // Maps 2 to 0 and 1 to 255; any other value, 0 included, becomes 3.
      return value == 2 ? 0 : value == 1 ? 255 : 3;
  }
  return value;
}

// Writes one value into its field and touches no byte outside it. The kBytes and kAtLeastBytes
// kinds can leave part or all of the field as it was, so a caller that wants zeros there must
// clear the record first.
void PutField(std::span<BYTE> record, const RecordField& field, const AgentxValue& value) {
  // The offset is tested first so that the subtraction cannot wrap: offset 104 in a record of 100
  // would otherwise leave a huge remainder. Width 0 is refused because the text case computes
  // width - 1.
  if (field.offset > record.size() || field.width > record.size() - field.offset || field.width == 0) return;
  BYTE* at = record.data() + field.offset;
  switch (field.kind) {
    case FieldKind::kInteger: {
      std::array<BYTE, 4> bytes{};
      const auto integer = static_cast<DWORD>(value.integer);
      // The conversion applies to integer types only; a value of another type goes in unconverted.
      AxPutU32(bytes.data(),
               IsAgentxIntegerType(value.type) ? ConvertInteger(field.conversion, integer) : integer);
      std::memcpy(at, bytes.data(), std::min<std::size_t>(field.width, 4));
      break;
    }
    case FieldKind::kText: {
      // A field of 8 bytes takes at most 7 characters. The rest is zeroed, so a shorter text
      // leaves nothing of a longer one before it.
      const std::size_t length = std::min(value.text.size(), field.width - 1);
      std::memcpy(at, value.text.data(), length);
      std::memset(at + length, 0, field.width - length);
      break;
    }
    case FieldKind::kBytes:
      // No octets may come as a vector without storage: nothing to copy then.
      std::copy_n(value.bytes.begin(), std::min(value.bytes.size(), field.width), at);
      break;
    case FieldKind::kAtLeastBytes:
      // All or nothing: with width 6, four octets change nothing and seven store the first six.
      if (value.bytes.size() >= field.width) std::copy_n(value.bytes.begin(), field.width, at);
      break;
    case FieldKind::kCountedBytes: {
      // The count alone needs four bytes, and width - 4 below would wrap for a smaller field.
      if (field.width < 4) return;
      const std::size_t count = std::min(value.bytes.size(), field.width - 4);
      AxPutU32(at, static_cast<DWORD>(count));
      std::copy_n(value.bytes.begin(), count, at + 4);
      // With width 132 and ten octets, the count is 10, the octets fill bytes 4 to 13 and zeros
      // fill 14 to 131.
      std::fill(at + 4 + count, at + field.width, BYTE{0});
      break;
    }
  }
}

std::u16string RowValueName(const char* prefix, std::size_t row) {
  char name[256];
  // The row is written in uppercase hexadecimal with at least three digits: row 10 ends in 00A and
  // row 4096 in 1000.
  std::snprintf(name, sizeof(name), "%s%.3zX", prefix, row);
  return winhost::AnsiToWide(name);
}

// The status returned after the loop is that of the last field requested, and kOnSuccess decides
// by it as well. A mirror without fields ends with status 0.
DWORD RunScalarMirror(AgentxRequester& requester, const ScalarMirror& mirror) {
  std::vector<BYTE> record(mirror.record_size, 0);
  RegKey key(HKEY_LOCAL_MACHINE, StorePath(mirror.key));
  if (mirror.write == ScalarWrite::kReadModifyWrite) {
    // A stored binary value of any length starts the record, up to the record's size; the rest stays
    // zero. A value of another type is no record: the mirror starts from zeros.
    DWORD type = 0;
    DWORD size = 0;
    if (key.GetValueInfo(mirror.value, type, size) && type == REG_BINARY && size != 0) {
      std::vector<BYTE> stored(size);
      if (key.GetValue(mirror.value, stored.data(), size))
        std::copy_n(stored.begin(), std::min<std::size_t>(size, record.size()), record.begin());
    }
  }
  AgentxValue value;
  DWORD status = 0;
  for (const RecordField& field : mirror.fields) {
    status = AgentxGetScalar(requester, field.object.data(), field.object.size(), value);
    // The processor is gone: a record of zeros would be served as data, so nothing is written.
    if (IsTransportFailure(status)) return status;
    // On any other error the field keeps what the record already holds: zero, or the stored bytes
    // with kReadModifyWrite.
    if (status == 0) PutField(record, field, value);
  }
  if (mirror.write == ScalarWrite::kOnSuccess && status != 0) return status;
  // With the old value gone, WriteBinary finds nothing to compare and writes even an unchanged
  // record. The deletion waits until the requests are done, so a transport failure leaves the old
  // value in place.
  if (mirror.write == ScalarWrite::kDeleteFirst) key.DeleteValue(mirror.value);
  WriteBinary(key, mirror.value, record);
  return status;
}

// A transport failure ends the run, since the following mirrors use the same requester. Other
// errors do not stop it, and the result is the status of the last mirror run.
DWORD RunScalarMirrors(AgentxRequester& requester, std::span<const ScalarMirror> mirrors) {
  DWORD status = 0;
  for (const ScalarMirror& mirror : mirrors) {
    status = RunScalarMirror(requester, mirror);
    if (IsTransportFailure(status)) break;
  }
  return status;
}

DWORD RunTableMirror(AgentxRequester& requester, const TableMirror& mirror) {
  AgentxWalkList list;
  const DWORD status =
      AgentxWalkTable(requester, mirror.entry.data(), mirror.entry.size(), list, mirror.index_length);
  // Nothing has been written yet, so a walk that breaks off halfway cannot leave a mixture of old
  // and new rows.
  if (status != 0) return status;
  const WalkRows rows(mirror.entry.data(), mirror.entry.size(), list);
  WriteTableRows(mirror, rows);
  return status;
}

// The rows must be the complete table: values not named after one of them are deleted, and so are
// the subkeys. Nothing else can therefore be kept under mirror.key.
void WriteTableRows(const TableMirror& mirror, const WalkRows& rows, const RowWritten& row_written) {
  // Rows are written in place, then what this refresh did not write goes: readers never see the
  // table empty in between.
  RegKey key;
  key.Create(HKEY_LOCAL_MACHINE, StorePath(mirror.key), REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED);
  std::set<std::u16string> written;
  std::vector<BYTE> record(mirror.record_size);
  for (std::size_t row = 0; row < rows.Rows(); ++row) {
    // The buffer is shared by the rows; without clearing it, a cell missing in row 1 would show
    // the value of row 0.
    std::fill(record.begin(), record.end(), BYTE{0});
    for (const RecordField& field : mirror.fields) {
      const AgentxValue* cell = rows.Cell(field.column, row);
      if (cell == nullptr) continue;
      // The walk's values already carry only what fits their type (an integer of an integer type,
      // text of an OCTET STRING, bytes of an OCTET STRING or IpAddress): they go in as they are.
      PutField(record, field, *cell);
    }
    const std::u16string name = RowValueName(mirror.prefix, row);
    WriteBinary(key, name, record);
    // The optional callback runs for each row, also when WriteBinary found the stored record
    // unchanged.
    if (row_written) row_written(name, record);
    written.insert(name);
  }

  // Stale names are gathered first and deleted later, because deleting during an enumeration by
  // index would move the following values and skip some.
  std::vector<std::u16string> stale;
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    // RegEnumValueW takes the capacity here and returns the name's length, so it must be set anew
    // on each pass.
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string value_name(name, length);
    if (written.count(value_name) == 0) stale.push_back(std::move(value_name));
  }
  for (const std::u16string& name : stale)
    key.DeleteValue(name);
  std::vector<std::u16string> sub_keys;
  {
    // The inner block closes the enumeration before the first subkey is deleted.
    RegKeyEnum children(HKEY_LOCAL_MACHINE, StorePath(mirror.key));
    std::u16string child;
    while (children.GetNext(child))
      sub_keys.push_back(child);
  }
  for (const std::u16string& child : sub_keys)
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, StorePath(mirror.key) + u"\\" + child);
}

// Requests the condition, writes the header value, then requests the two revisions. The result is
// the status of the last request made.
DWORD WriteGroupHeader(AgentxRequester& requester, const GroupHeader& header, DWORD poll_interval) {
  AgentxValue value;
  const auto condition = GroupObject(header.arc, 3);
  DWORD status = AgentxGetScalar(requester, condition.data(), condition.size() - 1, value);

  std::array<BYTE, mib_stats_record::kSize> stats{};
  stats[mib_stats_record::kGroupArcOffset] = header.arc;
  // A failed request gives condition 0, and the header is still written with the group and the
  // poll interval, even when the transport is down.
  stats[mib_stats_record::kConditionOffset] = status == 0 ? static_cast<BYTE>(value.integer & 0xFF) : 0;
  AxPutU32(stats.data() + mib_stats_record::kNumberOffset, poll_interval);
  RegKey key(HKEY_LOCAL_MACHINE, StorePath(header.key));
  if (header.delete_first) key.DeleteValue(kMibStatsValue);
  key.SetValue(kMibStatsValue, stats.data(), static_cast<DWORD>(stats.size()));
  if (IsTransportFailure(status)) return status;

  for (const auto& [item, name] :
       {std::pair{DWORD{1}, kRevMajorValue}, std::pair{DWORD{2}, kRevMinorValue}}) {
    const auto object = GroupObject(header.arc, item);
    status = AgentxGetScalar(requester, object.data(), object.size() - 1, value);
    if (IsTransportFailure(status)) return status;
    // A revision the agent does not deliver keeps its stored value, and the loop goes on to the
    // next one.
    if (status != 0) continue;
    // Rewritten only when it changed, as the records are.
    const DWORD revision = value.type == kAxInteger ? static_cast<DWORD>(value.integer) : DWORD{0};
    DWORD stored = 0;
    if (!key.GetValue(name, stored) || stored != revision) key.SetValue(name, revision);
  }
  return status;
}

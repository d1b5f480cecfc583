// For tests: every record the bridge service mirrors from the processor's standard-equipment, system,
// drive-array, health, storage-box, remote-management-board and host objects, as its readers see it through
// common/records (one table {object or column, field, conversion}), and the comparison of what the registry
// holds with what a MIB says those records must hold.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/testing/scripted_bridge.h"

namespace ksb_testing {

enum class Part : BYTE { kStdEquipment, kSystem, kDriveArray, kHealth, kBoxAndHost, kRemoteBoard };

struct FieldView {
  std::vector<DWORD> source;  // a table column {c}, or a scalar object's arcs below tornel
  std::size_t offset;
  std::size_t width;
  FieldKind kind;
  IntegerConversion conversion = IntegerConversion::kNone;
};

struct RecordView {
  Part part;
  std::string name;
  std::u16string key;         // below the MIB store root
  std::u16string value_name;  // a scalar record's value; empty for a table
  std::string prefix;         // a table's row prefix
  std::vector<DWORD> entry;   // a table's entry below tornel
  std::size_t index_length = 0;
  DWORD columns = 0;  // the processor's columns of the table
  std::size_t size;
  std::vector<FieldView> fields;
  // One writer's share of a record several mirrors write ("LastCriticalErr"): the view answers for
  // its own fields and for the bytes that none of the sharing views writes.
  bool shares_record = false;

  bool IsTable() const { return !entry.empty(); }
};

// The group mirrors that write the records of `part`, in refresh order.
using GroupMirror = DWORD (*)(AgentxRequester&);
std::vector<GroupMirror> PartMirrors(Part part);

const std::vector<RecordView>& MirroredRecords();
// The record named `name` ("Cpu", "OSInformation", ...).
const RecordView& MirroredRecord(const std::string& name);

// tornel.arcs below 1.3.6.1.4.
Oid Tornel(const std::vector<DWORD>& arcs);

// The record `view` must hold for a table row with index `index`, or for a scalar, from `mib`.
Bytes ExpectedRecord(const RecordView& view, const std::map<Oid, Cell>& mib, const Oid& index = {});
// The text of the OCTET STRING `name` of `mib` (empty when there is none).
std::string MibText(const std::map<Oid, Cell>& mib, const Oid& name);
// The octets of the OCTET STRING or IpAddress `name` of `mib` (empty when there is none).
Bytes MibOctets(const std::map<Oid, Cell>& mib, const Oid& name);
// A table's row indexes in the processor's order.
std::vector<Oid> TableIndexes(const RecordView& view, const std::map<Oid, Cell>& mib);

// What the registry holds differently from what `mib` says for the records of `part` (every part
// when none): each record, the table keys' rows and nothing more, and for the host part the server
// role values and the firmware rows' readable copies, for the board part "Ipv6Gateway". Empty when
// they agree.
std::string MirrorDifferences(const std::map<Oid, Cell>& mib, std::optional<Part> part = std::nullopt);

// For a refresh cut short between two MIBs: the records (and the host part's values) that agree with
// neither MIB, and in the counts how many agree with each. Empty when every one holds a whole state.
std::string MirrorDifferencesFromBoth(const std::map<Oid, Cell>& first, const std::map<Oid, Cell>& second,
                                      std::size_t* from_first, std::size_t* from_second);

// A MIB text with a distinct value for every object and column of the records of `part`: integers
// 0x11223300 + 128 x row + column (scalars: + 128 x field position), texts longer than every width
// and octets longer than theirs (a NUL among them). Tables get two rows.
std::string MarkerMib(Part part);

// The values of a key below the MIB store root: name -> data, with the type in `types` when given.
std::map<std::u16string, Bytes> StoreValues(const std::u16string& key,
                                            std::map<std::u16string, DWORD>* types = nullptr);

}  // namespace ksb_testing

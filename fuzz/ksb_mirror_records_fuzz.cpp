// Fuzzes the bridge service's group mirrors (standard equipment, system, drive arrays, health,
// storage boxes, the remote-management board and the host) with a processor whose MIB comes from the
// input: cells under every mirrored table (any column, an index of 0 to 3 sub-identifiers, any type,
// values of any length, gaps anywhere) and answers of any type and length to every scalar object; now
// and then an answer that is no Response at all; and a stored "LastCriticalErr" of any form.
//
// Input: byte 0 the form of the stored "LastCriticalErr" (none, a REG_BINARY of its size, of another
// size, a REG_SZ), byte 1 the number of cells; per cell one byte picking the table or object, one byte
// the column, one byte the index length (0-3) and that many index bytes, one byte the type, two bytes
// the value's length and that many bytes (cut at the input's end). The stored record's bytes come next
// (its size, or the first byte's count), then the remaining bytes make some answers garbage: a request
// whose start OID's sum picks a byte of 0xFF gets the bytes from there on instead.
//
// Beyond "no crash": every value written under a mirrored key is one whole record of its size, every
// text field holds its NUL inside the field, a counted field never counts more than its room and holds
// zeros behind its octets, a converted column of a row the walk brought no cell for is zero, and each
// writer of "LastCriticalErr" leaves every byte outside its own fields as stored (as far as a stored
// binary value reaches, zero beyond it and when the stored value was of another type).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentx/byte_layout.h"
#include "common/mib_store.h"
#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "ksb/mirror/health_scalar_mirrors.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "ksb/mirror/walk_rows.h"
#include "platform/base/text.h"

namespace {

using namespace ksb_testing;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

[[maybe_unused]] const bool kHostReady = [] {
  const std::string root =
      std::filesystem::temp_directory_path() / ("ksb_mirror_records_fuzz_" + std::to_string(getpid()));
  setenv("WINHOST_ROOT", root.c_str(), 1);
  return true;
}();

constexpr WORD kTypes[] = {2, 4, 64, 65, 66, 67, 6, 5, 128, 129, 130, 70};

// Where a cell goes: a table's entry (then column and index follow) or a scalar object's instance.
std::vector<Oid> Anchors() {
  std::vector<Oid> anchors;
  for (const RecordView& view : MirroredRecords()) {
    if (view.IsTable()) {
      anchors.push_back(Tornel(view.entry));
    } else {
      for (const FieldView& field : view.fields)
        anchors.push_back(Tornel(field.source));
    }
  }
  for (std::vector<DWORD> arcs :
       {std::vector<DWORD>{11, 2, 2, 6}, std::vector<DWORD>{11, 2, 2, 7}, std::vector<DWORD>{9, 2, 5, 3, 1}})
    anchors.push_back(Tornel(arcs));
  return anchors;
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  Bytes Take(std::size_t n) {
    n = std::min(n, size - at);
    Bytes bytes(data + at, data + at + n);
    at += n;
    return bytes;
  }
};

Bytes Encoded(WORD type, const Bytes& value) {
  Bytes out;
  if (type == 2 || type == 65 || type == 66 || type == 67) {
    out.resize(4);
    for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
      out[i] = value[i];
  } else if (type == 4 || type == 64) {
    out.resize(4);
    AxPutU32(out.data(), static_cast<DWORD>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  } else if (type == 70) {
    out = value;
    out.resize(8, 0);
  }
  return out;
}

namespace lce = last_critical_err;

// The stored "LastCriticalErr" when it is a REG_BINARY (of any size), or nothing.
std::optional<Bytes> StoredCriticalErr() {
  std::map<std::u16string, DWORD> types;
  auto values = StoreValues(lce::kSubKey, &types);
  const auto found = values.find(lce::kValueName);
  if (found == values.end() || types[lce::kValueName] != REG_BINARY) return std::nullopt;
  return found->second;
}

// The fields of "LastCriticalErr" that `mirror` owns, or none when it is not one of its writers.
const RecordView* CriticalErrShare(GroupMirror mirror) {
  if (mirror == MirrorMemoryCriticalErr) return &MirroredRecord("LastCriticalErr (memory)");
  if (mirror == MirrorNvdimmCriticalErr) return &MirroredRecord("LastCriticalErr (NVDIMM)");
  if (mirror == MirrorHealthFailures) return &MirroredRecord("LastCriticalErr (failures)");
  return nullptr;
}

// Runs a writer of "LastCriticalErr" and checks that it changed nothing but its own fields.
void RunCriticalErrWriter(GroupMirror mirror, const RecordView& share, AgentxRequester& bridge) {
  std::map<std::u16string, DWORD> types;
  const auto before_values = StoreValues(lce::kSubKey, &types);
  const auto before_found = before_values.find(lce::kValueName);
  // The record a writer starts from: the stored binary bytes up to its size, zeros for the rest.
  Bytes start = StoredCriticalErr().value_or(Bytes{});
  start.resize(lce::kSize, 0);
  mirror(bridge);
  const auto after_values = StoreValues(lce::kSubKey);
  const auto after_found = after_values.find(lce::kValueName);
  std::optional<Bytes> after = StoredCriticalErr();
  if (after && after->size() != lce::kSize) after.reset();
  if (!after) {
    // Not written: whatever was stored stays.
    Check(before_found == before_values.end()
              ? after_found == after_values.end()
              : after_found != after_values.end() && after_found->second == before_found->second);
    return;
  }
  std::vector<bool> own(lce::kSize, false);
  for (const FieldView& field : share.fields)
    std::fill_n(own.begin() + static_cast<std::ptrdiff_t>(field.offset), field.width, true);
  for (std::size_t i = 0; i < lce::kSize; ++i)
    if (!own[i]) Check((*after)[i] == start[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Oid> anchors = Anchors();
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey);
  Reader in{data, size};
  ScriptedBridge bridge;
  const std::uint8_t stored_form = in.Byte();
  const std::size_t cells = in.Byte();
  for (std::size_t i = 0; i < cells && in.at < size; ++i) {
    Oid name = anchors[in.Byte() % anchors.size()];
    const std::uint8_t column = in.Byte();
    const std::size_t index_length = in.Byte() % 4;
    const Bytes index = in.Take(index_length);
    name.push_back(column % 90);
    name.insert(name.end(), index.begin(), index.end());
    const WORD type = kTypes[in.Byte() % std::size(kTypes)];
    const std::size_t length = in.Byte() | (in.Byte() << 8);
    const Bytes value = in.Take(std::min<std::size_t>(length, 1100));
    bridge.mib[name] = Cell{type, 0, {}, Encoded(type, value)};
  }
  // A stored "LastCriticalErr": none, of the record's size, of another size, or of another type.
  if (stored_form % 4 != 0) {
    const std::size_t length = stored_form % 4 == 1 ? lce::kSize : stored_form;
    Bytes stored = in.Take(length);
    stored.resize(length, 0x5A);
    RegKey key(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + lce::kSubKey);
    key.SetValue(lce::kValueName, stored_form % 4 == 3 ? REG_SZ : REG_BINARY, stored.data(),
                 static_cast<DWORD>(stored.size()));
  }
  // The rest: garbage instead of the answer where a byte is 0xFF.
  const Bytes garbage = in.Take(size);
  bridge.override_answer = [&](const Oid& start, std::size_t) -> std::optional<Bytes> {
    if (garbage.empty()) return std::nullopt;
    std::size_t pick = 0;
    for (DWORD id : start)
      pick += id;
    pick %= garbage.size();
    if (garbage[pick] != 0xFF) return std::nullopt;
    return Bytes(garbage.begin() + static_cast<std::ptrdiff_t>(pick), garbage.end());
  };
  for (Part part : {Part::kStdEquipment, Part::kSystem, Part::kDriveArray, Part::kHealth, Part::kBoxAndHost,
                    Part::kRemoteBoard}) {
    for (GroupMirror mirror : PartMirrors(part)) {
      if (const RecordView* share = CriticalErrShare(mirror)) {
        RunCriticalErrWriter(mirror, *share, bridge);
      } else {
        mirror(bridge);
      }
    }
  }

  for (const RecordView& view : MirroredRecords()) {
    const auto values = StoreValues(view.key);
    std::optional<WalkRows> rows;
    AgentxWalkList list;
    if (view.IsTable()) {
      // The same walk again (the processor answers alike): the rows the mirror wrote.
      const Oid entry = Tornel(view.entry);
      bridge.requests.clear();
      if (AgentxWalkTable(bridge, entry.data(), entry.size(), list, view.index_length) == 0)
        rows.emplace(entry.data(), entry.size(), list);
    }
    for (const auto& [name, record] : values) {
      if (!view.IsTable() && name != view.value_name) continue;
      // A row's number: the hexadecimal digits after the prefix.
      const std::size_t row =
          view.IsTable() ? std::stoul(winhost::WideToUtf8(name.substr(view.prefix.size())), nullptr, 16) : 0;
      Check(record.size() == view.size);
      for (const FieldView& field : view.fields) {
        if (field.kind == FieldKind::kText) {
          bool ended = false;
          for (std::size_t i = 0; i < field.width && !ended; ++i)
            ended = record[field.offset + i] == 0;
          Check(ended);
        }
        if (field.kind == FieldKind::kCountedBytes) {
          const DWORD count = records::GetU32(&record[field.offset]);
          Check(count <= field.width - 4);
          for (std::size_t i = 4 + count; i < field.width && count <= field.width - 4; ++i)
            Check(record[field.offset + i] == 0);
        }
        if (rows && field.conversion != IntegerConversion::kNone && row < rows->Rows() &&
            rows->Cell(field.source.at(0), row) == nullptr) {
          for (std::size_t i = 0; i < field.width; ++i)
            Check(record[field.offset + i] == 0);
        }
      }
    }
  }
  return 0;
}

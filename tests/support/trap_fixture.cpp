/*
 * Builds trap records for tests and keeps them in the registry's trap store. Record() encodes a
 * list of varbinds as AgentX bindings in a TRAP, has BuildTrapRecord() turn that into record
 * bytes, and patches the result last. LayoutRecord() feeds it varbinds parsed from a short text,
 * with values derived from their position, and StoreLayoutRows() passes a whole table of such rows
 * on to Store(). StoredRecords() reads the store back. Fixtures that can't be built or stored
 * throw instead of returning a code.
 */
#include "tests/support/trap_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "agentx/agentx.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tornel_config.h"

namespace trap_fixture {
namespace {

// Puts the enterprise prefix before the given arcs, so {11, 2} becomes
// 1.3.6.1.4.1.TORNEL_ENTERPRISE.11.2.
std::vector<DWORD> UnderTornel(std::initializer_list<DWORD> arcs) {
  std::vector<DWORD> all{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  all.insert(all.end(), arcs);
  return all;
}

// Appends one binding (type, reserved, full-form name, value) to the trap.
void Append(TRAP& trap, WORD type, const std::vector<DWORD>& name_arcs, BYTE name_prefix,
            const VarBind* value, const std::vector<DWORD>* oid_value = nullptr) {
  // Room for the largest form of this binding; the size used is measured afterwards from p. The
  // vector starts as zeros, which also supplies the padding after a text.
  std::vector<BYTE> binding(kAxVarBindHeaderSize + kAxOidHeaderSize + 4 * name_arcs.size() + 4 +
                            (value != nullptr ? AxPad4(value->text.size()) : 0) +
                            (oid_value != nullptr ? kAxOidHeaderSize + 4 * oid_value->size() : 0));
  AxPutU16(binding.data(), type);
  BYTE* p = AxMakeOid(binding.data() + kAxVarBindName, name_prefix, 0, name_arcs);
  // An object identifier comes through oid_value, and only then may value be null. Strings and
  // addresses carry a length, and every other type is written as one four-byte number.
  if (oid_value != nullptr) {
    p = AxMakeOid(p, 0, 0, *oid_value);
  } else if (type == kAxOctetString || type == kAxIpAddress) {
    // The length written is the real one, while p moves by the padded one: "abcde" writes 5,
    // copies five bytes and advances 4 + 8.
    AxPutU32(p, static_cast<DWORD>(value->text.size()));
    std::memcpy(p + 4, value->text.data(), value->text.size());
    p += 4 + AxPad4(value->text.size());
  } else {
    AxPutU32(p, value->number);
    p += 4;
  }
  const std::size_t size = static_cast<std::size_t>(p - binding.data());
  // Checked before the copy, so a binding that doesn't fit leaves the trap as it was. Bytes used
  // and binding count must advance together.
  if (trap.used + size > kTrapBindingRoom) throw std::length_error("trap fixture: bindings do not fit");
  std::memcpy(trap.bindings + trap.used, binding.data(), size);
  trap.used += static_cast<DWORD>(size);
  ++trap.count;
}

}  // namespace

// The name is the standard sysName, with the scalar's instance 0 kept apart as the index.
VarBind SysName(const std::string& text) {
  return VarBind{kAxOctetString, {1, 3, 6, 1, 2, 1, 1, 5}, {0}, 0, text};
}

VarBind TrapHost(DWORD value) {
  return VarBind{kAxInteger, UnderTornel({11, 2, 11, 1}), {0}, value, {}};
}

// Column and index stay separate until Record() joins them: arcs {3, 2} with index {1, 4} end the
// name in 3.2.1.4.
VarBind TornelInteger(std::initializer_list<DWORD> arcs, std::vector<DWORD> index, DWORD value) {
  return VarBind{kAxInteger, UnderTornel(arcs), std::move(index), value, {}};
}

VarBind TornelText(std::initializer_list<DWORD> arcs, std::vector<DWORD> index, const std::string& text) {
  return VarBind{kAxOctetString, UnderTornel(arcs), std::move(index), 0, text};
}

// A patch of four bytes, lowest first: 0x01020304 is written as 04 03 02 01.
Patch Word(std::size_t offset, DWORD value) {
  return Patch{offset,
               {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                static_cast<BYTE>(value >> 24)}};
}

std::vector<BYTE> Record(DWORD trap_number, const std::vector<VarBind>& varbinds,
                         const std::vector<Patch>& patches, DWORD up_time) {
  TRAP trap;
  // snmpTrapOID.0 (prefix form) = tornel.0.N (full form), as the service raises it.
  const std::vector<DWORD> trap_oid = UnderTornel({0, trap_number});
  // Prefix 6 stands for 1.3.6.1.6, so the name in full is 1.3.6.1.6.3.1.1.4.1.0.
  Append(trap, kAxObjectIdentifier, {3, 1, 1, 4, 1, 0}, 6, nullptr, &trap_oid);
  for (const VarBind& varbind : varbinds) {
    std::vector<DWORD> name = varbind.arcs;
    name.insert(name.end(), varbind.index.begin(), varbind.index.end());
    Append(trap, varbind.type, name, 0, &varbind);
  }
  TrapRecordBytes record;
  const TrapRecordResult result = BuildTrapRecord(trap, up_time, record);
  if (result != TrapRecordResult::kBuilt) throw std::runtime_error("trap fixture: the record was not built");
  std::vector<BYTE> bytes(record.begin(), record.end());
  // Patches change finished bytes in the order given, so a later one wins where two overlap, and
  // no other field is adjusted to match.
  for (const Patch& patch : patches) {
    // A patch may reach past the end: four bytes at offset 110 of a 100-byte record grow it to
    // 114, with zeros in 100 to 109.
    if (patch.offset + patch.bytes.size() > bytes.size()) bytes.resize(patch.offset + patch.bytes.size());
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  }
  return bytes;
}

std::u16string Store(const std::vector<BYTE>& bytes) {
  // Shared by all calls in the process, so each try gets a new name. The loop below also skips
  // names already in the store.
  static std::atomic<unsigned> counter{0};
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("trap fixture: the trap store does not open");
  std::u16string name;
  DWORD type = 0;
  do {
    name = winhost::Utf8ToWide("2026/12/17_04:00:00.0000_" + std::to_string(++counter));
  } while (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS);
  const LSTATUS status =
      RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  // Closed before the status is checked, so the throw doesn't leak the key.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw std::runtime_error("trap fixture: the record was not stored");
  return name;
}

std::vector<StoredRecord> StoredRecords() {
  std::vector<StoredRecord> records;
  HKEY key = nullptr;
  // A store that doesn't open counts as empty here, whereas Store() creates the key when it is
  // absent.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return records;
  for (DWORD index = 0;; ++index) {
    WCHAR name[1024];
    // Reset on every pass, because the call replaces the buffer's room with the length of the name
    // found.
    DWORD name_length = 1024;
    DWORD size = 0;
    // Asks for name and data size only; the bytes are then read by name into a vector of that
    // size.
    if (RegEnumValueW(key, index, name, &name_length, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
      break;
    StoredRecord record{std::u16string(name, name_length), std::vector<BYTE>(size)};
    DWORD type = 0;
    RegQueryValueExW(key, record.name.c_str(), nullptr, &type, record.bytes.data(), &size);
    records.push_back(std::move(record));
  }
  RegCloseKey(key);
  return records;
}

std::vector<VarBind> TornelVarBinds(const std::string& text) {
  std::vector<VarBind> varbinds;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // Needs a kind, a colon and at least one more character, so "i:" alone is refused. An arc that
    // doesn't start as a number makes stoul() throw.
    if (word.size() < 3 || word[1] != ':' || (word[0] != 'i' && word[0] != 's'))
      throw std::invalid_argument("trap fixture: a varbind is written i:<arcs> or s:<arcs>: " + word);
    // Counts from 2, as LayoutRecord() puts the system name and trap host at 0 and 1.
    const std::size_t position = 2 + varbinds.size();
    VarBind varbind;
    varbind.type = word[0] == 'i' ? kAxInteger : kAxOctetString;
    // The index stays empty, so the text has to spell out the instance too: "i:11.2.0" names
    // instance 0.
    varbind.arcs = UnderTornel({});
    std::istringstream arcs(word.substr(2));
    std::string arc;
    while (std::getline(arcs, arc, '.'))
      varbind.arcs.push_back(static_cast<DWORD>(std::stoul(arc)));
    varbind.number = LayoutNumber(position);
    if (varbind.type == kAxOctetString) varbind.text = LayoutText(position);
    varbinds.push_back(std::move(varbind));
  }
  return varbinds;
}

DWORD LayoutNumber(std::size_t position) {
  return static_cast<DWORD>(100 + position);
}

// The length runs from 1 to 8 with the position, which varies the padding: position 2 gives "t2.",
// 5 gives "t5....", and 8 is cut to "t".
std::string LayoutText(std::size_t position) {
  std::string text(1, 't');
  text += std::to_string(position);
  text.resize(1 + position % 8, '.');
  return text;
}

std::vector<BYTE> LayoutRecord(DWORD trap_number, const std::string& text, const std::string& host,
                               DWORD trap_host, const std::vector<Patch>& patches) {
  std::vector<VarBind> varbinds = {SysName(host), TrapHost(trap_host)};
  for (VarBind& varbind : TornelVarBinds(text))
    varbinds.push_back(std::move(varbind));
  return Record(trap_number, varbinds, patches);
}

// Stores one record for each trap number of a row, all with that row's varbinds, and returns the
// value names in the same order.
std::vector<std::u16string> StoreLayoutRows(const std::vector<LayoutRow>& rows) {
  std::vector<std::u16string> names;
  for (const LayoutRow& row : rows)
    for (DWORD number : row.trap_numbers)
      names.push_back(Store(LayoutRecord(number, row.varbinds)));
  return names;
}

}  // namespace trap_fixture

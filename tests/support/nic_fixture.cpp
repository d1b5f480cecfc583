/*
 * Writes registry values below HKEY_LOCAL_MACHINE and builds the byte records and trap records
 * that tests feed to the NIC code. Values are set through one helper that creates the key when
 * needed; the group, time-out and row writers reach it through PutValue, which puts the store's
 * root in front, while the agent registration passes complete key paths. A row goes from a New or
 * Sample function, which stamps the index into the record, to WriteRow, which reads that index
 * back to name the value, so the index must be in place before the write. Written values stay in
 * the registry after the call, and later calls build on them.
 */
#include "tests/support/nic_fixture.h"

#include <algorithm>
#include <cstdio>

#include "agentx/varbind.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "ksb/store/extension_agents.h"
#include "platform/base/environment.h"
#include "platform/registry/registry.h"
#include "tests/support/trap_fixture.h"

namespace nic_fixture {
namespace {

// RegCreateKeyExW opens an existing key and otherwise creates it with its missing parents, so
// callers need no setup first. A value already stored under the name is replaced.
bool PutUnder(const std::u16string& path, const std::u16string& name, DWORD type,
              const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // An empty vector still creates the value, with a length of zero, which a reader can tell apart
  // from a missing value. The status is kept so that the key is closed on failure too.
  const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                                        static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

std::vector<BYTE> Dword(DWORD value) {
  std::vector<BYTE> bytes(4);
  records::PutU32(bytes.data(), value);
  return bytes;
}

// REG_SZ data as UTF-16 with the low byte first and the terminator counted in the size: u"A"
// becomes 41 00 00 00, and n code units take 2 * (n + 1) bytes.
std::vector<BYTE> Sz(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The index is written in upper-case hexadecimal with at least three digits: 10 ends in 00A, and
// 4096 ends in 1000, one digit longer. Widening by a plain cast is right only for ASCII prefixes.
std::u16string RowName(const char* prefix, DWORD index) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s%03X", prefix, index);
  std::u16string wide;
  for (const char* c = name; *c != 0; ++c)
    wide.push_back(static_cast<char16_t>(*c));
  return wide;
}

// The value's name comes from the record's own first four bytes, so name and contents cannot
// disagree. It relies on the index lying at offset 0 in each record type; a second record of the
// same type and index overwrites the first.
template <typename Record>
bool WriteRecord(const WCHAR* key, const char* prefix, const Record& record) {
  return PutValue(key, RowName(prefix, records::GetU32(record.bytes.data())), REG_BINARY,
                  std::vector<BYTE>(record.bytes.begin(), record.bytes.end()));
}

void PutText(BYTE* field, std::size_t width, const std::string& text) {
  records::PutText(field, width, text);
}

}  // namespace

bool PutValue(const std::u16string& sub_key, const std::u16string& name, DWORD type,
              const std::vector<BYTE>& bytes) {
  const std::u16string root(kMibStoreKey);
  // The separator goes in only when there is a sub key; otherwise the root path would end in a
  // backslash.
  return PutUnder(sub_key.empty() ? root : root + u"\\" + sub_key, name, type, bytes);
}

bool WriteTimeOut(DWORD milliseconds) {
  return PutValue(kNicKey, u"TimeOut", REG_DWORD, Dword(milliseconds));
}

bool WriteGroup(const GroupValues& values) {
  // The key exists even when no value is written.
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + kInterfaceKey;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  bool ok = true;
  // Each step is guarded by ok, so the first failed write stops the later ones, while values
  // already written stay. An empty optional leaves a value from an earlier call as it is; it does
  // not delete it.
  if (values.rev_major)
    ok = ok && PutValue(kInterfaceKey, kRevMajorValue, REG_DWORD, Dword(*values.rev_major));
  if (values.rev_minor)
    ok = ok && PutValue(kInterfaceKey, kRevMinorValue, REG_DWORD, Dword(*values.rev_minor));
  if (values.mib_stats) ok = ok && PutValue(kInterfaceKey, kMibStatsValue, REG_BINARY, *values.mib_stats);
  if (values.if_table_information)
    ok = ok && PutValue(kInterfaceKey, u"IfTableInformation", REG_BINARY, *values.if_table_information);
  return ok;
}

// The fields are packed without padding: one byte, one byte, then the interval at offsets 2 to 5,
// which makes the six bytes.
std::vector<BYTE> MibStats(BYTE arc, BYTE condition, DWORD interval) {
  std::vector<BYTE> bytes(6);
  bytes[0] = arc;
  bytes[1] = condition;
  records::PutU32(bytes.data() + 2, interval);
  return bytes;
}

// The index is stored at kIndex here but read back at offset 0 by WriteRecord, so the row name is
// right only while kIndex stays 0. The same holds for the other two record types.
InterfaceMap NewInterfaceMap(DWORD index) {
  InterfaceMap record;
  records::PutU32(record.bytes.data() + InterfaceMap::kIndex, index);
  return record;
}
PhysAdapter NewPhysAdapter(DWORD index) {
  PhysAdapter record;
  records::PutU32(record.bytes.data() + PhysAdapter::kIndex, index);
  return record;
}
VlanMap NewVlanMap(DWORD index) {
  VlanMap record;
  records::PutU32(record.bytes.data() + VlanMap::kIndex, index);
  return record;
}

// Besides the index, the team text, the last MAC byte, the address text and the connection name
// follow the argument, so rows with different small indexes can be told apart. The MAC byte keeps
// only the low eight bits: 256 gives 0, the same as index 0.
InterfaceMap SampleInterfaceMap(DWORD index) {
  using M = InterfaceMap;
  InterfaceMap record = NewInterfaceMap(index);
  BYTE* r = record.bytes.data();
  // The count has to match the slots filled after it: two members, 1 and 2, in consecutive
  // four-byte slots.
  records::PutU32(r + M::kMemberCount, 2);
  records::PutU32(r + M::kMembers, 1);
  records::PutU32(r + M::kMembers + 4, 2);
  PutText(r + M::kText264, M::kTextWidth, "Team " + std::to_string(index));
  r[M::kByte520] = 2;
  // The length equals the number of bytes the loop below writes, A0 to A3; change both together.
  r[M::kField523Length] = 4;
  r[M::kByte522] = 3;
  for (BYTE i = 0; i < 4; ++i)
    r[M::kField523 + i] = static_cast<BYTE>(0xA0 + i);
  const BYTE mac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, static_cast<BYTE>(index)};
  std::copy(mac, mac + 6, r + M::kMacAddress);
  r[M::kByte545] = 1;
  r[M::kByte546] = 2;
  r[M::kByte547] = 4;
  records::PutU32(r + M::kU32At548, 1234);
  r[M::kText552] = 'Y';
  records::PutU32(r + M::kSpeed, 1000000000);  // too large for hundreds
  // No terminator is written after the three letters, so the length byte alone says where the
  // field ends.
  r[M::kField562Length] = 3;
  r[M::kField562] = 'a';
  r[M::kField562 + 1] = 'b';
  r[M::kField562 + 2] = 'c';
  records::PutU32(r + M::kU32At626, 4200);
  records::PutU32(r + M::kU32At630, 7);
  PutText(r + M::kText634, M::kTextWidth, "10.0.0." + std::to_string(index));
  PutText(r + M::kText890, M::kTextWidth, "255.255.255.0");
  r[M::kByte1146] = 9;
  PutText(r + M::kText1147, M::kTextWidth, "Local Area Connection " + std::to_string(index));
  return record;
}

// Many numbers repeat the offset in their constant's name, such as 402 at kU32At402, so a column
// served from the wrong offset shows in a failed comparison which field was read instead.
PhysAdapter SamplePhysAdapter(DWORD index) {
  using P = PhysAdapter;
  PhysAdapter record = NewPhysAdapter(index);
  BYTE* r = record.bytes.data();
  r[P::kAddressBytes] = 10;
  r[P::kAddressBytes + 1] = 0;
  r[P::kAddressBytes + 2] = 0;
  r[P::kAddressBytes + 3] = static_cast<BYTE>(index);
  r[P::kByte8] = 3;
  const BYTE mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, static_cast<BYTE>(index)};
  std::copy(mac, mac + 6, r + P::kMacAddress);
  records::PutU32(r + P::kU32At15, 15);
  records::PutU32(r + P::kU32At19, 19);
  records::PutU32(r + P::kU32At23, 23);
  records::PutU32(r + P::kU32At27, 27);
  records::PutU32(r + P::kU32At31, 31);
  // The six bytes hold 35 to 40, each equal to its own offset when kBytes35 is 35.
  for (BYTE i = 0; i < 6; ++i)
    r[P::kBytes35 + i] = static_cast<BYTE>(35 + i);
  // Counter i holds 1000 + i, so counter 5 reads 1005 and a table shifted by one slot gives a
  // visibly wrong number.
  for (DWORD i = 0; i < P::kCounterCount; ++i)
    records::PutU32(r + P::kCounters + 4 * i, 1000 + i);
  PutText(r + P::kText357, P::kText357Width, "1.2.3");
  records::PutU32(r + P::kSpeed, 1000);
  records::PutU32(r + P::kU32At402, 402);
  records::PutU32(r + P::kU32At406, 406);
  PutText(r + P::kName, P::kNameWidth, "Ethernet Adapter " + std::to_string(index));
  records::PutU32(r + P::kU32At667, 667);
  PutText(r + P::kText671, P::kText671Width, "2.4.6");
  records::PutU32(r + P::kU32At704, 704);
  PutText(r + P::kText708, P::kText708Width, "PCI Slot " + std::to_string(index));
  return record;
}

VlanMap SampleVlanMap(DWORD index) {
  using V = VlanMap;
  VlanMap record = NewVlanMap(index);
  BYTE* r = record.bytes.data();
  records::PutU32(r + V::kU32At4, 100 + index);
  records::PutU32(r + V::kU32At8, 2);
  records::PutU32(r + V::kU32At12, 1);
  PutText(r + V::kText16, V::kText16Width, "VLAN " + std::to_string(100 + index));
  PutText(r + V::kText528, V::kTextWidth, "192.168.100." + std::to_string(index));
  PutText(r + V::kText784, V::kTextWidth, "255.255.255.0");
  return record;
}

// The overload chosen by the record's type fixes both the key and the name prefix, so a record
// cannot be written among another type's rows.
bool WriteRow(const InterfaceMap& record) {
  return WriteRecord(kLogInterfaceMapKey, "InterfaceMap", record);
}
bool WriteRow(const PhysAdapter& record) {
  return WriteRecord(kPhysInterfaceKey, "PhysAdapter", record);
}
bool WriteRow(const VlanMap& record) {
  return WriteRecord(kVlanInterfaceKey, "VlanMap", record);
}

bool RegisterAgent() {
  const ExtensionAgent& agent = kExtensionAgents[1];
  const std::u16string agent_key = std::u16string(kExtensionAgentKeysRoot) + std::u16string(agent.key);
  WCHAR folder[260] = {};
  const DWORD expanded = ExpandEnvironmentStringsW(u"%ProgramFiles%", folder, 260);
  // The returned length counts the terminator: 0 means failure, and more than 260 means the buffer
  // was too small and its content must not be used. Exactly 260 still fits.
  if (expanded == 0 || expanded > 260) return false;
  const std::u16string path = std::u16string(folder) + kExtensionAgentFolder + std::u16string(agent.file);
  // The list value holds the path of the agent's key, and PathName under that key leads to the
  // file. The chain stops at the first failed write, and earlier values are left in place.
  return PutUnder(kExtensionAgentListKey, std::u16string(agent.list_value), REG_SZ, Sz(agent_key)) &&
         PutUnder(agent_key, u"DisplayName", REG_SZ, Sz(std::u16string(agent.display_name))) &&
         PutUnder(agent_key, u"PathName", REG_SZ, Sz(path)) &&
         PutUnder(agent_key, u"SetsEnabled", REG_DWORD, Dword(0)) &&
         PutUnder(agent_key, u"Timeout", REG_DWORD, Dword(kExtensionAgentTimeoutMs));
}

std::vector<BYTE> NicTrapRecord(const NicTrap& t) {
  using namespace trap_fixture;
  // The two flags choose the optional varbinds: 18015 gets the six common ones, 18012 gets four
  // more, and 18013 gets those and column 6, eleven in all. The first test has no lower bound, so
  // a number below 18011 is built like 18011.
  const bool a = t.trap_number <= 18014;
  const bool a13 = t.trap_number == 18013 || t.trap_number == 18014;
  std::vector<VarBind> varbinds = {SysName(t.sys_name), TrapHost(t.trap_host),
                                   TornelInteger({18, 2, 3, 1, 1, 5}, {t.physical}, t.port_status)};
  // Optional varbinds are pushed at their place in the sequence, not collected at the end, because
  // their position is part of the stored form.
  if (a) varbinds.push_back(TornelInteger({18, 2, 3, 1, 1, 10}, {t.physical}, t.column10));
  varbinds.push_back(TornelText({2, 2, 4, 17}, {0}, t.text17));
  if (a) varbinds.push_back(TornelInteger({18, 2, 3, 1, 1, 14}, {t.physical}, t.column14));
  varbinds.push_back(TornelText({1, 2, 13, 1, 1, 5}, {t.slot, t.port}, t.slot_text));
  varbinds.push_back(TornelText({18, 2, 3, 1, 1, 32}, {t.physical}, t.column32));
  if (a) {
    VarBind ip{kAxIpAddress,
               {1, 3, 6, 1, 2, 1, 4, 20, 1, 1},
               {t.address[0], t.address[1], t.address[2], t.address[3]},
               0,
               std::string(reinterpret_cast<const char*>(t.address), 4)};
    varbinds.push_back(ip);
    varbinds.push_back(TornelText({18, 2, 2, 1, 1, 20}, {t.logical}, t.column20));
  }
  if (a13) varbinds.push_back(TornelInteger({18, 2, 2, 1, 1, 6}, {t.logical}, t.column6));
  return Record(t.trap_number, varbinds);
}

}  // namespace nic_fixture

/*
 * Data takes a detour through the registry in each Collect pass: BuildIscsiLists prepares volatile
 * keys, UpdateIscsiData gathers, and the row writers read fixed-size records back from those keys.
 * WriteRows does their shared work, while each writer's lambda maps one record to table columns
 * and returns the number that names its copy in the MIB store. The trap check compares the
 * Instance records with saved_, the state kept between passes, so it has to run after the
 * gathering.
 */
#include "tlr/storage/iscsi_collector.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/mib_store.h"
#include "common/records/mib_stats.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/storage/iscsi_records.h"
#include "tlr/storage/iscsi_wmi.h"
#include "tlr/storage/storage_util.h"
#include "tlr/trap/trap_bindings.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

using records::GetText;
using records::GetU32;

constexpr BYTE kGroup = 169;
constexpr DWORD kMibStatsInterval = 120;

// The collector table must have an entry under this name, because the lookup's result is
// dereferenced at once.
const COLLECTOR_CONFIG& Config() {
  return *FindCollectorConfig(u"KPZISCSI");
}

// A null table gives the group's own key, which holds the stats value; a table name gives a
// subkey, which WriteRows can delete without touching that value.
std::u16string StorePath(const char* table) {
  std::u16string path = std::u16string(kMibStoreKey) + u"\\" + kIscsiStoreKey;
  if (table != nullptr) path += u"\\" + winhost::AnsiToWide(table);
  return path;
}

void WriteMibStats(BYTE condition) {
  const mib_stats::Record stats = mib_stats::Make(kGroup, condition, kMibStatsInterval);
  RegKey(HKEY_LOCAL_MACHINE, StorePath(nullptr))
      .SetValue(mib_stats::kValueName, stats.data(), mib_stats::kSize);
}

std::string Text(const BYTE* record, std::size_t at, std::size_t width) {
  return GetText(record + at, width);
}

std::u16string ValueName(const char* prefix, DWORD number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%u", prefix, number);
  return winhost::AnsiToWide(name);
}

// One table's pass: read the records back, replace the store's key when there are some, publish.
template <class Record, class Row>
void WriteRows(MIBTREE* snapshot, const char* name, const MIBOID& entry, Row row) {
  // No value means the key didn't open, and both snapshot and store stay as they were. An empty
  // list goes on: the table is opened without rows, and the stored rows of an earlier pass remain.
  const std::optional<std::vector<Record>> records = IscsiReadVolatileRecords<Record>(name);
  if (!records) return;
  const std::u16string path = StorePath(name);
  // When portals 1, 2 and 3 shrink to 1 and 2, nothing else here would remove Portal3. The
  // deletion has to precede the RegKey below, which would otherwise refer to a deleted key.
  if (!records->empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  MIBTABLE table(snapshot);
  if (!table.Open(entry, 1, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, path);
  DWORD position = 0;
  for (const Record& record : *records) {
    // The returned number goes into the stored value's name, so two records with the same number
    // would share one name. Records without a unique number can use position, which counts from 0.
    const DWORD number = row(table, record.bytes.data(), position++);
    key.SetValue(ValueName(name, number), record.bytes.data(), static_cast<DWORD>(Record::kSize));
  }
}

std::string NameOf(const iscsi::Instance& record) {
  return Text(record.bytes.data(), iscsi::Instance::kName, iscsi::kTextWidth);
}

bool HasName(const std::vector<iscsi::Instance>& list, const std::string& name) {
  for (const iscsi::Instance& entry : list)
    if (NameOf(entry) == name) return true;
  return false;
}

}  // namespace

template <class Record>
std::optional<std::vector<Record>> IscsiReadVolatileRecords(const char* key_name) {
  const std::u16string path = std::u16string(kIscsiVolatileKey) + u"\\" + winhost::AnsiToWide(key_name);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<Record> out;
  // A value whose name needs more than 255 characters plus the terminator also gives
  // ERROR_MORE_DATA and is skipped.
  std::array<WCHAR, 256> name{};
  Record record;
  for (DWORD index = 0;; ++index) {
    // Both lengths are in-out arguments that RegEnumValueW replaces with what it found. Setting
    // them again on each turn keeps a short value from shrinking the room offered to the next one.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(Record::kSize);
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, record.bytes.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A value of another size (ERROR_MORE_DATA when longer) is not a record of this key.
    if (status == ERROR_SUCCESS && type == REG_BINARY && size == Record::kSize) out.push_back(record);
    // A value that is too long just moves the loop to the next index. Another error ends it, since
    // it could repeat at every index, and the records read so far are returned.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  return out;
}

// The template's body is in this source file, so other files can link only to the record types
// listed here; a new type needs its own line.
template std::optional<std::vector<iscsi::Instance>> IscsiReadVolatileRecords(const char*);
template std::optional<std::vector<iscsi::Portal>> IscsiReadVolatileRecords(const char*);
template std::optional<std::vector<iscsi::Session>> IscsiReadVolatileRecords(const char*);
template std::optional<std::vector<iscsi::Connection>> IscsiReadVolatileRecords(const char*);
template std::optional<std::vector<iscsi::Initiator>> IscsiReadVolatileRecords(const char*);

// Counts decide the trap, names the entry. With saved {A, B} and fresh {A, B, C}, c = 3 and n = 2,
// so the list grew and C is described; with the lists exchanged, it is a removal and C comes from
// the saved list.
std::optional<IscsiTrapChoice> IscsiChooseTrap(const std::vector<iscsi::Instance>& saved,
                                               const std::vector<iscsi::Instance>& fresh) {
  const std::size_t c = fresh.size();
  const std::size_t n = saved.size();
  // Replacing one instance by another leaves the counts equal and raises nothing.
  if (c == n) return std::nullopt;
  const bool added = c > n;
  const std::vector<iscsi::Instance>& longer = added ? fresh : saved;
  const std::vector<iscsi::Instance>& shorter = added ? saved : fresh;
  IscsiTrapChoice choice;
  choice.number = added ? kIscsiInstanceAddedTrap : kIscsiInstanceRemovedTrap;
  for (const iscsi::Instance& entry : longer) {
    if (!HasName(shorter, NameOf(entry))) {
      choice.entry = entry;
      return choice;
    }
  }
  // Reached when the longer list repeats a name, since all its names occur in the shorter one.
  // Saved {A, A, B} and fresh {A, B} give a = n - 1 = 2, the saved B; saved {A, A, A} and fresh
  // {A, B} give a = c - 1 = 1, the second A.
  std::size_t a = 0;
  if (c != 0 && n != 0) a = HasName(saved, NameOf(fresh.back())) ? n - 1 : c - 1;
  if (a >= longer.size()) a = longer.size() - 1;
  choice.entry = longer[a];
  return choice;
}

TrapPtr BuildIscsiTrap(DWORD number, const iscsi::Instance& entry, const std::string& host_name) {
  TrapPtr trap = TrapCreateNumbered(number);
  if (!trap) return nullptr;
  constexpr DWORD e = TORNEL_ENTERPRISE;
  const BYTE* b = entry.bytes.data();
  TrapAddString(trap.get(), {1, 3, 6, 1, 2, 1, 1, 5, 0}, host_name);
  TrapAddInteger(trap.get(), {1, 3, 6, 1, 4, 1, e, 11, 2, 11, 1, 0}, 4);
  // Column 2 of the instance table with the instance's index as last arc, so the binding names the
  // same cell that IscsiWriteInstanceRows fills with the description.
  TrapAddString(trap.get(), {1, 3, 6, 1, 4, 1, e, 169, 2, 2, 1, 1, 2, GetU32(b + iscsi::Instance::kIndex)},
                Text(b, iscsi::Instance::kDescription, iscsi::kTextWidth));
  return trap;
}

std::string IscsiIsidText(const iscsi::Session& session) {
  char text[2 * iscsi::Session::kIsidSize + 1];
  BytesToHex(text, session.bytes.data() + iscsi::Session::kIsid, iscsi::Session::kIsidSize);
  return text;
}

KPZiSCSIDataCollector::KPZiSCSIDataCollector()
    : DATACOLLECTOR(Config().name, Config().group, Config().revMajor, Config().revMinor,
                    CollectorEnableFlag(Config())) {}

KPZiSCSIDataCollector::~KPZiSCSIDataCollector() = default;

DWORD KPZiSCSIDataCollector::RegisterMib(AXSESSION* session) {
  const std::vector<std::vector<DWORD>> subtrees = {{1}, {2}, {2, 2}, {2, 3}, {2, 11}, {2, 12}};
  DWORD result = 0;
  for (const std::vector<DWORD>& sub : subtrees) {
    // Each subtree is appended to the group's prefix, so {2, 11} ends in 169.2.11. An OID that
    // can't be encoded is passed over without changing the result.
    std::vector<DWORD> arcs = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, kGroup};
    arcs.insert(arcs.end(), sub.begin(), sub.end());
    std::array<BYTE, kAxOidMaxSize> oid{};
    if (!AxPutOidFromFull(oid.data(), arcs, 0)) continue;
    const DWORD status = session->Register(oid.data(), 127);
    if (status != 0) result = status;
  }
  return result;
}

void KPZiSCSIDataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  IscsiLists lists;
  // BuildIscsiLists stores these bytes as SoftwareRevisions, so they must be set before the call.
  lists.running = 1;
  lists.revision = 3;
  BuildIscsiLists(lists);
  CoWMIInitialize();
  CoWMINameSpaceConnect(u"root\\WMI");
  // The readers below take their records from the volatile keys, so the gathering has to come
  // before them.
  UpdateIscsiData(&lists);
  IscsiWriteInstanceRows(snapshot);
  IscsiCheckTraps();
  IscsiWritePortalRows(snapshot);
  IscsiWriteSessionRows(snapshot);
  IscsiWriteConnectionRows(snapshot);
  CoWMINameSpaceRelease();
  CoWMIUninitialize();
}

void KPZiSCSIDataCollector::IscsiWriteInstanceRows(MIBTREE* snapshot) {
  using r = iscsi::Instance;
  // Written once ahead of the rows so that a stats value is stored even when there is no instance;
  // each row then writes it again with kConditionOk.
  WriteMibStats(0);
  WriteRows<iscsi::Instance>(snapshot, "Instance", TornelOid({169, 2, 2, 1, 1}),
                             [&](MIBTABLE& t, const BYTE* b, DWORD) {
                               const DWORD index = GetU32(b + r::kIndex);
                               t.SetIndex(index);
                               t.SetGauge(1, index);
                               t.SetString(2, Text(b, r::kDescription, iscsi::kTextWidth).c_str());
                               t.SetInteger(3, static_cast<INT>(GetU32(b + r::kVersionMin)));
                               t.SetInteger(4, static_cast<INT>(GetU32(b + r::kVersionMax)));
                               t.SetString(5, Text(b, r::kVendorId, iscsi::kTextWidth).c_str());
                               t.SetString(6, Text(b, r::kVendorVersion, iscsi::kTextWidth).c_str());
                               t.SetGauge(7, GetU32(b + r::kPortalCount));
                               t.SetGauge(8, GetU32(b + r::kNodeCount));
                               t.SetGauge(9, GetU32(b + r::kSessionCount));
                               t.SetCounter(10, GetU32(b + r::kSessionFailures));
                               // Every instance gets 0.0, the conventional null object identifier.
                               t.SetOid(11, MIBOID{0, 0});
                               t.SetString(12, Text(b, r::kText1188, iscsi::kTextWidth).c_str());
                               RaiseCondition(kConditionOk);
                               WriteMibStats(kConditionOk);
                               return index;
                             });
}

void KPZiSCSIDataCollector::IscsiWritePortalRows(MIBTREE* snapshot) {
  using r = iscsi::Portal;
  WriteRows<iscsi::Portal>(
      snapshot, "Portal", TornelOid({169, 2, 3, 1, 1}), [](MIBTABLE& t, const BYTE* b, DWORD) {
        // The portal index alone identifies the row; the instance it belongs to appears in column
        // 1 and is no part of the index.
        const DWORD index = GetU32(b + r::kPortalIndex);
        t.SetIndex(index);
        t.SetGauge(1, GetU32(b + r::kInstanceIndex));
        t.SetGauge(2, index);
        t.SetInteger(3, static_cast<INT>(GetU32(b + r::kU32At8)));
        t.SetOctets(4, r::kRolesSize, b + r::kRoles);
        t.SetInteger(5, static_cast<INT>(GetU32(b + r::kAddressType)));
        t.SetString(6, Text(b, r::kAddress, iscsi::kAddressWidth).c_str());
        // Pairs of column number and byte offset, for columns that need just a cast to a signed
        // integer.
        const std::pair<UINT, std::size_t> integers[] = {
            {7, r::kProtocol}, {8, r::kU32At64},  {9, r::kHeaderDigest}, {10, r::kDataDigest},
            {11, r::kU32At76}, {12, r::kU32At80}, {13, r::kU32At84}};
        for (const auto& [column, at] : integers)
          t.SetInteger(column, static_cast<INT>(GetU32(b + at)));
        return index;
      });
}

void KPZiSCSIDataCollector::IscsiWriteSessionRows(MIBTREE* snapshot) {
  using r = iscsi::Session;
  // A running number over the pass's sessions indexes the rows and names the stored values, so that
  // every session has a row of its own.
  WriteRows<iscsi::Session>(
      snapshot, "Session", TornelOid({169, 2, 11, 1, 1}), [](MIBTABLE& t, const BYTE* b, DWORD position) {
        // The third record read gets row 2 and the value name Session2, whatever session index it
        // carries in column 3. The number follows the reading order, so a session can change rows
        // between passes.
        t.SetIndex(position);
        t.SetGauge(1, GetU32(b + r::kInstanceIndex));
        t.SetGauge(2, GetU32(b + r::kNodeIndex));
        t.SetGauge(3, GetU32(b + r::kSessionIndex));
        t.SetInteger(4, static_cast<INT>(GetU32(b + r::kU32At24)));
        t.SetString(5, Text(b, r::kInitiatorName, iscsi::kTextWidth).c_str());
        t.SetString(6, Text(b, r::kTargetName, iscsi::kTextWidth).c_str());
        t.SetInteger(7, static_cast<INT>(GetU32(b + r::kTsid)));
        char isid[2 * r::kIsidSize + 1];
        BytesToHex(isid, b + r::kIsid, r::kIsidSize);
        t.SetString(8, isid);
        t.SetString(9, Text(b, r::kText550, iscsi::kTextWidth).c_str());
        t.SetString(10, Text(b, r::kText806, iscsi::kTextWidth).c_str());
        const std::pair<UINT, std::size_t> integers[] = {
            {11, r::kInitialR2t},          {12, r::kImmediateData},    {13, r::kSessionType},
            {14, r::kMaxOutstandingR2t},   {15, r::kFirstBurstLength}, {16, r::kMaxBurstLength},
            {19, r::kDataSequenceInOrder}, {20, r::kDataPduInOrder},   {21, r::kErrorRecoveryLevel}};
        for (const auto& [column, at] : integers)
          t.SetInteger(column, static_cast<INT>(GetU32(b + at)));
        t.SetGauge(17, GetU32(b + r::kConnectionCount));
        return position;
      });
}

void KPZiSCSIDataCollector::IscsiWriteConnectionRows(MIBTREE* snapshot) {
  using r = iscsi::Connection;
  WriteRows<iscsi::Connection>(
      snapshot, "Connection", TornelOid({169, 2, 12, 1, 1}), [](MIBTABLE& t, const BYTE* b, DWORD) {
        // The connection number, not the CID in column 5, indexes the row and names the stored
        // value.
        const DWORD number = GetU32(b + r::kConnectionNumber);
        t.SetIndex(number);
        t.SetGauge(1, GetU32(b + r::kInstanceIndex));
        t.SetGauge(2, GetU32(b + r::kNodeIndex));
        t.SetGauge(3, GetU32(b + r::kSessionIndex));
        t.SetGauge(4, number);
        t.SetInteger(5, static_cast<INT>(GetU32(b + r::kCid)));
        t.SetInteger(6, static_cast<INT>(GetU32(b + r::kState)));
        t.SetInteger(7, static_cast<INT>(GetU32(b + r::kLocalAddressType)));
        t.SetString(8, Text(b, r::kLocalAddress, iscsi::kAddressWidth).c_str());
        t.SetInteger(9, static_cast<INT>(GetU32(b + r::kProtocol)));
        t.SetGauge(10, GetU32(b + r::kLocalPort));
        t.SetInteger(11, static_cast<INT>(GetU32(b + r::kRemoteAddressType)));
        t.SetString(12, Text(b, r::kRemoteAddress, iscsi::kAddressWidth).c_str());
        t.SetGauge(13, GetU32(b + r::kRemotePort));
        const std::pair<UINT, std::size_t> integers[] = {{14, r::kMaxRecvDataSegmentLength},
                                                         {15, r::kMaxXmitDataSegmentLength},
                                                         {16, r::kHeaderDigest},
                                                         {17, r::kDataDigest},
                                                         {18, r::kU32At140},
                                                         {19, r::kU32At144},
                                                         {20, r::kU32At148}};
        for (const auto& [column, at] : integers)
          t.SetInteger(column, static_cast<INT>(GetU32(b + at)));
        return number;
      });
}

// An unreadable key counts as an empty list. saved_ starts empty as well, so the first pass that
// finds instances raises an added trap for the first of them. A pass raises at most one trap,
// however many instances changed.
void KPZiSCSIDataCollector::IscsiCheckTraps() {
  std::vector<iscsi::Instance> fresh =
      IscsiReadVolatileRecords<iscsi::Instance>("Instance").value_or(std::vector<iscsi::Instance>{});
  if (const std::optional<IscsiTrapChoice> choice = IscsiChooseTrap(saved_, fresh)) {
    if (TrapPtr trap = BuildIscsiTrap(choice->number, choice->entry, TrapHostName()))
      TrapSend(std::move(trap));
  }
  // Updated whether or not a trap was built, so the same change isn't raised again on the next
  // pass.
  saved_ = std::move(fresh);
}

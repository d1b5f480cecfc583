/*
 * Publishes SAS controllers, physical drives and logical drives as MIB tables, mirrors each raw
 * record into the registry store, and sends traps when drives change. KPZSASDataCollector::Collect
 * runs the steps in a fixed order over lists merged from two sources, the SasGet calls and the
 * Storelib calls. Two members carry state between steps: kept_ holds the drive list of an earlier
 * pass for comparison, and drive_map_, refilled by BuildDriveList, ties storelib drive ids to
 * published numbers for the logical-drive step. KPZSCSIDataCollector shares the configuration and
 * registration helpers.
 */
#include "tlr/storage/sas_collector.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/storage/sas_drives.h"
#include "tlr/storage/sas_topology.h"
#include "tlr/trap/trap_bindings.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

namespace hba = sas_hba_record;
namespace phy = sas_phy_drv_record;
namespace ld = sas_log_drv_record;

// The name must have an entry in the collector table, because the lookup result is dereferenced at
// once.
const COLLECTOR_CONFIG& Config(const char16_t* name) {
  return *FindCollectorConfig(name);
}

// Registers the subtree 1.3.6.1.4.1.TORNEL_ENTERPRISE.5.sub, so one registration covers all tables
// below that group.
DWORD RegisterGroup(AXSESSION* session, DWORD sub) {
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 5, sub};
  std::array<BYTE, kAxOidHeaderSize + sizeof arcs> subtree{};
  AxMakeOid(subtree.data(), 0, 0, arcs);
  return session->Register(subtree.data(), 127);
}

// Copies the four bytes instead of casting a pointer, since a field in a byte record need not be
// aligned. The value is taken in host byte order, and at + 4 must not pass the record's end.
template <std::size_t N>
DWORD U32(const std::array<BYTE, N>& record, std::size_t at) {
  DWORD v;
  std::memcpy(&v, &record[at], 4);
  return v;
}

template <std::size_t N>
const char* Text(const std::array<BYTE, N>& record, std::size_t at) {
  return reinterpret_cast<const char*>(&record[at]);
}

// A text field read no further than its size (the writer terminates it; a stored record may not).
template <std::size_t N>
std::string Field(const std::array<BYTE, N>& record, std::size_t at, std::size_t size) {
  return std::string(Text(record, at), strnlen(Text(record, at), size));
}

// A failed name lookup doesn't hold back the trap: it goes out with "Unknown" as host. If the trap
// can't be built, nothing is sent. The move hands ownership of the trap to TrapSend.
void SendDriveTrap(DWORD number, const SasPhyDrvBytes& drive) {
  char name[260] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) std::strcpy(name, "Unknown");
  if (TrapPtr trap = BuildSasDriveTrap(number, drive, name)) TrapSend(std::move(trap));
}

// Writes the records of one table into the MIB store (the key already deleted by the caller).
template <std::size_t N>
void StoreRecord(RegKey* key, SasStoreNames* names, const char* prefix, DWORD number,
                 const std::array<BYTE, N>& record) {
  // The stored value is the record byte for byte, so a change to the record layout also changes
  // what readers of the store see.
  key->SetValue(names->Next(prefix, number), record.data(), static_cast<DWORD>(N));
}

}  // namespace

std::u16string SasStoreKey(const WCHAR* sub_key) {
  return std::u16string(kMibStoreKey) + u"\\" + sub_key;
}

// Builds a value name that is unique within this object, so each table pass uses a fresh
// SasStoreNames. With prefix "Drv", number 26 gives "Drv01A"; asked for again it gives "Drv01A_1",
// then "Drv01A_2". Without the suffix, a second record with the same number would overwrite the
// first. Numbers above 0xFFF simply take more digits.
std::u16string SasStoreNames::Next(const char* prefix, DWORD number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.3X", prefix, number);
  // Registry names ignore case.
  const auto lower = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string name = text;
  for (DWORD n = 1; std::find(used_.begin(), used_.end(), lower(name)) != used_.end(); ++n)
    name = std::string(text) + "_" + std::to_string(n);
  // Only the lowered form is remembered; the returned name keeps its case.
  used_.push_back(lower(name));
  return winhost::AnsiToWide(name);
}

// Pairs drives by serial number, ignoring case, so a drive that moved to another bay or number
// still counts as the same one. The first loop reports changed and new drives, the second those
// that are gone. A fresh drive yields at most one trap, and its status is checked before its wear,
// so a pair that differs in both produces only the change trap.
std::vector<SasDriveTrap> SasCompareDrives(const std::vector<SasPhyDrvBytes>& kept,
                                           const std::vector<SasPhyDrvBytes>& fresh) {
  std::vector<SasDriveTrap> traps;
  const auto same_serial = [](const SasPhyDrvBytes& a, const SasPhyDrvBytes& b) {
    return strcasecmp(Field(a, phy::kSerial, phy::kSerialSize).c_str(),
                      Field(b, phy::kSerial, phy::kSerialSize).c_str()) == 0;
  };
  for (const SasPhyDrvBytes& f : fresh) {
    bool found = false;
    for (const SasPhyDrvBytes& k : kept) {
      if (!same_serial(f, k)) continue;
      found = true;
      if (k[phy::kStatus] != f[phy::kStatus]) {
        traps.push_back({kSasDriveChangeTrap, f});
        break;
      }
      if (k[phy::kWearStatus] != f[phy::kWearStatus]) {
        traps.push_back({kSasDriveWearTrap, f});
        break;
      }
    }
    // An empty kept list means there is no baseline yet, so the first pass doesn't report every
    // drive as new. Later, a serial not seen before raises a change trap.
    if (!found && !kept.empty()) traps.push_back({kSasDriveChangeTrap, f});
  }
  for (const SasPhyDrvBytes& k : kept) {
    if (std::any_of(fresh.begin(), fresh.end(), [&](const SasPhyDrvBytes& f) { return same_serial(f, k); }))
      continue;
    // The trap for a vanished drive needs its identity, which only the kept record still has, so a
    // copy is sent with just the status byte replaced.
    SasPhyDrvBytes removed = k;
    const BYTE status = k[phy::kStatus];
    // The replacement depends on the last known status: 2 becomes 6, 3 becomes 7, 4 becomes 8, 5
    // becomes 9 and 10 becomes 11. Any other status is sent as 13.
    BYTE missing = 13;
    switch (status) {
      case 2:
        missing = 6;
        break;
      case 3:
        missing = 7;
        break;
      case 4:
        missing = 8;
        break;
      case 5:
        missing = 9;
        break;
      case 10:
        missing = 11;
        break;
      default:
        break;
    }
    removed[phy::kStatus] = missing;
    traps.push_back({kSasDriveChangeTrap, removed});
  }
  return traps;
}

// Builds the trap for one drive, or returns null if the trap object can't be created. The two trap
// numbers share most of their bindings; a change trap adds the status in column 5 and a wear trap
// adds the wear status in column 19.
TrapPtr BuildSasDriveTrap(DWORD number, const SasPhyDrvBytes& drive, const char* host_name) {
  const DWORD trap_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_arcs> trap_oid{};
  AxMakeOid(trap_oid.data(), 0, 0, trap_arcs);
  AxOidSetIndex(trap_oid.data(), number);
  TrapPtr trap = TrapCreate(trap_oid.data());
  if (!trap) return nullptr;
  const DWORD c = U32(drive, phy::kController);
  const DWORD d = U32(drive, phy::kDrive);
  constexpr DWORD e = TORNEL_ENTERPRISE;
  TRAP* t = trap.get();
  // This OID is sysName.0 of the standard MIB-II system group.
  TrapAddString(t, {1, 3, 6, 1, 2, 1, 1, 5, 0}, host_name);
  // The condition is sent shifted left by two bits, so 2 goes out as 8 and 3 as 12.
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 11, 2, 11, 1, 0}, static_cast<DWORD>(drive[phy::kCondition]) << 2);
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 1, 1, 1, 2, c},
                Field(drive, phy::kAdapterLocation, phy::kAdapterLocationSize));
  // For the drive bindings, the arc after 5, 5, 2, 1, 1 is the column, followed by controller and
  // drive as the row index. This is the same scheme as in CollectDriveTable, so a receiver can
  // look up the row named in the trap; column numbers must stay in step between the two.
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 3, c, d},
                Field(drive, phy::kLocation, phy::kLocationSize));
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 1, c, d}, c);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 2, c, d}, d);
  if (number == kSasDriveChangeTrap)
    TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 5, c, d}, drive[phy::kStatus]);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 16, c, d}, drive[phy::kDriveType]);
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 4, c, d}, Field(drive, phy::kModel, phy::kModelSize));
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 7, c, d},
                Field(drive, phy::kFirmware, phy::kFirmwareSize));
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 10, c, d},
                Field(drive, phy::kSerial, phy::kSerialSize));
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 17, c, d},
                Field(drive, phy::kSasAddress, phy::kSasAddressSize));
  if (number == kSasDriveWearTrap)
    TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 5, 5, 2, 1, 1, 19, c, d}, drive[phy::kWearStatus]);
  return trap;
}

KPZSCSIDataCollector::KPZSCSIDataCollector()
    : DATACOLLECTOR(Config(u"KPZSCSI").name, Config(u"KPZSCSI").group, Config(u"KPZSCSI").revMajor,
                    Config(u"KPZSCSI").revMinor, CollectorEnableFlag(Config(u"KPZSCSI"))) {}

KPZSCSIDataCollector::~KPZSCSIDataCollector() = default;

DWORD KPZSCSIDataCollector::RegisterMib(AXSESSION* session) {
  return RegisterGroup(session, 1);
}

// The head collector may be null; CollectHbaTable tests for that before passing a condition on.
KPZSASDataCollector::KPZSASDataCollector(DATACOLLECTOR* head)
    : DATACOLLECTOR(Config(u"KPZSAS").name, Config(u"KPZSAS").group, Config(u"KPZSAS").revMajor,
                    Config(u"KPZSAS").revMinor, CollectorEnableFlag(Config(u"KPZSAS"))),
      head_(head) {}

KPZSASDataCollector::~KPZSASDataCollector() = default;

// Group 5 covers the three tables filled below, whose OIDs all begin with 5, 5.
DWORD KPZSASDataCollector::RegisterMib(AXSESSION* session) {
  return RegisterGroup(session, 5);
}

// The order matters: CollectLogicalDriveTable uses the drive_map_ that CollectDriveTable has just
// rebuilt. The drives are listed twice in a pass, once for the comparison and once for the table,
// so the two lists can differ if a drive changes in between.
void KPZSASDataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  CollectHbaTable(snapshot);
  CheckDriveChanges();
  CollectDriveTable(snapshot);
  CollectLogicalDriveTable(snapshot);
}

// Merges both controller sources into one numbering. Storelib controllers are renumbered to follow
// the others: with two records already in the list, they become 2 and 3. If the first source fails
// or is empty, they start at 0.
std::vector<SasHbaBytes> KPZSASDataCollector::BuildHbaList() {
  std::vector<SasHbaBytes> list;
  LONG count = 0;
  // The call with a null buffer only asks for the count, which then sizes the buffer for the
  // second call.
  if (SasGetHbaRecords(nullptr, &count) == 0 && count > 0) {
    std::vector<SasHbaBytes> csmi(static_cast<std::size_t>(count));
    LONG wanted = count;
    if (SasGetHbaRecords(csmi.data(), &wanted) == 0) {
      // The second call may report a different count. The list is cut to it, with a negative count
      // taken as 0, and never grows beyond the records allocated.
      csmi.resize(std::min<std::size_t>(csmi.size(), static_cast<std::size_t>(std::max<LONG>(wanted, 0))));
      list = std::move(csmi);
    }
  }
  std::vector<SasHbaBytes> storelib;
  StorelibGetHbaRecords(&storelib);
  const DWORD first = static_cast<DWORD>(list.size());
  for (std::size_t i = 0; i < storelib.size(); ++i) {
    const DWORD number = first + static_cast<DWORD>(i);
    std::memcpy(&storelib[i][hba::kController], &number, 4);
    list.push_back(storelib[i]);
  }
  return list;
}

// Works like BuildHbaList, but also rebuilds drive_map_ as a side effect, so each call replaces
// the mapping left by the one before.
std::vector<SasPhyDrvBytes> KPZSASDataCollector::BuildDriveList() {
  std::vector<SasPhyDrvBytes> list;
  LONG count = 0;
  if (SasGetPhyDrvRecords(nullptr, &count) == 0 && count > 0) {
    std::vector<SasPhyDrvBytes> csmi(static_cast<std::size_t>(count));
    LONG wanted = count;
    if (SasGetPhyDrvRecords(csmi.data(), &wanted) == 0) {
      csmi.resize(std::min<std::size_t>(csmi.size(), static_cast<std::size_t>(std::max<LONG>(wanted, 0))));
      list = std::move(csmi);
    }
  }
  drive_map_.clear();
  const DWORD csmi_drives = static_cast<DWORD>(list.size());
  for (DWORD j = 0; j < StorelibControllerCount(); ++j) {
    std::vector<SasPhyDrvBytes> drives;
    std::vector<DWORD> ids;
    StorelibGetDrives(&drives, &ids, j);
    // Records and ids are parallel lists, so the loop stops at the shorter one.
    for (std::size_t k = 0; k < drives.size() && k < ids.size(); ++k) {
      // With four drives from the first source, a storelib controller's drives get 5, 6, 7 and so
      // on. The count restarts for each controller, so two controllers can both have a drive 5;
      // the controller index tells their rows apart.
      const DWORD number = csmi_drives + static_cast<DWORD>(k) + 1;
      std::memcpy(&drives[k][phy::kDrive], &number, 4);
      list.push_back(drives[k]);
      // Links the storelib controller index and drive id to the number published in the table.
      drive_map_.push_back({j, ids[k], number});
    }
  }
  return list;
}

void KPZSASDataCollector::CollectHbaTable(MIBTREE* snapshot) {
  const std::vector<SasHbaBytes> list = BuildHbaList();
  const std::u16string path = SasStoreKey(hba::kSubKey);
  // The old records go only when there are new ones to write, so an empty listing leaves the last
  // stored set in place. The key is opened after the delete, because a handle opened earlier would
  // refer to the deleted key.
  if (!list.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({5, 5, 1, 1, 1}), 1, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, path);
  SasStoreNames names;
  for (const SasHbaBytes& record : list) {
    const DWORD number = U32(record, hba::kController);
    table.SetIndex(number);
    table.SetInteger(1, static_cast<INT>(number));
    table.SetInteger(3, record[hba::kModel]);
    table.SetInteger(4, record[hba::kStatusB]);
    table.SetInteger(5, record[hba::kStatusA]);
    table.SetInteger(6, record[hba::kCondition]);
    table.SetString(2, Field(record, hba::kLocation, hba::kLocationSize).c_str());
    table.SetString(7, Field(record, hba::kSerial, hba::kSerialSize).c_str());
    table.SetString(8, Field(record, hba::kFirmware, hba::kFirmwareSize).c_str());
    table.SetString(9, Field(record, hba::kBios, hba::kBiosSize).c_str());
    table.SetString(10, Field(record, hba::kPciLocation, hba::kPciLocationSize).c_str());
    RaiseCondition(record[hba::kCondition]);
    // The head gets this collector's own condition as it stands after the record, not the record's
    // byte.
    if (head_ != nullptr) head_->RaiseCondition(condition);
    StoreRecord(&key, &names, hba::kPrefix, number, record);
  }
}

// Sends a trap for each difference from the last non-empty list. An empty list is treated as no
// reading: it raises no traps and keeps the baseline. With four drives, then none, then three of
// the four, the third pass reports one missing drive.
void KPZSASDataCollector::CheckDriveChanges() {
  std::vector<SasPhyDrvBytes> fresh = BuildDriveList();
  if (fresh.empty()) return;
  for (const SasDriveTrap& trap : SasCompareDrives(kept_, fresh))
    SendDriveTrap(trap.number, trap.drive);
  // Replaced only after the comparison, so each difference is reported against the previous list
  // once.
  kept_ = std::move(fresh);
}

void KPZSASDataCollector::CollectDriveTable(MIBTREE* snapshot) {
  const std::vector<SasPhyDrvBytes> list = BuildDriveList();
  const std::u16string path = SasStoreKey(phy::kSubKey);
  if (!list.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({5, 5, 2, 1, 1}), 2, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, path);
  SasStoreNames names;
  struct Column {
    UINT column;
    std::size_t at;
    char kind;  // 'b' byte, 'i' u32 Integer, 'c' Counter32, 'g' Gauge32, 's' text of `size`
    std::size_t size;
  };
  // Each row ties a MIB column to a record offset and a value kind, so a new column needs only an
  // entry here. The kind must fit the field's width: 'b' reads one byte, while 'i', 'c' and 'g'
  // read four. The size is used only for text.
  static constexpr Column kColumns[] = {
      {1, phy::kAdapter, 'i', 0},
      {2, phy::kDrive, 'i', 0},
      {3, phy::kText3, 's', phy::kText3Size},
      {4, phy::kText4, 's', phy::kText4Size},
      {5, phy::kColumn5, 'b', 0},
      {6, phy::kColumn6, 'b', 0},
      {7, phy::kText7, 's', phy::kText7Size},
      {8, phy::kColumn8, 'i', 0},
      {9, phy::kColumn9, 'c', 0},
      {10, phy::kText10, 's', phy::kText10Size},
      {11, phy::kColumn11, 'b', 0},
      {12, phy::kColumn12, 'b', 0},
      {13, phy::kText13, 's', phy::kText13Size},
      {14, phy::kColumn14, 'b', 0},
      {15, phy::kColumn15, 'b', 0},
      {16, phy::kColumn16, 'b', 0},
      {17, phy::kText17, 's', phy::kText17Size},
      {18, phy::kColumn18, 'b', 0},
      {19, phy::kColumn19, 'b', 0},
      {20, phy::kColumn20, 'c', 0},
      {21, phy::kColumn21, 'g', 0},
      {22, phy::kColumn22, 'c', 0},
      {23, phy::kColumn23, 'b', 0},
      {24, phy::kColumn24, 'b', 0},
      {25, phy::kColumn25, 'b', 0},
      {26, phy::kColumn26, 'g', 0},
      {27, phy::kColumn27, 'g', 0},
      {28, phy::kText28, 's', phy::kText28Size},
      {29, phy::kText29, 's', phy::kText29Size},
      {30, phy::kText30, 's', phy::kText30Size},
      {31, phy::kText31, 's', phy::kText31Size},
  };
  for (const SasPhyDrvBytes& record : list) {
    table.SetIndex(U32(record, phy::kController), U32(record, phy::kDrive));
    for (const Column& c : kColumns) {
      switch (c.kind) {
        case 'b':
          table.SetInteger(c.column, record[c.at]);
          break;
        case 'i':
          table.SetInteger(c.column, static_cast<INT>(U32(record, c.at)));
          break;
        case 'c':
          table.SetCounter(c.column, U32(record, c.at));
          break;
        case 'g':
          table.SetGauge(c.column, U32(record, c.at));
          break;
        default:
          table.SetString(c.column, Field(record, c.at, c.size).c_str());
      }
    }
    // Named by drive number alone, which can repeat across controllers; the suffix from
    // SasStoreNames keeps both records.
    StoreRecord(&key, &names, phy::kPrefix, U32(record, phy::kDrive), record);
  }
}

// Needs drive_map_ from the latest BuildDriveList call to relate storelib drives to published
// numbers. Unlike the other two tables, this one is opened before the list is fetched, so a failed
// open leaves the stored records untouched.
void KPZSASDataCollector::CollectLogicalDriveTable(MIBTREE* snapshot) {
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({5, 5, 3, 1, 1}), 2, true)) return;
  std::vector<SasLogDrvBytes> list;
  StorelibGetLogicalDrives(&list, drive_map_);
  const std::u16string path = SasStoreKey(ld::kSubKey);
  if (!list.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  RegKey key(HKEY_LOCAL_MACHINE, path);
  SasStoreNames names;
  for (const SasLogDrvBytes& record : list) {
    table.SetIndex(U32(record, ld::kController), U32(record, ld::kDrive));
    table.SetInteger(1, static_cast<INT>(U32(record, ld::kController)));
    table.SetInteger(2, static_cast<INT>(U32(record, ld::kDrive)));
    table.SetInteger(3, record[ld::kRaidLevel]);
    table.SetInteger(4, record[ld::kStatus]);
    table.SetInteger(5, record[ld::kState]);
    table.SetInteger(6, static_cast<INT>(U32(record, ld::kWorkDrive)));
    table.SetInteger(7, static_cast<INT>(U32(record, ld::kCapacityMib)));
    table.SetInteger(8, static_cast<INT>(U32(record, ld::kStripeSize)));
    // The member and spare lists: 4 bytes per listed drive number, as many as the record holds.
    for (const auto& [column, at] : {std::pair<UINT, std::size_t>{9, ld::kMembers}, {10, ld::kSpares}}) {
      // Each list starts with a four-byte count, followed by the entries: a count of 3 publishes
      // 12 octets starting at at + 4. The cap stops a count larger than the list from reading
      // beyond it.
      const DWORD listed = std::min<DWORD>(U32(record, at), ld::kMaxListed);
      table.SetOctets(column, 4 * listed, &record[at + 4]);
    }
    table.SetString(11, Field(record, ld::kName, ld::kNameSize).c_str());
    table.SetGauge(12, record[ld::kPercent]);
    StoreRecord(&key, &names, ld::kPrefix, U32(record, ld::kDrive), record);
  }
}

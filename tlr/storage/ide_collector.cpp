/*
 * Publishes the IDE library's controllers and ATA disks as two MIB tables, copies each published
 * record into the MIB store, and sends a trap when a disk's status changes between cycles. A cycle
 * writes the controllers, compares the disks, then writes the disk rows. The comparison reads the
 * volatile registry rows, while the disk table comes from the library and is filtered through WMI,
 * so a disk missing from the table can still raise a trap. The rows kept from the last comparison
 * are the only state this collector adds to its base. A stored subtree is deleted only when new
 * rows are ready to replace it.
 */
#include "tlr/storage/ide_collector.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/storage/ide_library.h"
#include "tlr/trap/trap_bindings.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

namespace ctl = ide_controller_record;
namespace ad = ata_disk_record;

// The lookup result is dereferenced at once, so the collector table must hold an entry named
// KPZIDE; the constructor reads its name, group, revision and flag from it.
const COLLECTOR_CONFIG& Config() {
  return *FindCollectorConfig(u"KPZIDE");
}

std::string Field(const BYTE* record, std::size_t at, std::size_t size) {
  return records::GetText(record + at, size);
}

std::u16string StoreKey(const WCHAR* sub_key) {
  return std::u16string(kMibStoreKey) + u"\\" + sub_key;
}

// The number becomes at least three upper-case hexadecimal digits after the prefix, so 0 gives 000
// and 10 gives 00A.
std::u16string StoreName(const char* prefix, DWORD number) {
  char name[256];
  std::snprintf(name, sizeof name, "%s%.3X", prefix, number);
  return winhost::AnsiToWide(name);
}

// Whether Win32_DiskDrive lists a disk of this serial number (one connection per disk).
bool ListedByWmi(const std::string& serial) {
  WmiBase wmi;
  WmiNamespace cimv2 = wmi.Connect(u"\\\\.\\root\\cimv2");
  // Without a connection the disk counts as not listed. If WMI is down, CollectDisks therefore
  // keeps no disk at all: its table comes out empty and the stored records stay as they were.
  if (!cimv2.IsConnected()) return false;
  WmiEnumerator disks = cimv2.Query(u"SELECT * FROM Win32_DiskDrive");
  while (disks.GetNextInstance() != nullptr) {
    std::string listed;
    if (disks.GetCurrentInstance().Get(u"SerialNumber", listed) &&
        strcasecmp(listed.c_str(), serial.c_str()) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::vector<AtaDiskBytes> IdeReadVolatileDisks() {
  std::vector<AtaDiskBytes> disks;
  HKEY key = nullptr;
  const std::string path = std::string("SYSTEM\\") + ad::kVolatileSubKey;
  // A missing key gives an empty list, which CheckDiskChanges takes as nothing to compare.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return disks;
  for (DWORD index = 0;; ++index) {
    char name[256];
    // Both lengths are set again on each pass, because RegEnumValueA overwrites them with the
    // sizes it found; a short value would otherwise shrink the room offered to the next one.
    DWORD name_length = sizeof name;
    DWORD type = 0;
    AtaDiskBytes record{};
    DWORD size = static_cast<DWORD>(record.size());
    const LSTATUS status =
        RegEnumValueA(key, index, name, &name_length, nullptr, &type, record.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A value of another type or size is no AtaDisk row: skipped, so the rows after it stay whole.
    if (status == ERROR_SUCCESS && type == REG_BINARY && size == ad::kSize) disks.push_back(record);
    // A value larger than one record reports ERROR_MORE_DATA, and the loop moves on to the next
    // index. Other errors end the read with the rows found so far.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  return disks;
}

std::vector<AtaDiskBytes> IdeCompareDisks(const std::vector<AtaDiskBytes>& previous,
                                          const std::vector<AtaDiskBytes>& current) {
  std::vector<AtaDiskBytes> changed;
  // Only the status byte is compared, so a change of condition or capacity alone reports nothing,
  // nor does a disk that appears or disappears, since it forms no pair. Two rows of one serial
  // number before and two after, all with a new status, give 2 x 2 = 4 entries.
  for (const AtaDiskBytes& c : current)
    for (const AtaDiskBytes& p : previous)
      if (strcasecmp(Field(c.data(), ad::kSerial, ad::kSerialSize).c_str(),
                     Field(p.data(), ad::kSerial, ad::kSerialSize).c_str()) == 0 &&
          c[ad::kStatus] != p[ad::kStatus])
        changed.push_back(c);
  return changed;
}

TrapPtr BuildIdeDiskTrap(const AtaDiskBytes& disk, const char* host_name) {
  // The last arc is a placeholder: the OID is built first and the trap number 14004 is then put in
  // through AxOidSetIndex.
  const DWORD trap_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_arcs> trap_oid{};
  AxMakeOid(trap_oid.data(), 0, 0, trap_arcs);
  AxOidSetIndex(trap_oid.data(), kIdeDiskStatusTrap);
  TrapPtr trap = TrapCreate(trap_oid.data());
  if (!trap) return nullptr;
  // Controller and disk number form the row index at the end of each disk binding, so the trap
  // names the same cells as the disk table: controller 1, disk 3 ends in .1.3.
  const DWORD c = disk[ad::kController];
  const DWORD d = disk[ad::kDisk];
  constexpr DWORD e = TORNEL_ENTERPRISE;
  TRAP* t = trap.get();
  TrapAddString(t, {1, 3, 6, 1, 2, 1, 1, 5, 0}, host_name);
  // The condition is sent shifted left by two bits: 2 goes out as 8 and 3 as 12.
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 11, 2, 11, 1, 0}, static_cast<DWORD>(disk[ad::kCondition]) << 2);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 1, c, d}, c);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 2, c, d}, d);
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 3, c, d},
                Field(disk.data(), ad::kModel, ad::kModelSize));
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 4, c, d},
                Field(disk.data(), ad::kFirmware, ad::kFirmwareSize));
  TrapAddString(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 5, c, d},
                Field(disk.data(), ad::kSerial, ad::kSerialSize));
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 6, c, d}, disk[ad::kStatus]);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 11, c, d}, disk[ad::kChannel]);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, e, 14, 2, 4, 1, 1, 12, c, d}, disk[ad::kDeviceNumber]);
  return trap;
}

KPZIDEDataCollector::KPZIDEDataCollector()
    : DATACOLLECTOR(Config().name, Config().group, Config().revMajor, Config().revMinor,
                    CollectorEnableFlag(Config())) {
  // Runs whatever the Enable flag says, so the library's volatile rows exist even when this
  // collector is switched off.
  IdeLibraryInit();
}

KPZIDEDataCollector::~KPZIDEDataCollector() = default;

DWORD KPZIDEDataCollector::RegisterMib(AXSESSION* session) {
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 14};
  std::array<BYTE, kAxOidHeaderSize + sizeof arcs> subtree{};
  AxMakeOid(subtree.data(), 0, 0, arcs);
  return session->Register(subtree.data(), 127);
}

void KPZIDEDataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  CollectControllers(snapshot);
  CheckDiskChanges();
  CollectDisks(snapshot);
}

void KPZIDEDataCollector::CollectControllers(MIBTREE* snapshot) {
  std::vector<IdeControllerBytes> rows;
  LONG count = 0;
  // The first call, without a buffer, only asks for the count, and the second fills the array
  // sized from it. If the second fails the rows are dropped, so blank records are never published
  // or stored.
  if (IdeGetControllers(nullptr, &count) == 0 && count > 0) {
    rows.resize(static_cast<std::size_t>(count));
    if (IdeGetControllers(rows.data(), &count) != 0) rows.clear();
  }
  const std::u16string path = StoreKey(ctl::kSubKey);
  // Removing the old tree keeps controllers that are gone from lingering in the store. With no
  // rows it is left alone, so the last good records survive a failed read. It must come before the
  // key is opened below, since a handle opened earlier would refer to the deleted key.
  if (!rows.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({14, 2, 3, 1, 1}), 1, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, path);
  for (const IdeControllerBytes& r : rows) {
    const BYTE* b = r.data();
    // Selects the row that the Set calls after it write to, so it has to come first.
    table.SetIndex(b[ctl::kNumber]);
    table.SetInteger(1, b[ctl::kNumber]);
    table.SetInteger(2, b[ctl::kCondition]);
    table.SetString(3, Field(b, ctl::kModel, ctl::kModelSize).c_str());
    table.SetString(4, Field(b, ctl::kFirmware, ctl::kFirmwareSize).c_str());
    table.SetInteger(5, static_cast<INT>(records::GetU32(b + ctl::kSlot)));
    table.SetInteger(6, b[ctl::kStatus]);
    table.SetInteger(7, b[ctl::kBoardCondition]);
    table.SetString(8, Field(b, ctl::kText8, ctl::kText8Size).c_str());
    // Column 9 has no source in the record; the empty text keeps each row at ten columns.
    table.SetString(9, "");
    table.SetString(10, Field(b, ctl::kPciLocation, ctl::kPciLocationSize).c_str());
    // Controllers alone feed the collector's overall condition; CollectDisks publishes disk
    // conditions without raising it.
    RaiseCondition(b[ctl::kCondition]);
    key.SetValue(StoreName(ctl::kPrefix, b[ctl::kNumber]), b, static_cast<DWORD>(r.size()));
  }
}

void KPZIDEDataCollector::CheckDiskChanges() {
  std::vector<AtaDiskBytes> current = IdeReadVolatileDisks();
  // Returns before the kept rows are replaced, so one empty read doesn't lose the statuses the
  // next cycle compares with.
  if (current.empty()) return;
  const std::vector<AtaDiskBytes> changed = IdeCompareDisks(previous_, current);
  if (!changed.empty()) {
    char name[260] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) std::strcpy(name, "Unknown");
    for (const AtaDiskBytes& disk : changed)
      if (TrapPtr trap = BuildIdeDiskTrap(disk, name)) TrapSend(std::move(trap));
  }
  // Replaced even when no trap could be built, so a status change is reported in one cycle and not
  // repeated. On the first cycle the old list is empty and nothing counts as changed.
  previous_ = std::move(current);
}

void KPZIDEDataCollector::CollectDisks(MIBTREE* snapshot) {
  std::vector<AtaDiskBytes> disks;
  LONG count = 0;
  if (IdeGetDisks(nullptr, &count) == 0 && count > 0) {
    disks.resize(static_cast<std::size_t>(count));
    if (IdeGetDisks(disks.data(), &count) != 0) disks.clear();
  }
  std::vector<AtaDiskBytes> kept;
  // Each disk costs a WMI connection and query of its own, so the time of a cycle grows with the
  // number of disks.
  for (const AtaDiskBytes& d : disks)
    if (ListedByWmi(Field(d.data(), ad::kSerial, ad::kSerialSize))) kept.push_back(d);
  const std::u16string path = StoreKey(ad::kSubKey);
  // Decided by the disks that passed the WMI filter, not by those the library returned: when none
  // passes, the table is empty but the old records stay stored.
  if (!kept.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({14, 2, 4, 1, 1}), 2, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, path);
  for (const AtaDiskBytes& r : kept) {
    const BYTE* b = r.data();
    table.SetIndex(b[ad::kController], b[ad::kDisk]);
    table.SetInteger(1, b[ad::kController]);
    table.SetInteger(2, b[ad::kDisk]);
    table.SetString(3, Field(b, ad::kModel, ad::kModelSize).c_str());
    table.SetString(4, Field(b, ad::kFirmware, ad::kFirmwareSize).c_str());
    table.SetString(5, Field(b, ad::kSerial, ad::kSerialSize).c_str());
    table.SetInteger(6, b[ad::kStatus]);
    table.SetInteger(7, b[ad::kCondition]);
    table.SetInteger(8, static_cast<INT>(records::GetU32(b + ad::kCapacityMb)));
    table.SetInteger(9, b[ad::kSmart]);
    // Columns 10 to 14 are consecutive bytes of the record, so column 12 is read two bytes after
    // the first; columns 16 to 19 work the same way from their own start.
    for (UINT column = 10; column <= 14; ++column)
      table.SetInteger(column, b[ad::kBytes10To14 + column - 10]);
    table.SetString(15, Field(b, ad::kOsName, ad::kOsNameSize).c_str());
    for (UINT column = 16; column <= 19; ++column)
      table.SetInteger(column, b[ad::kBytes16To19 + column - 16]);
    for (UINT column = 20; column <= 22; ++column)
      table.SetUnsigned(column, records::GetU32(b + ad::WordColumnOffset(column)));
    for (UINT column = 23; column <= 26; ++column)
      table.SetInteger(column, static_cast<INT>(records::GetU32(b + ad::WordColumnOffset(column))));
    key.SetValue(StoreName(ad::kPrefix, b[ad::kDisk]), b, static_cast<DWORD>(r.size()));
  }
}

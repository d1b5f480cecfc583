// The PCI slot tables and the PCIe disk table of the standard-equipment group. The three PCI tables
// (tornel.1.2.13.1.1 per slot, 13.2.1 per function, 13.3.1 per listed entry) are built from one read
// of the system collector's PciSlot records and published together; the PCIe disks (tornel.1.2.23.1.1)
// are a column table of the shared loader.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bexley/server_tables.h"
#include "common/records/pci_slot.h"
#include "common/records/pcie_disk.h"
#include "common/records/record_bytes.h"

namespace {

constexpr DWORD kPciSlotKey = 77;
constexpr ULONG k65535 = column::kHalfAllOnes;

constexpr ColumnTable PciSlotColumns() {
  namespace r = pci_slot;
  ColumnTable t{kPciSlotTable, kPciSlotKey, r::kSize, 13, {1, 2}, {}};
  t.columns[1] = Word(r::kBus);
  t.columns[2] = Word(r::kDevice);
  t.columns[3] = Word(r::kSlotNumber);
  t.columns[4] = Bytes(r::kBoardId, r::kBoardIdSize);
  t.columns[5] = Text(r::kDescription, r::kDescriptionSize);
  t.columns[6] = Byte(r::kWidthCode);
  t.columns[7] = Byte(r::kSlotColumn7);
  t.columns[8] = Word(r::kSlotColumn8);
  t.columns[9] = Byte(r::kSlotKind);
  t.columns[10] = Byte(r::kCondition);
  for (UINT c = 11; c <= 13; ++c)
    t.columns[c] = Half(static_cast<UINT>(r::kSlotHalves + 2 * (c - 11)), ASN_INTEGER, k65535);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable PciFunctionColumns() {
  namespace r = pci_slot;
  ColumnTable t{kPciFunctionTable, kPciSlotKey, r::kSize, 10, {1, 2, 3}, {}};
  t.columns[1] = Word(r::kBus);
  t.columns[2] = Word(r::kDevice);
  t.columns[3] = Word(r::kFunction);
  t.columns[4] = Bytes(r::kBaseClass, 3);
  t.columns[5] = Text(r::kClassName, r::kClassNameSize + 1);  // read up to the device id
  t.columns[6] = Half(r::kDeviceId);
  t.columns[7] = Half(r::kVendorId);
  t.columns[8] = Byte(r::kRevision);
  t.columns[9] = Byte(r::kFunctionMarker);
  t.columns[10] = Byte(r::kFunctionCondition);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

// A row of tornel.1.2.13.3.1 is built from the record's three numbers, the entry's number k and the
// entry's three numbers, laid out one after the other.
constexpr UINT kEntryRowSize = 7 * 4;

constexpr ColumnTable PciEntryColumns() {
  ColumnTable t{kPciEntryTable, kPciSlotKey, kEntryRowSize, 7, {1, 2, 3, 4}, {}};
  for (UINT c = 1; c <= 7; ++c)
    t.columns[c] = Word(4 * (c - 1));
  return t;
}

// Column 8: 2 when the controller's status is "ok" in any case; else 1 when the text its writer
// leaves empty is empty; else 3. The field runs from that text to the end of the status text.
constexpr UINT kConditionField = static_cast<UINT>(pcie_disk::kAlwaysEmpty);
constexpr UINT kConditionFieldSize =
    static_cast<UINT>(pcie_disk::kControllerStatus + pcie_disk::kTextSize - pcie_disk::kAlwaysEmpty);

ULONG DiskCondition(const BYTE* field, UINT /*width*/) {
  const BYTE* status = field + (pcie_disk::kControllerStatus - pcie_disk::kAlwaysEmpty);
  const std::string text = records::GetText(status, pcie_disk::kTextSize);
  if (text.size() == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
      std::tolower(static_cast<unsigned char>(text[1])) == 'k')
    return 2;
  return field[0] == 0 ? 1 : 3;
}

// Column 12: "Disk %d" of the signed disk index.
UINT DiskName(const BYTE* field, UINT /*width*/, BYTE* text) {
  const auto index = static_cast<int>(records::GetU32(field));
  char name[kRuleTextRoom];
  const int length = std::snprintf(name, sizeof(name), "Disk %d", index);
  if (length <= 0) return 0;
  const UINT kept = static_cast<UINT>(length) < kRuleTextRoom ? static_cast<UINT>(length) : kRuleTextRoom - 1;
  std::memcpy(text, name, kept);
  return kept;
}

constexpr ColumnTable PcieDiskColumns() {
  namespace r = pcie_disk;
  ColumnTable t{kPcieDiskTable, 141, r::kSize, 15, {1, 2, 3}, {}};
  t.columns[1] = Word(r::kBus);
  t.columns[2] = Word(r::kDevice);
  t.columns[3] = Word(r::kFunction);
  t.columns[4] = Text(r::kModel, r::kTextSize);
  t.columns[5] = Text(r::kFirmwareRevision, r::kTextSize);
  t.columns[6] = Text(r::kSerialNumber, r::kTextSize);
  t.columns[7] = Word(r::kSizeMb, ASN_GAUGE32);  // the low half of the 64-bit size
  t.columns[8] = column::NumberRule(kConditionField, kConditionFieldSize, DiskCondition);
  t.columns[9] = Word(r::kTemperature);
  t.columns[10] = Word(r::kReferenceTemperature);
  t.columns[11] = Text(r::kSlotText, r::kTextSize);
  t.columns[12] = column::TextRule(r::kDiskIndex, 4, DiskName);
  t.columns[13] = Word(r::kStateCode);
  t.columns[14] = Word(r::kPowerOnHours, ASN_COUNTER32);
  t.columns[15] = Word(r::kPercentageUsed, ASN_GAUGE32);
  return t;
}

constexpr ColumnTable kPciSlot = PciSlotColumns();
constexpr ColumnTable kPciFunction = PciFunctionColumns();
constexpr ColumnTable kPciEntry = PciEntryColumns();
constexpr ColumnTable kPcieDisk = PcieDiskColumns();
static_assert(column::IsSound(kPciSlot) && column::IsSound(kPciFunction) && column::IsSound(kPciEntry) &&
              column::IsSound(kPcieDisk));

// The three tables' rows, built but not yet published.
struct PciRows {
  PendingRows slots;
  PendingRows functions;
  PendingRows entries;

  void Free() {
    FreePendingRows(&slots, ReleaseColumnRow);
    FreePendingRows(&functions, ReleaseColumnRow);
    FreePendingRows(&entries, ReleaseColumnRow);
  }
};

// The entry count of a record, at most the six entries it has room for.
UINT EntryCount(const BYTE* record) {
  const UINT count = record[pci_slot::kEntryCount];
  return count < pci_slot::kMaxEntries ? count : static_cast<UINT>(pci_slot::kMaxEntries);
}

// One row per slot: a record whose numbers at 0 and 4 equal the low bytes of the last kept record's
// (255 and 255 before the first) belongs to that record's slot. The writer sorts its records, so a
// slot's functions stand together; a slot seen again later gives a row of the same index, which the
// engine passes over.
std::vector<const BYTE*> SlotRecords(const std::vector<BYTE>& records, std::size_t count) {
  std::vector<const BYTE*> kept;
  BYTE last_bus = 255;
  BYTE last_device = 255;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE* record = records.data() + i * pci_slot::kSize;
    const DWORD bus = records::GetU32(record + pci_slot::kBus);
    const DWORD device = records::GetU32(record + pci_slot::kDevice);
    if (bus == last_bus && device == last_device) continue;
    kept.push_back(record);
    last_bus = static_cast<BYTE>(bus);
    last_device = static_cast<BYTE>(device);
  }
  return kept;
}

bool BuildRows(const ColumnTable& table, const std::vector<const BYTE*>& records, PendingRows* rows) {
  if (!AllocatePendingRows(static_cast<UINT>(records.size()), rows)) return false;
  for (UINT i = 0; i < rows->count; ++i)
    if (!BuildColumnRow(table, records[i], nullptr, &rows->rows[i])) return false;
  return true;
}

bool BuildPciRows(const std::vector<BYTE>& records, PciRows* rows) {
  const std::size_t count = records.size() / pci_slot::kSize;
  if (!BuildRows(kPciSlot, SlotRecords(records, count), &rows->slots)) return false;
  std::vector<const BYTE*> functions;
  UINT entries = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE* record = records.data() + i * pci_slot::kSize;
    if (record[pci_slot::kBoardId] != 255) functions.push_back(record);
    entries += EntryCount(record);
  }
  if (!BuildRows(kPciFunction, functions, &rows->functions)) return false;
  if (!AllocatePendingRows(entries, &rows->entries)) return false;
  UINT at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE* record = records.data() + i * pci_slot::kSize;
    for (UINT k = 0; k < EntryCount(record); ++k) {
      BYTE row[kEntryRowSize];
      std::memcpy(row, record + pci_slot::kBus, 12);  // bus, device, function
      records::PutU32(row + 12, k);
      std::memcpy(row + 16, record + pci_slot::kEntries + pci_slot::kEntrySize * k, pci_slot::kEntrySize);
      if (!BuildColumnRow(kPciEntry, row, nullptr, &rows->entries.rows[at++])) return false;
    }
  }
  return true;
}

// Reads the PciSlot records once and rebuilds all three tables, whichever of them the engine is
// serving, with one load time. A read that fails leaves all three as they were; rows that cannot all
// be built leave them as they were too.
UINT LoadPciSlotTables() {
  std::vector<BYTE> records;
  if (LONG status = ReadTableRecords(kBexleyAgent.open_key, kPciSlotKey, pci_slot::kSize, &records);
      status != ERROR_SUCCESS)
    return static_cast<UINT>(status);
  PciRows rows;
  if (!BuildPciRows(records, &rows)) {
    rows.Free();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const LONGLONG now = CurrentTime64();
  PublishPendingRows(&g_bexley_descriptors[kPciSlotTable], &rows.slots, ReleaseColumnRow, now);
  PublishPendingRows(&g_bexley_descriptors[kPciFunctionTable], &rows.functions, ReleaseColumnRow, now);
  PublishPendingRows(&g_bexley_descriptors[kPciEntryTable], &rows.entries, ReleaseColumnRow, now);
  return 0;
}

}  // namespace

const ServedColumnTable kPciTables[4] = {
    ServerTable<kPciSlot>("PciSlot", LoadPciSlotTables),
    ServerTable<kPciFunction>("PciFunction", LoadPciSlotTables),
    ServerTable<kPciEntry>("PciEntry", LoadPciSlotTables),
    ServerTable<kPcieDisk>("PCIeDisk"),
};

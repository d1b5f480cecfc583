/*
 * Keeps the process-wide list of SAS host adapters and turns each pass over it into records,
 * registry values and one overall condition. The record readers ask for a rescan and run
 * SasTopologyRefresh, which looks for adapters on the SCSI ports, refreshes each one, publishes
 * the worst condition and writes the volatile tree; only then are records copied to the caller.
 * Adapters and their nodes persist between passes, since the tree writer compares drive and box
 * counts with the last pass to decide what must be rebuilt.
 */
#include "tlr/storage/sas_topology.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/devio.h"
#include "platform/registry/registry.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/csmi.h"
#include "tlr/storage/sas_nodes.h"
#include "tlr/storage/storage_util.h"
#include "tlr/system/pci_lookups.h"

namespace {

namespace hba = sas_hba_record;
namespace cc = csmi::controller_config;

constexpr DWORD kLastPort = 255;

// The state shared by the functions below. The condition is 0 until the first pass has finished
// and at least 1 afterwards. The rescan flag is set by the two record readers; a refresh without
// it visits only the adapters already listed.
struct Topology {
  std::vector<std::unique_ptr<SasAdapter>> adapters;  // by port number
  BYTE condition = 0;
  BYTE rescan = 0;
};
// Never destroyed: the adapters live until the process ends (freeing them at exit would take the box
// list's named mutex after the platform may have gone).
Topology& TheTopology() {
  static auto* topology = new Topology();
  return *topology;
}

// The maker's SAS host adapters: board id (subsystem device << 16 | subsystem vendor) and model code.
// First family (3 to 8) under one vendor id, second family (9 to 13) under the other.
struct BoardRow {
  DWORD board_id;
  BYTE model;
};
constexpr BoardRow kBoards[] = {
    {0x32111E5Au, 3},  {0x32121E5Au, 3},  {0x32131E5Au, 4},  {0x32141E5Au, 5},
    {0x32151E5Au, 6},  {0x32161E5Au, 7},  {0x32171E5Au, 8},  {0x41011E5Bu, 9},
    {0x41021E5Bu, 10}, {0x41031E5Bu, 11}, {0x41041E5Bu, 12}, {0x41051E5Bu, 13},
};

// A buffer of StorageAlloc, freed when it goes.
class Buffer {
 public:
  explicit Buffer(DWORD size) : size_(size) { StorageAlloc(size, &data_); }
  ~Buffer() { StorageFree(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  BYTE* get() const { return static_cast<BYTE*>(data_); }
  bool ok() const { return data_ != nullptr; }
  DWORD size() const { return size_; }

 private:
  void* data_ = nullptr;
  DWORD size_;
};

HANDLE OpenPortDevice(DWORD port) {
  char name[32];
  // Port 2 gives \\.\Scsi2: as the device name.
  std::snprintf(name, sizeof name, "\\\\.\\Scsi%u:", port);
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The next port from `start` whose device opens and answers the controller configuration with an
// accepted board id: its number and handle, or nothing. *status: the status of the last port tried.
bool FindNextAdapter(DWORD start, DWORD* port, HANDLE* handle, DWORD* status) {
  // On success the open handle passes to the caller; a port that is turned down has its handle
  // closed before the search goes on.
  for (DWORD p = start; p <= kLastPort; ++p) {
    const HANDLE device = OpenPortDevice(p);
    if (device == INVALID_HANDLE_VALUE) {
      *status = GetLastError();
      continue;
    }
    Buffer config(csmi::kControllerConfigSize);
    // A failed allocation counts as this port's error, and the search moves on to the next port.
    const LONG result = config.ok() ? CsmiGetControllerConfig(device, config.get()) : ERROR_NOT_ENOUGH_MEMORY;
    if (result == 0 && SasBoardAccepted(records::GetU32(config.get() + cc::kBoardId))) {
      *status = 0;
      *port = p;
      *handle = device;
      return true;
    }
    *status = static_cast<DWORD>(result);  // an adapter of another maker is passed over, not an error
    CloseHandle(device);
  }
  return false;
}

// Rebuilds the adapter list from the ports that answer now. The old list is set aside first,
// adapters found again move back with their nodes, and what is left in it has vanished.
LONG RescanAdapters() {
  Topology& topology = TheTopology();
  std::vector<std::unique_ptr<SasAdapter>> old = std::move(topology.adapters);
  topology.adapters.clear();
  DWORD status = 0;
  DWORD port = 0;
  HANDLE handle = nullptr;
  for (DWORD start = 0; start <= kLastPort && FindNextAdapter(start, &port, &handle, &status);
       start = port + 1) {
    std::unique_ptr<SasAdapter> adapter;
    auto kept = std::find_if(old.begin(), old.end(), [&](const auto& a) { return a->port() == port; });
    // A known port keeps its adapter object with the handle it already holds, so the one just
    // opened is surplus and is closed. Drive numbers, box list entries and last counts carry over
    // this way.
    if (kept != old.end()) {
      adapter = std::move(*kept);
      old.erase(kept);
      CloseHandle(handle);
    } else {
      adapter = std::make_unique<SasAdapter>();
      adapter->handle = handle;
      // The port number lives only in the record, and port() reads it from there, so it must be
      // set before the ordered insert below.
      records::PutU32(&adapter->hba[hba::kController], port);
    }
    auto at = std::find_if(topology.adapters.begin(), topology.adapters.end(),
                           [&](const auto& a) { return a->port() >= port; });
    topology.adapters.insert(at, std::move(adapter));
  }
  old.clear();  // vanished ports: handles closed, nodes freed, boxes out of the box list
  // The status is that of the last port tried, normally 255, where a missing device is the usual
  // end of the search and not an error. Failures on earlier ports are overwritten along the way.
  return status == ERROR_FILE_NOT_FOUND ? 0 : static_cast<LONG>(status);
}

// 0 for an adapter that is not on PCI, 255 when the slot lookup fails. ReadAdapterInfo leaves the
// location text empty for 255, but writes "Slot 0" for 0.
BYTE SlotOf(const BYTE* config) {
  if (config[cc::kIoBusType] != cc::kBusPci) return 0;
  DWORD slot = 0;
  if (GetPciSlotNumber(config[cc::kPciBus], config[cc::kPciDevice], config[cc::kPciFunction], &slot) != 0)
    return 255;
  return static_cast<BYTE>(slot);
}

// Fills the adapter's own record and resets the marks that the device scan sets again, so it must
// run before SasScanPhys. When the configuration can't be read, the model and texts of the last
// pass stay and both statuses are 1.
void ReadAdapterInfo(SasAdapter& adapter) {
  BYTE* r = adapter.hba.data();
  r[hba::kStatusA] = 1;
  r[hba::kStatusB] = 1;
  Buffer config(csmi::kControllerConfigSize);
  if (config.ok() && CsmiGetControllerConfig(adapter.handle, config.get()) == 0) {
    const BYTE* c = config.get();
    r[hba::kModel] = SasBoardModel(records::GetU32(c + cc::kBoardId));
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", records::GetU16(c + cc::kMajorRevision),
                  records::GetU16(c + cc::kMajorRevision + 2), records::GetU16(c + cc::kMajorRevision + 4),
                  records::GetU16(c + cc::kMajorRevision + 6));
    records::PutText(r + hba::kFirmware, hba::kFirmwareSize, text);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", records::GetU16(c + cc::kBiosMajorRevision),
                  records::GetU16(c + cc::kBiosMajorRevision + 2),
                  records::GetU16(c + cc::kBiosMajorRevision + 4),
                  records::GetU16(c + cc::kBiosMajorRevision + 6));
    records::PutText(r + hba::kBios, hba::kBiosSize, text);
    // Hexadecimal, with the PCI domain fixed at 0000: bus 10, device 3, function 0 gives
    // "0000:0A:03.0".
    std::snprintf(text, sizeof text, "0000:%.2X:%.2X.%.1X", c[cc::kPciBus], c[cc::kPciDevice],
                  c[cc::kPciFunction]);
    records::PutText(r + hba::kPciLocation, hba::kPciLocationSize, text);
    records::PutText(r + hba::kSerial, hba::kSerialSize,
                     records::GetText(c + cc::kSerialNumber, cc::kSerialNumberSize));
    r[hba::kPciSlot] = SlotOf(c);
    Buffer status(csmi::kControllerStatusSize);
    if (status.ok() && CsmiGetControllerStatus(adapter.handle, status.get()) == 0) {
      const DWORD s = records::GetU32(status.get() + csmi::controller_status::kStatus);
      // 2 for good, 3 for failed and 1 for anything else, the value that also stands when the
      // status call fails.
      r[hba::kStatusB] = s == csmi::controller_status::kGood     ? 2
                         : s == csmi::controller_status::kFailed ? 3
                                                                 : 1;
    }
    char location[16] = "";
    if (r[hba::kPciSlot] != 255) std::snprintf(location, sizeof location, "Slot %d", r[hba::kPciSlot]);
    records::PutText(r + hba::kLocation, hba::kLocationSize, location);
  }
  // Status A was set to 1 above, so it ends up equal to status B; RollUp takes it into the
  // adapter's condition.
  r[hba::kStatusA] = std::max(r[hba::kStatusA], r[hba::kStatusB]);
  // The pass's marks.
  for (auto& expander : adapter.expanders)
    expander->walked = 0;
  for (auto& box : adapter.boxes)
    box->seen = 0;
  for (auto& drive : adapter.drives) {
    drive->seen = 0;
    drive->bay = 0;
  }
  for (auto& tape : adapter.tapes) {
    // Each tape starts the pass at the worst value; one that the scan doesn't set again counts as
    // 4 in RollUp.
    tape->record[sas_tape_drv_record::kPresent] = 4;
    tape->record[sas_tape_drv_record::kStatus] = 3;
  }
}

// Puts the product, revision, vendor and serial of a box with identity kind 3 into the records of
// this adapter's drives of type 2. It needs the boxes and drives the scan has just updated, and
// must run before the tree is written so that the registry gets these texts too.
void CopyBoxIdentity(SasAdapter& adapter) {
  namespace pd = sas_phy_drv_record;
  namespace bx = box_record;
  for (auto& box : adapter.boxes) {
    const BYTE* b = box->entry.record.data();
    if (b[bx::kIdentityKind] != 3) continue;
    for (auto& drive : adapter.drives) {
      BYTE* d = drive->record.data();
      if (d[pd::kDriveType] != 2) continue;
      records::PutText(d + pd::kEnclosureProduct, pd::kEnclosureProductSize,
                       records::GetText(b + bx::kProduct, bx::kProductSize));
      records::PutText(d + pd::kEnclosureRevision, pd::kEnclosureRevisionSize,
                       records::GetText(b + bx::kRevision, bx::kRevisionSize));
      records::PutText(d + pd::kEnclosureVendor, pd::kEnclosureVendorSize,
                       records::GetText(b + bx::kVendor, bx::kVendorSize));
      records::PutText(d + pd::kEnclosureSerial, pd::kEnclosureSerialSize,
                       records::GetText(b + bx::kSerial, bx::kSerialSize));
    }
  }
}

// The adapter's condition is the highest, that is the worst, value found among its logical drives,
// drives, tapes, boxes and its own status, and never below 1.
BYTE RollUp(const SasAdapter& adapter) {
  namespace pd = sas_phy_drv_record;
  BYTE condition = 1;
  const auto take = [&condition](BYTE c) { condition = std::max(condition, c); };
  for (const auto& logical : adapter.logical_drives)
    take(logical->record[sas_log_drv_record::kState]);
  for (const auto& drive : adapter.drives) {
    const BYTE configuration = drive->record[pd::kConfiguration];
    const BYTE c = drive->record[pd::kCondition];
    // Which drives count depends on their configuration. With 4 the condition counts as it is;
    // with 3 a condition of 4 is held down to 3; with any other value only a condition of 3
    // counts, so a 4 there is passed over.
    if (configuration == 4 || c == 3) take(c);
    if (configuration == 3) take(c == 4 ? 3 : c);
  }
  for (const auto& tape : adapter.tapes)
    take(tape->record[sas_tape_drv_record::kPresent]);
  for (const auto& box : adapter.boxes)
    take(box->entry.record[box_record::kCondition]);
  take(adapter.hba[hba::kStatusA]);
  return condition;
}

// One adapter's pass, in a fixed order: the marks are reset, the phys scanned, the RAID sets read,
// and only then is the condition rolled up from the result.
void RefreshAdapter(SasAdapter& adapter) {
  adapter.hba[hba::kCondition] = 1;
  // Drops the disk list of the last pass, so that the first one to ask in this pass reads it
  // afresh.
  adapter.disk_addresses.reset();
  ReadAdapterInfo(adapter);
  SasScanPhys(adapter);
  SasRefreshRaidSets(adapter);
  adapter.hba[hba::kCondition] = RollUp(adapter);
  CopyBoxIdentity(adapter);
}

// One step of the volatile tree: the table key, made again when asked, and one value per record.
template <class Each>
LSTATUS WriteTable(HKEY system, const char* sub_key, const char* prefix, BYTE re_create, Each each) {
  HKEY key = nullptr;
  LSTATUS status = OpenVolatileTableKey(system, sub_key, re_create, &key);
  if (status != ERROR_SUCCESS) {
    StorageReportError(kSasErrorTableKey, sub_key, static_cast<DWORD>(status));
    return status;
  }
  DWORD number = 0;
  LSTATUS result = ERROR_SUCCESS;
  // The caller's function walks its records and hands each one to this writer, which numbers them
  // from 0 across all adapters in three hexadecimal digits: the eleventh value ends in 00A.
  each([&](const BYTE* record, std::size_t size) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03X", prefix, number++);
    const LSTATUS written = RegSetValueExA(key, name, 0, REG_BINARY, record, static_cast<DWORD>(size));
    // Only the first failure is kept; the records after it are still written.
    if (result == ERROR_SUCCESS) result = written;
  });
  RegCloseKey(key);
  return result;
}

// Writes the adapter, logical drive, drive and tape tables and then the boxes. A table that fails
// doesn't stop the others, and the first error is what comes back. Only a SYSTEM key that can't be
// opened ends the work at once.
LSTATUS WriteVolatileTree(BYTE re_create) {
  Topology& topology = TheTopology();
  HKEY system = nullptr;
  const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (opened != ERROR_SUCCESS) {
    StorageReportError(kSasErrorSystemKey, "SYSTEM", static_cast<DWORD>(opened));
    return opened;
  }
  LSTATUS first = ERROR_SUCCESS;
  const auto keep = [&first](LSTATUS status) {
    if (first == ERROR_SUCCESS) first = status;
  };
  keep(WriteTable(system, hba::kVolatileSubKey, hba::kPrefix, re_create, [&](auto write) {
    for (const auto& adapter : topology.adapters)
      write(adapter->hba.data(), adapter->hba.size());
  }));
  keep(WriteTable(system, sas_log_drv_record::kVolatileSubKey, sas_log_drv_record::kPrefix, re_create,
                  [&](auto write) {
                    for (const auto& adapter : topology.adapters)
                      for (const auto& logical : adapter->logical_drives)
                        write(logical->record.data(), logical->record.size());
                  }));
  BYTE drives_re_create = re_create;
  for (const auto& adapter : topology.adapters) {
    const DWORD count = static_cast<DWORD>(adapter->drives.size());
    // Values are numbered without gaps, so a shrinking table would keep its old tail: going from 8
    // drives to 7 would leave value 007 behind. The drive table is therefore made again when any
    // adapter has fewer drives than in the last pass.
    if (adapter->last_drive_count != 0 && count < adapter->last_drive_count) drives_re_create = 1;
    adapter->last_drive_count = count;
  }
  keep(WriteTable(system, sas_phy_drv_record::kVolatileSubKey, sas_phy_drv_record::kPrefix, drives_re_create,
                  [&](auto write) {
                    for (const auto& adapter : topology.adapters)
                      for (const auto& drive : adapter->drives)
                        write(drive->record.data(), drive->record.size());
                  }));
  keep(WriteTable(system, sas_tape_drv_record::kVolatileSubKey, sas_tape_drv_record::kPrefix, re_create,
                  [&](auto write) {
                    for (const auto& adapter : topology.adapters)
                      for (const auto& tape : adapter->tapes)
                        write(tape->record.data(), tape->record.size());
                  }));
  RegCloseKey(system);

  // Boxes are written one by one as long as each adapter's count is unchanged. A rescan or a
  // different count, up or down, has the whole box list written instead.
  bool write_all = re_create != 0;
  for (const auto& adapter : topology.adapters) {
    for (const auto& box : adapter->boxes)
      BoxListMark(&box->entry, static_cast<LONG>(kSasErrorBase));
    const DWORD count = static_cast<DWORD>(adapter->boxes.size());
    if (count != adapter->last_box_count) write_all = true;
    adapter->last_box_count = count;
  }
  if (write_all) {
    const LONG status = BoxListWriteAll(static_cast<LONG>(kSasErrorBase));
    // Only positive results count as errors here; zero and negative ones are passed over.
    if (status > 0) keep(status);
  } else {
    for (const auto& adapter : topology.adapters)
      for (const auto& box : adapter->boxes) {
        const LONG status = BoxListWriteOne(&box->entry, static_cast<LONG>(kSasErrorBase));
        if (status > 0) keep(status);
      }
  }
  return first;
}

}  // namespace

// 2 means the board is not in the table. No row uses that code, and SasBoardAccepted relies on
// this.
BYTE SasBoardModel(DWORD board_id) {
  for (const BoardRow& row : kBoards)
    if (row.board_id == board_id) return row.model;
  return 2;
}

// Besides the boards of the table, takes any id of the form 0x30xx1000: the mask drops bits 16 to
// 23, so 0x30801000 becomes 0x30001000 and passes. Such a board keeps model 2 and belongs to
// neither family.
bool SasBoardAccepted(DWORD board_id) {
  return SasBoardModel(board_id) != 2 || (board_id & 0xFF00FFFFu) == 0x30001000u;
}

// One pass over the adapters. A rescan error returns before any adapter is refreshed, and the
// published condition stays that of the last pass.
LONG SasTopologyRefresh() {
  Topology& topology = TheTopology();
  BYTE rescanned = 0;
  if (topology.rescan != 0) {
    topology.rescan = 0;
    const LONG error = RescanAdapters();
    if (error != 0) return error;
    rescanned = 1;
  }
  // With no adapters at all the condition is still 1, not 0.
  BYTE overall = 1;
  for (auto& adapter : topology.adapters) {
    RefreshAdapter(*adapter);
    overall = std::max(overall, adapter->hba[hba::kCondition]);
  }
  topology.condition = overall;
  WriteScsiMibStats(1, overall, 0);
  // After a rescan the tables are made again, since the adapters, and with them the numbering, may
  // have changed. The result is not passed on: a 0 from here says the pass ran, not that the
  // registry took it.
  WriteVolatileTree(rescanned);
  return 0;
}

// Rescans, runs a pass and copies as many adapter records as the buffer has room for, in port
// order. The count is the room in records on entry.
LONG SasGetHbaRecords(void* buffer, LONG* count) {
  if (count == nullptr) return ERROR_INVALID_DATA;
  Topology& topology = TheTopology();
  topology.rescan = 1;
  if (const LONG error = SasTopologyRefresh(); error != 0) return error;
  LONG copied = 0;
  for (const auto& adapter : topology.adapters) {
    if (buffer == nullptr || copied >= *count) break;
    std::memcpy(static_cast<BYTE*>(buffer) + static_cast<std::size_t>(copied) * hba::kSize,
                adapter->hba.data(), hba::kSize);
    ++copied;
  }
  // A count of 0 or less asks how many there are and is replaced by the total. A positive count is
  // left as it was, even when fewer records were copied.
  if (*count <= 0) *count = static_cast<LONG>(topology.adapters.size());
  return 0;
}

// As SasGetHbaRecords, for the drives of all adapters: adapters in port order, and each one's
// drives by number.
LONG SasGetPhyDrvRecords(void* buffer, LONG* count) {
  if (count == nullptr) return ERROR_INVALID_DATA;
  Topology& topology = TheTopology();
  topology.rescan = 1;
  if (const LONG error = SasTopologyRefresh(); error != 0) return error;
  LONG total = 0;
  for (const auto& adapter : topology.adapters) {
    adapter->last_drive_count = static_cast<DWORD>(adapter->drives.size());
    total += static_cast<LONG>(adapter->drives.size());
  }
  LONG copied = 0;
  for (const auto& adapter : topology.adapters)
    for (const auto& drive : adapter->drives) {
      // This leaves only the inner loop, but the same test stops each later adapter at its first
      // drive, so nothing more is copied.
      if (buffer == nullptr || copied >= *count) break;
      std::memcpy(static_cast<BYTE*>(buffer) + static_cast<std::size_t>(copied) * sas_phy_drv_record::kSize,
                  drive->record.data(), sas_phy_drv_record::kSize);
      ++copied;
    }
  if (*count <= 0) *count = total;
  return 0;
}

// Adds up what the last pass left, without touching the hardware.
SasTopologyCounts SasTopologyCountsNow() {
  SasTopologyCounts counts;
  const Topology& topology = TheTopology();
  counts.adapters = static_cast<DWORD>(topology.adapters.size());
  counts.condition = topology.condition;
  for (const auto& adapter : topology.adapters) {
    counts.drives += static_cast<DWORD>(adapter->drives.size());
    counts.logical_drives += static_cast<DWORD>(adapter->logical_drives.size());
    counts.tapes += static_cast<DWORD>(adapter->tapes.size());
    counts.boxes += static_cast<DWORD>(adapter->boxes.size());
    counts.expanders += static_cast<DWORD>(adapter->expanders.size());
  }
  return counts;
}

void SasTopologyResetForTesting() {
  // The assignment destroys the old adapters, which closes their handles and takes their boxes off
  // the box list, and it clears the rescan flag and the condition as well.
  TheTopology() = Topology{};
}

// Nodes.

SasAdapter::~SasAdapter() {
  // The boxes go first, while the handle is still open and the rest of the adapter is whole;
  // member destruction alone would come after the handle is closed.
  boxes.clear();
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

DWORD SasAdapter::port() const {
  return records::GetU32(&hba[hba::kController]);
}

// The list entry is part of this node, so a listed box has to be taken off the list before its
// memory goes.
SasBoxNode::~SasBoxNode() {
  if (listed) SasBoxRemoved(&entry);
}

// Takes the address of the device attached to the phy, not that of the adapter's own end.
SasAddress SasDeviceAddress(const SasDevice& device) {
  SasAddress address{};
  std::copy_n(device.begin() + csmi::phy_info::kAttachedSasAddress, 8, address.begin());
  return address;
}

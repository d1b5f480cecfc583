/*
 * Lists the NVMe disks of the machine, measures them, joins them to their controllers and
 * publishes the result. EnumeratePcieDisks filters the WMI disk rows, reads health and temperature
 * through the device path, and lets the catalogue find the controller, whose instance path in turn
 * leads to the PCI location in the registry. WritePcieDiskList then writes one table row and one
 * registry record per disk, and the worst condition as the status. The enumeration's outcome has
 * to travel with the list, because an empty list clears what was published after an answer but
 * changes nothing after a failure.
 */
#include "tlr/system/pcie_disks.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "common/mib_store.h"
#include "common/records/pcie_disk.h"
#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/nvme_passthrough.h"

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string Text(const WmiPropertyCollection& row, LPCWSTR name) {
  std::string text;
  row.Get(name, text, true);
  return text;
}

// A decimal property read as text and parsed with its bounds checked: nothing when it is no number or
// does not fit.
template <class T>
std::optional<T> Decimal(const WmiPropertyCollection& row, LPCWSTR name) {
  // The whole text has to be one number in the range of T. For a DWORD, "12x" stops before its
  // end, "-5" is refused because an unsigned parse takes no sign, and "99999999999" overflows; all
  // three give nothing, and the callers turn that into 0.
  const std::string text = Text(row, name);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The dependent side is searched for every disk, so it is normalised once at loading; the
// antecedent is normalised only when its association matches.
struct Association {
  std::string dependent;   // lower-cased, collapsed
  std::string antecedent;  // the raw text
};
struct Controller {
  std::string pnp_lower, driver, name, status;
};

// The controller associations and controllers, read once per enumeration when a disk first needs them.
class ControllerCatalogue {
 public:
  // The pointer is not owned: the namespace has to outlive the catalogue, as it does in
  // EnumeratePcieDisks, where it is declared first.
  explicit ControllerCatalogue(WmiNamespace* cimv2) : cimv2_(cimv2) {}

  void Join(PcieDiskInfo* disk) {
    Load();
    // Association texts are WMI object paths, in which backslashes are doubled, while the disk's
    // own ID has single ones. Both sides are lower-cased and collapsed so that the substring
    // search can match.
    const std::string disk_id = CollapseDoubledChar(Lower(disk->pnp_device_id), '\\');
    for (const Association& association : associations_) {
      if (association.dependent.find(disk_id) == std::string::npos) continue;
      std::string c = CollapseDoubledChar(Lower(association.antecedent), '\\');
      const std::size_t equals = c.find('=');
      // An antecedent without "=" names no controller.
      if (equals == std::string::npos) break;
      // What remains is the bare instance path:
      // `...Win32_SCSIController.DeviceID="PCI\\VEN_1234\\1"` has become `pci\ven_1234\1` once the
      // part up to "=" and the quotes are gone.
      c.erase(0, equals + 1);
      std::erase(c, '"');
      // The ID is stored before the controllers are searched, so it stays even when no controller
      // row matches; name, driver, status and location are then left as they were.
      disk->controller_pnp_device_id = c;
      for (const Controller& controller : controllers_) {
        if (controller.pnp_lower.find(c) == std::string::npos) continue;
        disk->controller_driver = controller.driver;
        disk->controller_name = controller.name;
        disk->controller_status = controller.status;
        ReadControllerLocation(c, disk);
        break;
      }
      break;  // the first matching association decides
    }
  }

 private:
  void Load() {
    if (loaded_) return;
    // Set before the queries run, so a query that fails is not repeated for the next disk; the
    // disks of this enumeration then simply find no match.
    loaded_ = true;
    WmiEnumerator rows = cimv2_->Query(u"SELECT * FROM Win32_SCSIControllerDevice");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection row = rows.GetCurrentInstance();
      associations_.push_back(
          {CollapseDoubledChar(Lower(Text(row, u"Dependent")), '\\'), Text(row, u"Antecedent")});
    }
    WmiEnumerator controllers = cimv2_->Query(u"SELECT * FROM Win32_SCSIController");
    while (controllers.GetNextInstance() != nullptr) {
      const WmiPropertyCollection row = controllers.GetCurrentInstance();
      controllers_.push_back({Lower(Text(row, u"PNPDeviceID")), Text(row, u"DriverName"), Text(row, u"Name"),
                              Text(row, u"Status")});
    }
  }

  WmiNamespace* cimv2_;
  bool loaded_ = false;
  std::vector<Association> associations_;
  std::vector<Controller> controllers_;
};

std::u16string RecordKey() {
  return std::u16string(kMibStoreKey) + u"\\" + pcie_disk::kSubKey;
}

void WriteStatus(DWORD worst) {
  RegKey key(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + pcie_disk::kStatusSubKey);
  key.SetValue(pcie_disk::kStatusValueName, worst);
}

void WriteStatusScalar(MIBTREE* snapshot, INT worst) {
  MIBSCALARS group(snapshot);
  if (group.Open(TornelOid({1, 2, 23}), false)) group.SetInteger(2, worst);
}

// The record also holds what the table has no column for: device path, PNP ID, partitions, slot
// number and the controller's texts.
pcie_disk::Record BuildRecord(const PcieDiskInfo& disk) {
  pcie_disk::Fields f;
  f.model = disk.model;
  f.device_path = disk.device_path;
  f.pnp_device_id = disk.pnp_device_id;
  f.firmware_revision = disk.firmware_revision;
  f.serial_number = disk.serial_number;
  f.slot_text = disk.slot_text;
  f.controller_name = disk.controller_name;
  f.controller_pnp_device_id = disk.controller_pnp_device_id;
  f.controller_driver = disk.controller_driver;
  f.controller_status = disk.controller_status;
  f.size_mb = disk.size_mb;
  f.partitions = disk.partitions;
  f.disk_index = disk.disk_index;
  f.temperature = disk.temperature;
  f.reference_temperature = disk.reference_temperature;
  f.bus = disk.bus;
  f.device = disk.device;
  f.function = disk.function;
  f.slot_number = disk.slot_number;
  f.power_on_hours = disk.power_on_hours;
  f.percentage_used = disk.percentage_used;
  f.state_code = disk.state_code;
  return pcie_disk::Build(f);
}

}  // namespace

std::string CollapseDoubledChar(std::string_view text, char separator) {
  std::string out;
  out.reserve(text.size());
  if (text.empty()) return out;
  out.push_back(text[0]);
  // The first character is copied unexamined, which keeps the leading pair of `\\HOST`. After that
  // a kept separator swallows one follower at most, so a run of three becomes two: the first is
  // kept, the second skipped, the third kept.
  for (std::size_t i = 1; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator) ++i;
  }
  return out;
}

std::string UIntToDecimal(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}

BYTE WearStateCode(DWORD percent_used) {
  // The tests run from the highest limit down, since 100 would also pass the lower ones.
  if (percent_used >= 100) return 6;
  if (percent_used >= 98) return 5;
  if (percent_used >= 95) return 4;
  return 2;
}

INT PcieDiskCondition(const PcieDiskInfo& disk) {
  // Wear outweighs a good controller status. A state of 1, not measured, leaves the decision to
  // the status, and an empty status gives 3.
  if (disk.state_code > 2) return 3;
  return Lower(disk.controller_status) == "ok" ? 2 : 3;
}

void ReadControllerLocation(std::string_view controller_pnp_id, PcieDiskInfo* disk) {
  // Reset first, so a missing key or value leaves -1 and an empty text rather than an earlier
  // location.
  disk->slot_number = -1;
  disk->slot_text.clear();
  disk->bus = disk->device = disk->function = -1;
  HKEY key = nullptr;
  const std::u16string path =
      u"SYSTEM\\CurrentControlSet\\Enum\\" + winhost::AnsiToWide(std::string(controller_pnp_id));
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  WCHAR location[128] = {};
  // One character is held back from the size, so the zeroed array stays terminated. A text longer
  // than 127 characters makes the query fail, and the location stays unknown.
  DWORD size = sizeof location - sizeof(WCHAR);
  DWORD type = 0;
  if (RegQueryValueExW(key, u"LocationInformation", nullptr, &type, reinterpret_cast<BYTE*>(location),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    std::string text =
        winhost::WideToAnsi(std::u16string(location, std::min<std::size_t>(size / sizeof(WCHAR), 127)));
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    // Cuts "...;(101,0,0)" down to "101,0,0". A text without parentheses is kept whole, so "4,5"
    // can still be read.
    if (const std::size_t open = text.find('('); open != std::string::npos) text.erase(0, open + 1);
    if (const std::size_t close = text.find(')'); close != std::string::npos) text.resize(close);
    INT* fields[] = {&disk->bus, &disk->device, &disk->function};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (INT* field : fields) {
      INT value = 0;
      auto [next, ec] = std::from_chars(at, end, value);
      if (ec != std::errc()) break;  // no number here (or one that does not fit): no more fields
      *field = value;
      at = next;
      // Just one separator is skipped, and from_chars skips no blanks: in "7, 3, 1" the comma
      // goes, the blank stays, and the parse for the device fails, leaving bus 7 and -1 for the
      // others.
      if (at < end && (*at == ',' || *at == ' ')) ++at;
    }
  }
  DWORD ui_number = 0;
  // The first query overwrote `size`, so it has to be set again for the DWORD.
  size = sizeof ui_number;
  if (RegQueryValueExW(key, u"UINumber", nullptr, &type, reinterpret_cast<BYTE*>(&ui_number), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof ui_number) {
    disk->slot_number = static_cast<INT>(ui_number);
    disk->slot_text = "PCI Slot " + UIntToDecimal(ui_number);
  }
  RegCloseKey(key);
}

PcieDiskEnumeration EnumeratePcieDisks(std::vector<PcieDiskInfo>* disks) {
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\CIMv2");
  if (!cimv2.IsConnected()) return PcieDiskEnumeration::kWmiFailed;
  WmiEnumerator rows = cimv2.Query(u"SELECT * FROM Win32_DiskDrive");
  ControllerCatalogue catalogue(&cimv2);
  // Notes a row of any disk, NVMe or not: it shows that WMI answered even if the list stays empty.
  bool any_row = false;
  while (rows.GetNextInstance() != nullptr) {
    any_row = true;
    const WmiPropertyCollection row = rows.GetCurrentInstance();
    PcieDiskInfo disk;
    disk.pnp_device_id = Text(row, u"PNPDeviceID");
    disk.model = Text(row, u"Model");
    if (Lower(disk.pnp_device_id).find("nvme") == std::string::npos &&
        Lower(disk.model).find("nvme") == std::string::npos)
      continue;
    disk.device_path = Text(row, u"DeviceID");
    disk.disk_index = Decimal<DWORD>(row, u"Index").value_or(0);
    NvmeHealth health;
    // When the health can't be read, the disk stays in the list with -1 for hours and wear and
    // state 1.
    if (ReadNvmeHealth(disk.device_path.c_str(), &health) == 0) {
      // The hours are kept as 32 bits in a signed field; the table casts them back to unsigned, so
      // counts above 2147483647 come out whole.
      disk.power_on_hours = static_cast<INT>(static_cast<DWORD>(health.power_on_hours));
      disk.percentage_used = static_cast<INT>(health.percent_used);
      disk.state_code = WearStateCode(health.percent_used);
    }
    if (ReadScsiTemperature(disk.device_path.c_str(), &disk.temperature, &disk.reference_temperature) != 0)
      continue;  // no temperature: the disk is left out
    // Has to follow the temperature read, which writes the reference this line replaces.
    if (IsOnNvmeMiniPort(disk.device_path.c_str()) == 1) disk.reference_temperature = -1;
    disk.size_mb = Decimal<std::uint64_t>(row, u"Size").value_or(0) / kBytesPerMb;
    disk.firmware_revision = Text(row, u"FirmwareRevision");
    disk.partitions = Decimal<DWORD>(row, u"Partitions").value_or(0);
    disk.serial_number = Text(row, u"SerialNumber");
    // Needs the PNP ID set above, which is the key of the search.
    catalogue.Join(&disk);
    disks->push_back(std::move(disk));
  }
  // A query that ended in an error before any disk came is a failure, not an empty machine.
  if (!rows.IsOpen() || (!any_row && rows.LastResult() != WBEM_S_FALSE))
    return PcieDiskEnumeration::kWmiFailed;
  return PcieDiskEnumeration::kAnswered;
}

void WritePcieDiskList(const std::vector<PcieDiskInfo>& disks, PcieDiskEnumeration how, MIBTREE* snapshot) {
  if (disks.empty()) {
    if (how == PcieDiskEnumeration::kWmiFailed) return;  // keep what the last cycle published
    MIBTABLE table(snapshot);
    table.Open(TornelOid({1, 2, 23, 1, 1}), 3, true);
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, RecordKey());
    WriteStatus(1);
    WriteStatusScalar(snapshot, 1);
    return;
  }
  // Lower than either condition a disk can have (2 or 3), so the first row written replaces it.
  INT worst = 1;
  // Opened only after the first row has deleted the old tree, then shared by the later records.
  std::optional<RegKey> records;
  for (std::size_t r = 0; r < disks.size(); ++r) {
    const PcieDiskInfo& disk = disks[r];
    MIBTABLE table(snapshot);
    // The first row clears what earlier cycles left, so a removed disk leaves the table.
    if (table.Open(TornelOid({1, 2, 23, 1, 1}), 3, r == 0)) {
      const INT condition = PcieDiskCondition(disk);
      // Disks behind one controller share this index, so the later one overwrites the row; their
      // records stay apart because they are named by position.
      table.SetIndex(static_cast<UINT>(disk.bus), static_cast<UINT>(disk.device),
                     static_cast<UINT>(disk.function));
      table.SetInteger(1, disk.bus);
      table.SetInteger(2, disk.device);
      table.SetInteger(3, disk.function);
      table.SetString(4, disk.model.c_str());
      table.SetString(5, disk.firmware_revision.c_str());
      table.SetString(6, disk.serial_number.c_str());
      table.SetGauge(7, static_cast<UINT>(disk.size_mb));
      table.SetInteger(8, condition);
      table.SetInteger(9, disk.temperature);
      table.SetInteger(10, disk.reference_temperature);
      table.SetString(11, disk.slot_text.c_str());
      table.SetString(12, ("Disk " + UIntToDecimal(disk.disk_index)).c_str());
      table.SetInteger(13, disk.state_code);
      // Hours that were not measured, -1, go out as 4294967295.
      table.SetCounter(14, static_cast<UINT>(disk.power_on_hours));
      table.SetGauge(15, static_cast<UINT>(disk.percentage_used));
      worst = std::max(worst, condition);
    }
    if (r == 0) {
      RegKey::DeleteTree(HKEY_LOCAL_MACHINE, RecordKey());
      records.emplace(HKEY_LOCAL_MACHINE, RecordKey());
    }
    const pcie_disk::Record record = BuildRecord(disk);
    char name[40];
    // The position is written as three upper-case hex digits: the eleventh disk, r = 10, ends in
    // "00A".
    std::snprintf(name, sizeof name, "%s%.3zX", pcie_disk::kPrefix, r);
    records->SetValue(winhost::AnsiToWide(name), record.data(), static_cast<DWORD>(record.size()));
  }
  WriteStatus(static_cast<DWORD>(worst));
  WriteStatusScalar(snapshot, worst);
}

void WritePcieDiskRows(int, MIBTREE* snapshot) {
  std::vector<PcieDiskInfo> disks;
  const PcieDiskEnumeration how = EnumeratePcieDisks(&disks);
  WritePcieDiskList(disks, how, snapshot);
}

/*
 * Turns the Fibre Channel adapter list into numbered controller rows, and publishes them as a MIB
 * table, as binary registry records and, when a status changes, as traps. Each collection builds
 * the list twice: the first build is compared with the controllers kept from the previous pass and
 * then replaces them, the second fills the table and the registry. A build reads the enumerator's
 * client list under its lock and adds a model code, a slot from the device tree for some adapters,
 * and a firmware version from SMBIOS. The kept controllers also decide whether a lost link is
 * shown, so the comparison must run before the rows are written.
 */
#include "tlr/storage/fca_collector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/smbios.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/service/process_objects.h"
#include "tlr/storage/fc_hba_enumerator.h"
#include "tlr/system/device_nodes.h"
#include "tlr/trap/trap_bindings.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

namespace hc = fca_host_controller_record;

// Stays true until the first build in the process ends, whatever its result. While it is set, a
// link found down counts as the starting state and not as a change.
bool g_first_build = true;

const COLLECTOR_CONFIG& Config() {
  // The collector table must hold an entry under this key, because the result is dereferenced at
  // once, already in the constructor's base initialiser.
  return *FindCollectorConfig(u"KPZFCA");
}

// The maker's adapters and their model codes (identifier: subsystem device id in the high 16 bits,
// subsystem vendor id in the low 16 bits).
struct ModelRow {
  DWORD identifier;
  int model;
};
constexpr ModelRow kModels[] = {
    {0xF10010DFu, 19},  // 2-port 16Gb Fibre Channel host bus adapter
    {0xF10110DFu, 20},  // 1-port 16Gb
    {0xE20010DFu, 21},  // 2-port 32Gb
    {0x00011590u, 22},  // 2-port 8Gb mezzanine
    {0x90011590u, 22},  // the same, in the other order
    {0x01041590u, 23},  // 2-port 16Gb converged
};
// The adapters whose slot the bridge walk may give.
constexpr DWORD kBridgeWalkIds[] = {0xF10010DFu, 0x01041590u};

std::u16string StorePath() {
  return std::u16string(kMibStoreKey) + u"\\" + hc::kSubKey;
}

// The controller's index is the last arc, so column 4 of controller 0 ends in 1.1.4.0.
std::vector<DWORD> Column(DWORD column, DWORD index) {
  return {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 16, 2, 7, 1, 1, column, index};
}

void Put(FcaHostControllerBytes& r, std::size_t at, std::size_t size, const std::string& text) {
  records::PutText(&r[at], size, text);
}

}  // namespace

// The whole identifier is compared, so a listed device id under a different vendor id is not
// recognised. Whatever the table lacks gets 18.
int FcaModelFromId(DWORD identifier) {
  for (const ModelRow& row : kModels)
    if (row.identifier == identifier) return row.model;
  return 18;
}

bool FcaUsesBridgeWalk(DWORD identifier) {
  return std::find(std::begin(kBridgeWalkIds), std::end(kBridgeWalkIds), identifier) !=
         std::end(kBridgeWalkIds);
}

// Finds the device by its PCI location, then reads the slot from the UI number of one of its
// ancestors. The slot is written only on success, so the caller's earlier value survives a miss.
bool FcaSlotFromBridgeWalk(BYTE bus, BYTE device, BYTE function, int* slot) {
  const auto ids = DeviceInstanceIds(u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT);
  if (!ids) return false;
  for (const std::string& id : *ids) {
    if (id.find("PCI\\VEN_") == std::string::npos) continue;
    const auto node = LocateDeviceNode(id);
    if (!node) continue;
    const auto location = DeviceTextProperty(*node, CM_DRP_LOCATION_INFORMATION, 1024);
    if (!location) continue;
    // A number missing from the text stays -1, which no BYTE argument can equal, so an incomplete
    // location never matches.
    int b = -1, d = -1, f = -1;
    FcScanLocation(*location, &b, &d, &f);
    if (b != bus || d != device || f != function) continue;
    // The parents up to the root, nearest first: first hardware id and UI number (-1 without).
    struct Parent {
      std::string hardware_id;
      // Wider than the DWORD property, so a UI number of 0xFFFFFFFF stays distinct from the -1
      // that stands for none.
      long long ui;
    };
    std::vector<Parent> parents;
    DEVINST current = *node;
    DEVINST parent = 0;
    // The walk ends where a node has no parent; the limit of 64 bounds it in any case.
    while (parents.size() < 64 && CM_Get_Parent(&parent, current, 0) == CR_SUCCESS) {
      const std::string hardware = DeviceTextProperty(parent, CM_DRP_HARDWAREID, 1024).value_or("");
      const auto ui = DeviceDwordProperty(parent, CM_DRP_UI_NUMBER);
      parents.push_back({hardware, ui ? static_cast<long long>(*ui) : -1});
      current = parent;
    }
    // Searches from the root end for three neighbours: an ACPI node, below it an Intel PCI node
    // without a UI number, below that a node with one. With five parents where [3] is ACPI, [2] is
    // the Intel node and [1] has UI number 4, g = 4 fails, g = 3 matches and the slot is 4. The
    // loop stops at g = 2 so that g - 2 stays a valid index; fewer than three parents give no
    // match.
    for (std::size_t g = parents.size(); g-- > 2;) {
      if (parents[g].hardware_id.rfind("ACPI\\", 0) == 0 &&
          parents[g - 1].hardware_id.find("PCI\\VEN_8086") != std::string::npos && parents[g - 1].ui == -1 &&
          parents[g - 2].ui != -1) {
        *slot = static_cast<int>(parents[g - 2].ui);
        return true;
      }
    }
    return false;  // the search ends at the first location match
  }
  return false;
}

// Follows handles between SMBIOS records: a type 203 record whose text names the slot, a type 240
// record that refers to it and holds the version string, and the slot or onboard device record
// that the type 203 record points to, which must agree with the PCI address. The text is left
// untouched when nothing matches.
bool FcaFirmwareFromSmbios(const SMBIOS& smbios, int slot, const std::string& pci, std::string* text) {
  if (!smbios.IsValid()) return false;
  unsigned bus = 0, device = 0, function = 0;
  // A controller without ports has no PCI location text, so the parse fails here and the HBA API's
  // firmware version is kept.
  if (std::sscanf(pci.c_str(), "0000:%02x:%02x.%01x", &bus, &device, &function) != 3) return false;
  bool found = false;
  const int oem_count = smbios.CountRecordsByType(203);
  for (int i = 0; i < oem_count; ++i) {
    const SMBIOS_RECORD* oem = smbios.GetRecordByType(203, i);
    if (oem == nullptr || !oem->Has(31, 1)) continue;  // too short for its strings
    const std::string kind = smbios.GetString(oem, oem->GetByte(29));
    const std::string place = smbios.GetString(oem, oem->GetByte(31));
    if (kind.find("Storage") == std::string::npos && kind.find("PCI") == std::string::npos &&
        kind.find("NIC") == std::string::npos)
      continue;
    // "Embedded" counts as slot 0 and "Slot 3" as 3; text with neither stays -1 and is passed
    // over. On the other side a slot of -1 is raised to 0, so it pairs with embedded devices.
    int named = -1;
    if (place.find("Embedded") != std::string::npos) {
      named = 0;
    } else if (const std::size_t at = place.find("Slot "); at != std::string::npos) {
      named = std::atoi(place.c_str() + at + 5);
    }
    if (named < 0 || named != std::max(slot, 0)) continue;
    const WORD handle = oem->GetWord(2);
    const WORD device_handle = oem->GetWord(4);
    const int version_count = smbios.CountRecordsByType(240);
    for (int v = 0; v < version_count; ++v) {
      const SMBIOS_RECORD* version = smbios.GetRecordByType(240, v);
      if (version == nullptr || !version->Has(10, 1) || version->GetWord(4) != handle) continue;
      bool matches = false;
      // Type 41 describes onboard devices and type 9 system slots. They keep the bus and the
      // device/function byte at different offsets, hence the two branches below.
      const SMBIOS_RECTYPE type = slot <= 0 ? 41 : 9;
      const int count = smbios.CountRecordsByType(type);
      for (int k = 0; k < count && !matches; ++k) {
        const SMBIOS_RECORD* place_record = smbios.GetRecordByType(type, k);
        if (place_record == nullptr || place_record->Handle() != device_handle) continue;
        if (type == 41) {
          // The upper five bits of the second byte are the device number: 0x19 >> 3 is device 3.
          // The function is not compared, so the functions of one card share a version.
          matches = place_record->Has(10, 1) && place_record->GetByte(9) == bus &&
                    (place_record->GetByte(10) >> 3) == device;
        } else {
          matches = place_record->Has(16, 1) && place_record->GetByte(15) == bus &&
                    (place_record->GetByte(16) >> 3) == device;
        }
      }
      // The search goes on after a match, so with several matching records the last one supplies
      // the text.
      if (matches) {
        *text = smbios.GetString(version, version->GetByte(10));
        found = true;
      }
    }
  }
  return found;
}

FcaHostControllerBytes FcaHostControllerRecord(const FcaController& c) {
  FcaHostControllerBytes r{};
  records::PutU32(&r[hc::kIndex], static_cast<DWORD>(c.index));
  // Narrowing to a byte makes a slot of -1 read 255 here, the same as a slot that was never set;
  // the MIB table gets the full integer.
  r[hc::kColumn2] = static_cast<BYTE>(c.slot);
  r[hc::kColumn3] = static_cast<BYTE>(c.model);
  r[hc::kColumn5] = static_cast<BYTE>(c.condition);
  Put(r, hc::kText6, hc::kText6Size, c.node_wwn);
  r[hc::kColumn8] = static_cast<BYTE>(c.overall);
  r[hc::kColumn4] = static_cast<BYTE>(c.status);
  Put(r, hc::kText10, hc::kText10Size, c.serial);
  Put(r, hc::kText12, hc::kText12WriterSize, c.port_wwn);
  Put(r, hc::kText11, hc::kText11Size, c.location);
  Put(r, hc::kText13, hc::kText13Size, c.firmware);
  Put(r, hc::kText14, hc::kText14WriterSize, c.option_rom);
  Put(r, hc::kText15, hc::kText15Size, c.pci_location);
  return r;
}

// Returns null when the trap can't be created, and the caller then sends nothing. The host name
// goes out under sysName.0, and the condition is sent multiplied by 4, so condition 3 becomes 12.
TrapPtr BuildFcaStatusTrap(const FcaController& c, const std::string& host_name) {
  TrapPtr trap = TrapCreateNumbered(kFcaStatusTrap);
  if (!trap) return nullptr;
  const DWORD index = static_cast<DWORD>(c.index);
  TRAP* t = trap.get();
  TrapAddString(t, {1, 3, 6, 1, 2, 1, 1, 5, 0}, host_name);
  TrapAddInteger(t, {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0},
                 static_cast<DWORD>(c.condition) * 4);
  TrapAddString(t, Column(11, index), c.location);
  TrapAddInteger(t, Column(1, index), index);
  TrapAddInteger(t, Column(4, index), static_cast<DWORD>(c.status));
  TrapAddInteger(t, Column(3, index), static_cast<DWORD>(c.model));
  TrapAddString(t, Column(10, index), c.serial);
  TrapAddString(t, Column(6, index), c.node_wwn);
  TrapAddString(t, Column(12, index), c.port_wwn);
  return trap;
}

void FcaResetFirstBuildForTesting() {
  g_first_build = true;
}

KPZFCADataCollector::KPZFCADataCollector()
    : DATACOLLECTOR(Config().name, Config().group, Config().revMajor, Config().revMinor,
                    CollectorEnableFlag(Config())) {}

KPZFCADataCollector::~KPZFCADataCollector() = default;

DWORD KPZFCADataCollector::RegisterMib(AXSESSION* session) {
  const auto reg = [&](std::vector<DWORD> sub) {
    std::vector<DWORD> arcs = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 16};
    arcs.insert(arcs.end(), sub.begin(), sub.end());
    std::array<BYTE, kAxOidMaxSize> oid{};
    if (!AxPutOidFromFull(oid.data(), arcs, 0)) return static_cast<DWORD>(1);
    return session->Register(oid.data(), 127);
  };
  const DWORD first = reg({1});
  const DWORD second = reg({2, 7});
  // Both subtrees are attempted even if the first fails. The second's error takes precedence, and
  // the first's is returned only when the second succeeded.
  return second != 0 ? second : first;
}

// The order matters most on the first pass: a row build run first would use up the first-build
// flag without filling saved_, and the comparison would then measure against blank entries.
void KPZFCADataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  FcaRefreshAndCompare();
  FcaWriteControllerRows(snapshot);
}

// Refreshes the adapters and makes one row for each opened one, returning the refresh's result. It
// reads saved_ for the link state but only resizes it; storing the new rows there is left to
// FcaRefreshAndCompare.
DWORD KPZFCADataCollector::FcaBuildControllerList(std::vector<FcaController>* list) {
  FcHbaEnumerator& enumerator = TheFcHbaEnumerator();
  const DWORD result = enumerator.Refresh();
  // After a failed refresh the rows come from the list published earlier.
  if (result == 0 && enumerator.FinishedEnumerations() >= 1) enumerator.PublishClientList();
  enumerator.LockClientList();
  const std::size_t n = enumerator.GetAdapterCount();
  // The opened count need not equal the client list's length: surplus adapters are cut off by the
  // check in the loop, and surplus rows keep their defaults.
  list->assign(n, FcaController{});
  // The loop reads saved_[i] for each row, so the sizes must agree. Added entries start out blank.
  saved_.resize(n);
  const SMBIOS* smbios = GetSmbios();
  std::size_t i = 0;
  for (const FcHbaAdapter& adapter : enumerator.ClientList()) {
    if (i >= n) break;
    FcaController& c = (*list)[i];
    c.index = static_cast<int>(i);
    c.slot = adapter.slot;
    c.identifier = static_cast<int>(adapter.attributes.VendorSpecificID);
    c.model = FcaModelFromId(adapter.attributes.VendorSpecificID);
    c.condition = adapter.status == 2 ? 2 : adapter.status == 3 ? 3 : adapter.status == 6 ? 4 : 1;
    c.overall = c.condition;
    // Adapter status 6 gives condition 4 and status 3; adapter status 3 gives condition 3 and
    // status 5; 2 stays 2 in both, and the rest become 1.
    c.status = c.condition == 4 ? 3 : c.condition == 3 ? 5 : c.condition;
    const auto text = [](const char* field, std::size_t size) {
      // The length is bounded by the field, which may be filled to its end with no terminator.
      return std::string(field, strnlen(field, size));
    };
    c.description = text(adapter.attributes.ModelDescription, sizeof adapter.attributes.ModelDescription);
    c.serial = text(adapter.attributes.SerialNumber, sizeof adapter.attributes.SerialNumber);
    c.location = adapter.location;
    c.node_wwn = adapter.node_wwn;
    c.firmware = text(adapter.attributes.FirmwareVersion, sizeof adapter.attributes.FirmwareVersion);
    c.option_rom = text(adapter.attributes.OptionROMVersion, sizeof adapter.attributes.OptionROMVersion);
    if (!adapter.ports.empty()) {
      const FcHbaPort& first = adapter.ports.front();
      c.port_wwn = first.port_wwn;
      char pci[32];
      std::snprintf(pci, sizeof pci, "0000:%.2X:%.2X.%.1X", first.bus, first.device, first.function);
      c.pci_location = pci;
    }
    // The slot the bridge walk finds is the one the firmware lookup names.
    if (FcaUsesBridgeWalk(adapter.attributes.VendorSpecificID) && !adapter.ports.empty()) {
      const FcHbaPort& first = adapter.ports.front();
      // The result can be ignored because a failed walk leaves the enumerator's slot in place.
      FcaSlotFromBridgeWalk(first.bus, first.device, first.function, &c.slot);
    }
    std::string firmware;
    if (smbios != nullptr && FcaFirmwareFromSmbios(*smbios, c.slot, c.pci_location, &firmware))
      c.firmware = firmware;
    // One port with its link down is enough, and 7 then replaces the status derived from the
    // adapter. The overall value set earlier is not affected.
    for (const FcHbaPort& port : adapter.ports)
      if (port.attributes.PortState == HBA_PORTSTATE_LINKDOWN) c.status = 7;
    c.status_before_hiding = c.status;
    // Carried over by row position. Once set, it stays set from build to build, so a link that has
    // changed state even once is reported from then on.
    c.changed = saved_[i].changed;
    if (g_first_build)
      c.changed = false;
    else if (c.status != saved_[i].status_before_hiding)
      c.changed = true;
    // A link down since the first build is shown as status 1, condition 1, as on a port with no
    // cable. If the status goes from 7 to 2 and back to 7, the row counts as changed and shows 7
    // with condition 3. The comparison uses status_before_hiding because the shown 1 would
    // otherwise look like a change at the next build.
    if (c.status == 7) {
      if (g_first_build || !c.changed) {
        c.status = 1;
        c.condition = 1;
      } else {
        c.condition = 3;
      }
    }
    ++i;
  }
  enumerator.UnlockClientList();
  g_first_build = false;
  return result;
}

// Controllers are paired by node name, not by row, so a reordered list raises no trap by itself.
// The statuses compared are the shown ones, so a hidden link loss sends nothing.
void KPZFCADataCollector::FcaRefreshAndCompare() {
  std::vector<FcaController> fresh;
  FcaBuildControllerList(&fresh);
  // With no adapters the build has already shrunk saved_ to nothing, so there is nothing left to
  // replace.
  if (fresh.empty()) return;
  for (const FcaController& f : fresh)
    for (const FcaController& s : saved_)
      if (f.node_wwn == s.node_wwn && f.status != s.status)
        if (TrapPtr trap = BuildFcaStatusTrap(f, TrapHostName())) TrapSend(std::move(trap));
  saved_ = fresh;
  for (FcaController& s : saved_)
    s.pci_location.clear();
}

void KPZFCADataCollector::FcaWriteControllerRows(MIBTREE* snapshot) {
  std::vector<FcaController> list;
  const DWORD result = FcaBuildControllerList(&list);
  // The stored rows are replaced only by rows of a build that succeeded.
  if (result != 0 || list.empty()) return;
  // Removing the whole key first keeps rows of adapters that are gone from outliving them, as the
  // loop writes only the indexes of this build.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, StorePath());
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({16, 2, 7, 1, 1}), 1, true)) return;
  RegKey key(HKEY_LOCAL_MACHINE, StorePath());
  static constexpr BYTE kZeros[8] = {};
  for (const FcaController& c : list) {
    table.SetIndex(static_cast<UINT>(c.index));
    table.SetInteger(1, c.index);
    table.SetInteger(2, c.slot);
    table.SetInteger(3, c.model);
    table.SetInteger(4, c.status);
    table.SetInteger(5, c.condition);
    table.SetString(6, c.node_wwn.c_str());
    // Columns 7 and 9 take nothing from the controller and are written as eight zero bytes.
    table.SetOctets(7, sizeof kZeros, kZeros);
    table.SetInteger(8, c.overall);
    table.SetOctets(9, sizeof kZeros, kZeros);
    table.SetString(10, c.serial.c_str());
    table.SetString(11, c.location.c_str());
    table.SetString(12, c.port_wwn.c_str());
    table.SetString(13, c.firmware.c_str());
    table.SetString(14, c.option_rom.c_str());
    table.SetString(15, c.pci_location.c_str());
    // Receives the adapter's own state, so a lost link shows in columns 4 and 5 but does not alter
    // the value passed here.
    UpdateCondition(c.overall);
    char name[32];
    std::snprintf(name, sizeof name, hc::kValueNameFormat, static_cast<unsigned>(c.index));
    const FcaHostControllerBytes record = FcaHostControllerRecord(c);
    key.SetValue(winhost::AnsiToWide(name), record.data(), static_cast<DWORD>(record.size()));
  }
}

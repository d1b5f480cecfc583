/*
 * Collects the PCI devices and slots of the machine into two tables of the snapshot and a set of
 * binary records in the registry. CollectPciTables drives it: for each present device it merges
 * the configuration manager's properties with the identifiers parsed from the device's id texts,
 * leaves out bridges and similar system devices, and writes the rows. The SMBIOS slot structures
 * then refine the entry, so the record must be built after the rows. Slots that SMBIOS does not
 * report as in use are added last, and all records are sorted by location before they replace the
 * stored ones.
 */
#include "tlr/system/pci_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "common/mib_store.h"
#include "common/records/pci_slot.h"
#include "common/regkey.h"
#include "common/smbios.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/registry/registry.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/device_nodes.h"

namespace {

// SMBIOS system-slot structure (type 9) fields.
constexpr SMBIOS_RECTYPE kSlotType = 9;
// Byte offsets from the start of the structure. The id at 9 is a two-byte value; the byte at 16
// packs the device into its upper five bits and the function into the lower three.
constexpr std::size_t kSlotTypeByte = 5;
constexpr std::size_t kSlotWidth = 6;
constexpr std::size_t kSlotUsage = 7;
constexpr std::size_t kSlotId = 9;
constexpr std::size_t kSlotBus = 15;
constexpr std::size_t kSlotDeviceFunction = 16;

// A slot structure from before bus and device numbers were added (shorter than 17 bytes) belongs to no
// device; its empty slot takes bus 0xFF.
constexpr DWORD kNoSlotBus = 0xFF;

// An ancestor chain longer than this is taken as a loop in the tree.
constexpr int kMaxAncestors = 64;

constexpr char kEmptyDescription[] = "(Empty)";

// Both bytes must lie inside the structure, whose length differs between SMBIOS versions; callers
// check this before they use the bus or device.
bool HasSlotAddress(const SMBIOS_RECORD& slot) {
  return slot.Has(kSlotBus, 1) && slot.Has(kSlotDeviceFunction, 1);
}

// Folds ASCII letters alone, so the result does not depend on the locale and keeps the length of
// the input.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The texts after `key` in `text`, or nothing when it does not occur.
std::optional<std::string_view> After(std::string_view text, std::string_view key) {
  // The result is a view into `text`, not a copy, so the caller's text must outlive it. It is
  // empty, but present, when the key stands at the very end.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + key.size());
}

std::string Ansi(const std::u16string& wide) {
  return winhost::WideToAnsi(wide);
}

// The identifiers of a node's hardware-ID multi-string, bounded by the size returned.
std::optional<std::vector<std::string>> HardwareIds(DEVINST node) {
  ULONG length = 0;
  ULONG type = 0;
  // The first call passes no buffer and learns the size in bytes; CR_BUFFER_SMALL is therefore the
  // normal answer here, not a failure.
  CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, nullptr, &length, 0);
  if (result != CR_BUFFER_SMALL && result != CR_SUCCESS) return std::nullopt;
  // One character more than reported, kept zero and left out of the length passed on: for 20 bytes
  // the buffer has 11 characters and the second call may fill 10. Should the property grow between
  // the calls, the second one fails and the result is empty.
  std::vector<WCHAR> buffer(length / sizeof(WCHAR) + 1, 0);
  length = static_cast<ULONG>((buffer.size() - 1) * sizeof(WCHAR));
  if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, buffer.data(), &length, 0) !=
      CR_SUCCESS)
    return std::nullopt;
  const std::size_t chars = std::min<std::size_t>(length / sizeof(WCHAR), buffer.size() - 1);
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < chars;) {
    std::size_t end = at;
    while (end < chars && buffer[end] != 0)
      ++end;
    if (end == at) break;  // the empty text that ends the list
    ids.push_back(Ansi(std::u16string(buffer.data() + at, end - at)));
    at = end + 1;
  }
  return ids;
}

// The default comparison goes by bus, then device, then function, and gives the order that the
// finder's map needs for its keys.
struct Location {
  DWORD bus = 0, device = 0, function = 0;
  auto operator<=>(const Location&) const = default;
};

// Parts missing from the location text stay 0, so a node without any text is placed at 0:0.0.
Location NodeLocation(DEVINST node) {
  Location location;
  if (std::optional<std::string> text = DeviceTextProperty(node, CM_DRP_LOCATION_INFORMATION, 1024))
    ParsePciLocation(*text, &location.bus, &location.device, &location.function);
  return location;
}

// The slot number of a device behind a switch, from the ancestors of the first PCI node at its location
// (every PCI node, present or not, is listed once per cycle and indexed by location).
class SwitchSlotFinder {
 public:
  // The index is built at the first question, so a machine without a device that needs it never
  // pays for listing every node.
  std::optional<DWORD> SlotOf(const Location& location) {
    if (!indexed_) Index();
    auto it = first_at_.find(location);
    if (it == first_at_.end()) return std::nullopt;
    return SlotFromAncestors(it->second);
  }

 private:
  void Index() {
    // Set before the listing, so a failed listing is not tried again for each later device;
    // lookups then find nothing.
    indexed_ = true;
    std::optional<std::vector<std::string>> ids = DeviceInstanceIds(u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR);
    if (!ids) return;
    for (const std::string& id : *ids) {
      if (id.find("PCI\\VEN_") == std::string::npos) continue;
      std::optional<DEVINST> node = LocateDeviceNode(id);
      if (!node) continue;
      first_at_.emplace(NodeLocation(*node), *node);  // keeps the first at each location
    }
  }

  // Climbs from the node towards the root, then searches the collected chain from the root end for
  // three neighbours: an ACPI node, below it an Intel PCI node without a UI number, and below that
  // a node with one, whose number is the slot. For a chain, parent first, of [no number, number 3,
  // Intel without number, ACPI], k = 3 matches and gives 3.
  static std::optional<DWORD> SlotFromAncestors(DEVINST node) {
    // The number is wider than a DWORD so that -1 can mean "none" without colliding with any real
    // 32-bit value.
    struct Ancestor {
      std::string first_id;
      long long ui_number;  // -1: none
    };
    std::vector<Ancestor> chain;
    std::set<DEVINST> seen = {node};
    DEVINST at = node;
    for (int steps = 0; steps < kMaxAncestors; ++steps) {
      DEVINST parent = 0;
      // The climb ends at the root, where there is no parent, or when a node comes up a second
      // time.
      if (CM_Get_Parent(&parent, at, 0) != CR_SUCCESS || !seen.insert(parent).second) break;
      // Must move up before the `continue` below: an ancestor whose hardware ids can't be read is
      // left out of the chain, but the climb goes on above it. Neighbours in the chain are thus
      // not necessarily parent and child.
      at = parent;
      std::optional<std::vector<std::string>> ids = HardwareIds(parent);
      if (!ids) continue;
      const std::optional<DWORD> ui = DeviceDwordProperty(parent, CM_DRP_UI_NUMBER);
      chain.push_back({ids->empty() ? std::string() : ids->front(), ui ? static_cast<long long>(*ui) : -1});
    }
    // Needed before size() - 1, which would wrap around for an empty chain. A chain of two gets
    // past it but skips the loop, since the pattern takes three nodes.
    if (chain.size() < 2) return std::nullopt;
    for (std::size_t k = chain.size() - 1; k >= 2; --k) {
      if (chain[k].first_id.rfind("ACPI\\", 0) == 0 &&
          chain[k - 1].first_id.find("PCI\\VEN_8086") != std::string::npos && chain[k - 1].ui_number == -1 &&
          chain[k - 2].ui_number != -1)
        return static_cast<DWORD>(chain[k - 2].ui_number);
    }
    return std::nullopt;
  }

  bool indexed_ = false;
  std::map<Location, DEVINST> first_at_;
};

// Cuts the text to fit and always terminates it; bytes after the terminator are not cleared.
void CopyText(std::array<char, PciDeviceEntry::kTextSize>& area, std::string_view text) {
  const std::size_t n = std::min(text.size(), area.size() - 1);
  std::memcpy(area.data(), text.data(), n);
  area[n] = 0;
}

// Writes the slot row and the function row, then updates the entry's width and kind from the
// SMBIOS slot at its address. That last step changes the entry alone, for the DeviceRecord call
// that follows; the rows already written keep their values.
void WriteDeviceRows(MIBTREE* snapshot, const SMBIOS* smbios, PciDeviceEntry* entry) {
  const std::array<BYTE, 8> board = PciBoardId(entry->subsystem);
  MIBTABLE slots(snapshot);
  if (slots.Open(TornelOid({1, 2, 13, 1, 1}), 2, false)) {
    slots.SetIndex(entry->bus, entry->device);
    slots.SetInteger(1, static_cast<INT>(entry->bus));
    slots.SetInteger(2, static_cast<INT>(entry->device));
    slots.SetInteger(3, static_cast<INT>(entry->slot_number));
    slots.SetOctets(4, board.size(), board.data());
    if (entry->description[0] != 0) slots.SetString(5, entry->description.data());
    DWORD width = entry->width_code;
    if (smbios != nullptr) {
      // Matches by slot number, not by address, and runs to the end, so the last structure with
      // this id supplies the row's width. Without a match the entry's preset width stays.
      for (const SMBIOS_RECORD& slot : smbios->Records())
        if (slot.Type() == kSlotType && slot.GetWord(kSlotId) == entry->slot_number)
          width = PciWidthCode(slot.GetByte(kSlotWidth));
    }
    slots.SetInteger(6, static_cast<INT>(width));
    slots.SetInteger(8, 0);
    slots.SetInteger(9, static_cast<INT>(entry->slot_kind));
    slots.SetInteger(10, 2);
    for (UINT column : {11u, 12u, 13u})
      slots.SetInteger(column, 0);
  }
  MIBTABLE functions(snapshot);
  if (functions.Open(TornelOid({1, 2, 13, 2, 1}), 3, false)) {
    functions.SetIndex(entry->bus, entry->device, entry->function);
    functions.SetInteger(1, static_cast<INT>(entry->bus));
    functions.SetInteger(2, static_cast<INT>(entry->device));
    functions.SetInteger(3, static_cast<INT>(entry->function));
    // Without a class code, columns 4 and 5 stay unset; a code whose base class has no name sets
    // column 4 alone.
    if (entry->has_class_code) {
      functions.SetString(4, entry->class_code.c_str());
      if (const char* name = PciClassName(entry->base_class)) functions.SetString(5, name);
    }
    functions.SetInteger(6, entry->device_id);
    functions.SetInteger(7, entry->vendor_id);
    functions.SetInteger(8, entry->revision);
    functions.SetInteger(9, 255);
    functions.SetInteger(10, 2);
  }
  if (smbios != nullptr) {
    for (const SMBIOS_RECORD& slot : smbios->Records()) {
      if (slot.Type() != kSlotType || !HasSlotAddress(slot)) continue;
      // The shift drops the function: 0x29 is device 5, function 1. Every function of a card
      // therefore takes the data of the first slot structure with its bus and device.
      if (slot.GetByte(kSlotBus) == entry->bus && (slot.GetByte(kSlotDeviceFunction) >> 3) == entry->device) {
        entry->width_code = PciWidthCode(slot.GetByte(kSlotWidth));
        entry->slot_kind = PciSlotKind(slot.GetByte(kSlotTypeByte));
        break;
      }
    }
  }
}

// The location is kept beside the finished bytes so that StoreRecords can sort without decoding
// them.
struct PendingRecord {
  DWORD bus, device, function;
  pci_slot::Record bytes;
};

// Packs an entry into the stored form. Call it after WriteDeviceRows, which may still change the
// width and the kind.
pci_slot::Record DeviceRecord(const PciDeviceEntry& entry) {
  pci_slot::Fields f;
  f.bus = entry.bus;
  f.device = entry.device;
  f.function = entry.function;
  f.slot_number = entry.slot_number;
  f.width_code = static_cast<BYTE>(entry.width_code);
  f.slot_kind = static_cast<BYTE>(entry.slot_kind);
  f.bus_again = entry.bus;
  f.board_id = PciBoardId(entry.subsystem);
  f.description = entry.description.data();
  f.function_condition = 2;
  f.base_class = entry.base_class;
  f.subclass = entry.subclass;
  f.programming_interface = entry.programming_interface;
  const char* name = entry.has_class_code ? PciClassName(entry.base_class) : nullptr;
  f.class_name = name != nullptr ? name : "";
  f.device_id = entry.device_id;
  f.vendor_id = entry.vendor_id;
  f.revision = entry.revision;
  f.function_marker = 0xFF;
  return pci_slot::Build(f);
}

void WriteEmptySlots(MIBTREE* snapshot, const SMBIOS* smbios, std::vector<PendingRecord>* records) {
  if (smbios == nullptr) return;
  for (const SMBIOS_RECORD& slot : smbios->Records()) {
    if (slot.Type() != kSlotType) continue;
    const BYTE usage = slot.GetByte(kSlotUsage);
    // Usage 3 means available, and 1 and 2 (other, unknown) are treated the same way; 4, in use,
    // is left to the device rows.
    if (usage < 1 || usage > 3) continue;
    const DWORD bus = HasSlotAddress(slot) ? slot.GetByte(kSlotBus) : kNoSlotBus;
    const WORD slot_id = slot.GetWord(kSlotId);
    const BYTE width = PciWidthCode(slot.GetByte(kSlotWidth));
    // A real board id from PciBoardId ends in four zero bytes, so eight 0xFF bytes can't be
    // mistaken for one.
    const std::array<BYTE, 8> none = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MIBTABLE slots(snapshot);
    if (slots.Open(TornelOid({1, 2, 13, 1, 1}), 2, false)) {
      slots.SetIndex(bus, 0u);
      slots.SetInteger(1, static_cast<INT>(bus));
      slots.SetInteger(2, 0);
      slots.SetInteger(3, slot_id);
      slots.SetOctets(4, none.size(), none.data());
      slots.SetString(5, kEmptyDescription);
      slots.SetInteger(6, width);
      slots.SetInteger(8, 0);
      slots.SetInteger(9, PciSlotKind(slot.GetByte(kSlotTypeByte)));
      slots.SetInteger(10, 2);
      for (UINT column : {11u, 12u, 13u})
        slots.SetInteger(column, 0);
    }
    pci_slot::Fields f;
    f.bus = bus;
    f.slot_number = slot_id;
    f.width_code = width;
    f.slot_kind = 6;
    f.board_id = none;
    f.description = kEmptyDescription;
    // Only the bus comes from the structure; device and function are 0, which decides where the
    // record sorts.
    records->push_back({bus, 0, 0, pci_slot::Build(f)});
  }
}

void StoreRecords(std::vector<PendingRecord>* records) {
  // With nothing collected, the records of the previous cycle stay in the registry.
  if (records->empty()) return;
  // Records at the same location keep their order of arrival, so a device comes before an empty
  // slot, which is added later.
  std::stable_sort(records->begin(), records->end(), [](const PendingRecord& a, const PendingRecord& b) {
    return std::tie(a.bus, a.device, a.function) < std::tie(b.bus, b.device, b.function);
  });
  const std::u16string path = PciSlotKey();
  // The old key goes first; otherwise a shorter list would leave the higher-numbered values of a
  // longer one behind. Anything else kept under this key is lost each time.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
  RegKey key(HKEY_LOCAL_MACHINE, path);
  for (std::size_t i = 0; i < records->size(); ++i) {
    char name[24];
    // The position in sorted order as at least three hex digits: the first is PciSlot000, the 27th
    // PciSlot01A. The buffer just holds the prefix, 16 digits and the terminator.
    std::snprintf(name, sizeof name, "PciSlot%.3zX", i);
    key.SetValue(winhost::AnsiToWide(name), (*records)[i].bytes.data(), static_cast<DWORD>(pci_slot::kSize));
  }
}

}  // namespace

std::u16string PciSlotKey() {
  return std::u16string(kMibStoreKey) + u"\\TornelServer\\Std_Equip\\Component\\PCI\\Slot";
}

// Codes 5 to 14 move down by two, so 8 becomes 6 and 14 becomes 12; everything outside that range
// becomes 1.
BYTE PciWidthCode(BYTE smbios_width) {
  return (smbios_width >= 5 && smbios_width <= 14) ? static_cast<BYTE>(smbios_width - 2) : 1;
}

// Types outside the two groups give 6, the same value that CollectPciTables presets for a device
// without a matching slot.
BYTE PciSlotKind(BYTE t) {
  if (t >= 0x14 && t <= 0x17) return 8;
  if (t == 0x1F || t == 0x20) return 7;
  return 6;
}

const char* PciClassName(BYTE base_class) {
  static const char* const kNames[] = {
      "Mass storage controller",
      "Network controller",
      "Display controller",
      "Multimedia device",
      "Memory controller",
      "Bridge device",
      "Simple communications controller",
      "Base system peripheral",
      "Input device",
      "Docking station",
      "Processor",
      "Serial bus controller",
      "Wireless controller",
      "Intelligent I/O controller",
      "Satellite communications controller",
      "Encryption/Decryption controller",
      "Data acquisition and signal processing controller",
  };
  // Class 0 has no name, so the table starts at 1: 12 gives "Serial bus controller". The upper
  // bound must follow the number of names. The texts are static, and callers may keep the pointer.
  if (base_class < 1 || base_class > 17) return nullptr;
  return kNames[base_class - 1];
}

// The low half of the subsystem value is the vendor and is stored first, high byte first:
// 0x00078086 becomes 80 86 00 07 and four zeros.
std::array<BYTE, 8> PciBoardId(DWORD subsystem) {
  const WORD vendor = static_cast<WORD>(subsystem & 0xFFFF);
  const WORD device = static_cast<WORD>(subsystem >> 16);
  return {static_cast<BYTE>(vendor >> 8),
          static_cast<BYTE>(vendor),
          static_cast<BYTE>(device >> 8),
          static_cast<BYTE>(device),
          0,
          0,
          0,
          0};
}

// Reads "PCI bus 23, device 0, function 1" in any letter case as 23, 0 and 1. An output whose word
// or digits are missing is left as it was, so callers set their defaults first.
void ParsePciLocation(std::string_view text, DWORD* bus, DWORD* device, DWORD* function) {
  const std::string lower = Lower(text);
  auto number = [&](std::string_view word, DWORD* out) {
    std::optional<std::string_view> rest = After(lower, word);
    if (!rest) return;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : *rest) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0xFFFFFFFFu) return;  // beyond 32 bits: not taken
      ++digits;
    }
    if (digits > 0) *out = static_cast<DWORD>(value);
  };
  number("bus ", bus);
  number("device ", device);
  number("function ", function);
}

// Walks a list of zero-terminated texts up to the first empty one. A field is taken only while it
// is still 0, so the earliest text with a usable value wins.
void ParsePciIdentifiers(const char* area, std::size_t size, PciDeviceEntry* entry) {
  for (std::size_t at = 0; at < size;) {
    std::size_t end = at;
    while (end < size && area[end] != 0)
      ++end;
    const std::string_view text(area + at, end - at);
    if (text.empty()) break;
    if (std::optional<std::string_view> r = After(text, "VEN_"); r && entry->vendor_id == 0)
      if (std::optional<DWORD> v = HexDigits(*r, 4)) entry->vendor_id = static_cast<WORD>(*v);
    if (std::optional<std::string_view> r = After(text, "DEV_"); r && entry->device_id == 0)
      if (std::optional<DWORD> v = HexDigits(*r, 4)) entry->device_id = static_cast<WORD>(*v);
    if (std::optional<std::string_view> r = After(text, "SUBSYS_"); r && entry->subsystem == 0)
      if (std::optional<DWORD> v = HexDigits(*r, 8)) entry->subsystem = *v;
    if (std::optional<std::string_view> r = After(text, "REV_"); r && entry->revision == 0)
      if (std::optional<DWORD> v = HexDigits(*r, 2)) entry->revision = static_cast<BYTE>(*v);
    // The three class fields are taken together from one text: CC_0200 sets base class 2 and
    // subclass 0 and leaves the interface at 0, while CC_010802 sets 1, 8 and 2. The kept class
    // text is everything after the tag.
    if (entry->base_class == 0 && entry->subclass == 0 && entry->programming_interface == 0) {
      if (std::optional<std::string_view> r = After(text, "CC_")) {
        // Up to three hex pairs: base class, subclass, programming interface.
        BYTE* fields[] = {&entry->base_class, &entry->subclass, &entry->programming_interface};
        std::size_t pairs = 0;
        while (pairs < 3) {
          // The position is held to the text's length because substr throws when it starts beyond
          // the end; at the end it gives an empty text.
          std::optional<DWORD> v = HexDigits(r->substr(std::min(r->size(), 2 * pairs)), 2);
          if (!v) break;
          *fields[pairs++] = static_cast<BYTE>(*v);
        }
        if (pairs > 0) {
          entry->class_code = std::string(*r);
          entry->has_class_code = true;
        }
      }
    }
    at = end + 1;
  }
}

void AppendPciHardwareIds(const std::vector<std::string>& ids, PciDeviceEntry* entry) {
  // Starts behind the terminator of the text already there. The instance id must be in place
  // first, since with an empty area ParsePciIdentifiers would stop at once.
  std::size_t offset = ::strnlen(entry->hardware_ids.data(), entry->hardware_ids.size()) + 1;
  for (const std::string& id : ids) {
    // The strict comparison leaves the area's last byte unwritten.
    if (offset + id.size() + 1 < entry->hardware_ids.size()) {
      std::memcpy(entry->hardware_ids.data() + offset, id.data(), id.size());
      entry->hardware_ids[offset + id.size()] = 0;
    }
    // Advances even past an id that did not fit. The offset is then at or beyond the end, so all
    // later ids are dropped too and a shorter one can't slip in after a gap.
    offset += id.size() + 1;
  }
}

void CollectPciTables(const SMBIOS* smbios, std::vector<PciDeviceEntry>* current, MIBTREE* snapshot) {
  // From here on a null pointer stands for "no usable SMBIOS", the one condition the helpers test.
  if (smbios != nullptr && !smbios->IsValid()) smbios = nullptr;
  MIBTABLE slots(snapshot);
  slots.Open(TornelOid({1, 2, 13, 1, 1}), 2, true);
  MIBTABLE functions(snapshot);
  functions.Open(TornelOid({1, 2, 13, 2, 1}), 3, true);

  std::vector<PendingRecord> records;
  current->clear();
  SwitchSlotFinder switch_slots;
  if (std::optional<std::vector<std::string>> ids =
          DeviceInstanceIds(u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT)) {
    for (const std::string& id : *ids) {
      PciDeviceEntry entry;
      CopyText(entry.hardware_ids, id);
      if (id.find("PCI\\VEN_") == std::string::npos) continue;
      std::optional<DEVINST> node = LocateDeviceNode(id);
      // A listed device that can't be opened stays in `current` with just its id, and gets neither
      // rows nor a record.
      if (!node) {
        current->push_back(entry);
        continue;
      }
      const Location location = NodeLocation(*node);
      entry.bus = location.bus;
      entry.device = location.device;
      entry.function = location.function;
      std::optional<std::string> description = DeviceTextProperty(*node, CM_DRP_FRIENDLYNAME, 512);
      if (!description) description = DeviceTextProperty(*node, CM_DRP_DEVICEDESC, 512);
      if (description) CopyText(entry.description, *description);
      entry.slot_number = DeviceDwordProperty(*node, CM_DRP_UI_NUMBER).value_or(0);
      if (std::optional<std::vector<std::string>> hardware = HardwareIds(*node))
        AppendPciHardwareIds(*hardware, &entry);
      // Runs after the hardware ids are appended, because they carry the class code that the
      // instance id lacks.
      ParsePciIdentifiers(entry.hardware_ids.data(), entry.hardware_ids.size(), &entry);
      // Leaves out bridges (6), memory controllers (5) and base peripherals of subclass 0, from
      // `current` as well. A device whose class is unknown has base class 0 and is kept.
      if (entry.base_class == 6 || entry.base_class == 5 || (entry.base_class == 8 && entry.subclass == 0))
        continue;
      entry.width_code = 6;
      entry.slot_kind = 6;
      // For these two devices the number found among the ancestors replaces their own. It must be
      // settled before WriteDeviceRows, which looks up the slot width by it.
      if (entry.vendor_id == 0x10DF && (entry.device_id == 0xF100 || entry.device_id == 0xE200)) {
        if (std::optional<DWORD> slot = switch_slots.SlotOf(location)) entry.slot_number = *slot;
      }
      WriteDeviceRows(snapshot, smbios, &entry);
      records.push_back({entry.bus, entry.device, entry.function, DeviceRecord(entry)});
      // The move comes last, after the rows and the record have been made from the entry.
      current->push_back(std::move(entry));
    }
  }
  // Runs even when the device list could not be read, so the empty slots can still be stored.
  WriteEmptySlots(snapshot, smbios, &records);
  StoreRecords(&records);
}

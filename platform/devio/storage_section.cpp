// The machine description's `storage` section: the CSMI host adapters behind the SCSI ports, each
// served as the device "\\.\Scsi<port>:" by the model of csmi_hba_model.h. A section that can't be
// used ends the process (exit 78) naming the member at fault.
//
//   "storage": {"adapters": [{
//     "port": 2, "board_id": "0x41031E5B", "pci": "17:00.0", "serial": "...", "firmware": "16.0.1.0",
//     "bios": "8.37.0.0", "status": "good" | "failed" | "other", "connectors": ["1I", ...],
//     "phys": ["exp0", "exp0", null, ...],            (what each adapter phy reaches, by device id)
//     "devices": {
//       "exp0": {"kind": "expander", "sas_address": "500A0B0000000100",
//                "phys": ["disk1", {"device": "enc0", "virtual": true}, ...]},
//       "disk1": {"kind": "disk", "sas_address": "...", "protocol": "ssp" | "sata", "vendor": "...",
//                 "product": "...", "revision": "...", "serial": "...", "last_lba": 0, "block_length": 512,
//                 "rpm": 10000, "solid_state": false, "wear": {"hours": 0, "used": 0, "worn_out": false},
//                 "temperature": 30, "reference_temperature": 60, "ie_asc": 0, "ie_ascq": 0,
//                 "grown_defects": 0},
//       "tape0": {"kind": "tape", ...the disk's identity members},
//       "enc0": {"kind": "enclosure", ...identity, "supplies": [1, 1], "fans": [1, 1], "sensors": [1],
//                "bays": ["disk1", null, ...], "bay_status": [1, 5, ...]}},
//     "raid_sets": [{"type": 2, "capacity_mib": 1000, "status": 0,
//                    "drives": [{"device": "disk1", "usage": 1, "status": 0}]}],
//     "volumes": [{"path": 0, "target": 20}],
//     "placements": {"disk1": {"path": 0, "target": 9, "bay": 4, "slot_id": 0}}}],
//    "ata": {...}}                                  (the ATA disks and SATA ports: ata_models.h)
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/devio/csmi_hba_model.h"
#include "platform/devio/device_model.h"
#include "platform/devio/storage_section.h"
#include "platform/machine/description_members.h"
#include "platform/machine/host_changed_section.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::devio {
namespace {

using csmi_model::Address;
using csmi_model::HbaDescription;
using nlohmann::json;

// The parsers below go on after a Bad call as if the check had held (they convert the text, index
// the list, follow the iterator), so Bad must not return to them.
const DescriptionMembers<MachineError> kMembers("storage.json: ");

using Adapters = std::map<DWORD, HbaDescription>;

// CurrentAdapters and StorageDeviceResponse both read the changes through this one name, so that a
// device asked directly and a device behind a port see the same changes.
constexpr char kStateFile[] = "storage/state.json";

// Turns a device's "sas_address" into the key under which ParseAdapter files targets, expanders
// and placements. A missing member reads as an empty text and fails the length check.
Address ParseAddress(const json& object, const std::string& where) {
  const std::string text = kMembers.TextOr(object, "sas_address", where, "");
  // Exactly 16 hex digits make 64 bits, so the conversion below can neither overflow nor stop at a
  // stray character such as a "0x" prefix or a sign.
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    kMembers.Bad(where + ".sas_address", "expected 16 hex digits");
  return csmi_model::MakeAddress(std::stoull(text, nullptr, 16));
}

// Reads an optional list of enclosure element codes. An absent list gives an empty one; a present
// list keeps its order, since the position of a code says which element it belongs to.
std::vector<BYTE> Codes(const json& object, const char* name, const std::string& where) {
  std::vector<BYTE> codes;
  auto it = object.find(name);
  if (it == object.end()) return codes;
  if (!it->is_array() || it->size() > 255)
    kMembers.Bad(where + "." + name, "expected a list of at most 255 status codes");
  for (std::size_t i = 0; i < it->size(); ++i) {
    // The JSON library holds a number as unsigned only when it is written as a non-negative
    // integer, so -1 and 1.0 are refused along with 16.
    if (!(*it)[i].is_number_unsigned() || (*it)[i].get<std::uint64_t>() > 15)
      kMembers.Bad(where + "." + name + "[" + std::to_string(i) + "]", "expected a status code 0 to 15");
    codes.push_back(static_cast<BYTE>((*it)[i].get<std::uint64_t>()));
  }
  return codes;
}

void ParseWords(const std::string& text, WORD (&words)[4], const std::string& where) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF || b > 0xFFFF ||
      c > 0xFFFF || d > 0xFFFF)
    kMembers.Bad(where, "expected four numbers \"a.b.c.d\"");
  words[0] = static_cast<WORD>(a);
  words[1] = static_cast<WORD>(b);
  words[2] = static_cast<WORD>(c);
  words[3] = static_cast<WORD>(d);
}

// Builds one adapter. Plain members come first, then the devices in two passes (ids with kind and
// address, then the full expanders and targets), then the lists that refer to devices. RAID sets
// copy serials out of the targets, so they have to stay after the second pass. A member that is
// absent keeps the default given beside it or set by HbaDescription.
HbaDescription ParseAdapter(const json& a, const std::string& where) {
  if (!a.is_object()) kMembers.Bad(where, "expected an object");
  HbaDescription h;
  h.board_id = static_cast<DWORD>(kMembers.Number(a, "board_id", where, h.board_id, 0xFFFFFFFFu));
  const std::string pci = kMembers.TextOr(a, "pci", where, "17:00.0");
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  // All three parts are hex: "17:00.0" gives bus 23, device 0, function 0. The limits are those of
  // a PCI address (8, 5 and 3 bits), and the tail character refuses trailing text as in
  // ParseWords.
  if (std::sscanf(pci.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 || bus > 255 ||
      device > 31 || function > 7)
    kMembers.Bad(where + ".pci", "expected \"bus:device.function\" in hex");
  h.bus = static_cast<BYTE>(bus);
  h.device = static_cast<BYTE>(device);
  h.function = static_cast<BYTE>(function);
  h.serial = kMembers.TextOr(a, "serial", where, h.serial);
  if (h.serial.size() > 80) kMembers.Bad(where + ".serial", "at most 80 characters");
  ParseWords(kMembers.TextOr(a, "firmware", where, "1.0.0.0"), h.firmware, where + ".firmware");
  ParseWords(kMembers.TextOr(a, "bios", where, "1.0.0.0"), h.bios, where + ".bios");
  const std::string status = kMembers.TextOr(a, "status", where, "good");
  if (status != "good" && status != "failed" && status != "other")
    kMembers.Bad(where + ".status", "good, failed or other");
  // The check above has left only three words, so the last arm stands for "other" alone. A new
  // word needs a change in both places.
  h.status = status == "good" ? 1 : status == "failed" ? 2 : 9;
  if (auto it = a.find("connectors"); it != a.end()) {
    if (!it->is_array() || it->size() > 32) kMembers.Bad(where + ".connectors", "expected at most 32 texts");
    // A given list replaces the default connectors instead of adding to them, so an empty list
    // leaves the adapter with none.
    h.connectors.clear();
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (!(*it)[i].is_string())
        kMembers.Bad(where + ".connectors[" + std::to_string(i) + "]", "expected a text");
      h.connectors.push_back((*it)[i].get<std::string>());
    }
  }
  // Devices first: phys, expanders, bays and RAID sets name them.
  std::map<std::string, std::pair<std::string, Address>> devices;  // id -> kind, address
  const json empty = json::object();
  const json& list = a.contains("devices") ? a["devices"] : empty;
  if (!list.is_object()) kMembers.Bad(where + ".devices", "expected an object of devices by id");
  // First pass: only kind and address, for all ids. An expander or enclosure may name a device
  // that comes later in the object, so no reference can be resolved until this map is complete.
  for (const auto& [id, d] : list.items()) {
    const std::string at = where + ".devices." + id;
    if (!d.is_object()) kMembers.Bad(at, "expected an object");
    const std::string kind = kMembers.TextOr(d, "kind", at, "");
    if (kind != "disk" && kind != "tape" && kind != "enclosure" && kind != "expander")
      kMembers.Bad(at + ".kind", "disk, tape, enclosure or expander");
    devices[id] = {kind, ParseAddress(d, at)};
  }
  // Resolves one reference to a device, for expander phys, bays, adapter phys and RAID drives
  // alike. Null gives a default Attached, meaning nothing is there; a text is the id itself; an
  // object carries the id in "device" and may add "virtual". Thus "exp0" of kind expander yields
  // its address with type 32 and protocols 2, while a sata disk yields type 16 and protocols 1.
  const auto attached = [&](const json& entry, const std::string& at) {
    csmi_model::Attached result;
    if (entry.is_null()) return result;
    std::string id;
    if (entry.is_string()) {
      id = entry.get<std::string>();
    } else if (entry.is_object()) {
      id = kMembers.TextOr(entry, "device", at, "");
      result.virtual_phy = kMembers.Flag(entry, "virtual", at);
    } else {
      kMembers.Bad(at, "expected a device id, an object or null");
    }
    auto it = devices.find(id);
    // An unknown id is an error and not an empty phy. Devices the host has removed do not end
    // here, because WithChanges leaves them in "devices" and only clears the phys and bays that
    // name them.
    if (it == devices.end()) kMembers.Bad(at, "no device \"" + id + "\"");
    const auto& [kind, address] = it->second;
    result.address = address;
    if (kind == "expander") {
      result.type = 32;
      result.protocols = 2;
    } else {
      result.type = 16;
      // Indexing a const JSON object needs the key to be present. It is, because `devices` was
      // filled from this same list.
      const json& d = list[id];
      const std::string protocol = kMembers.TextOr(d, "protocol", at, "ssp");
      if (protocol != "ssp" && protocol != "sata")
        kMembers.Bad(where + ".devices." + id + ".protocol", "ssp or sata");
      result.protocols = protocol == "sata" ? 1 : 8;
    }
    return result;
  };
  // Second pass: an expander goes to h.expanders and anything else to h.targets, both keyed by SAS
  // address. From here on the ids matter only for looking up addresses.
  for (const auto& [id, d] : list.items()) {
    const std::string at = where + ".devices." + id;
    const std::string kind = devices[id].first;
    const Address address = devices[id].second;
    if (kind == "expander") {
      csmi_model::Expander e;
      e.address = address;
      // One arm is a temporary, so the conditional yields a copy, and binding it to the const
      // reference keeps it alive to the end of the block.
      const json& phys = d.contains("phys") ? d["phys"] : json::array();
      if (!phys.is_array() || phys.size() > 255)
        kMembers.Bad(at + ".phys", "expected a list of at most 255 phys");
      // A null entry still adds an element, so an entry's index in the list remains its phy
      // number.
      for (std::size_t i = 0; i < phys.size(); ++i)
        e.phys.push_back(attached(phys[i], at + ".phys[" + std::to_string(i) + "]"));
      h.expanders[address] = e;
      continue;
    }
    csmi_model::Target t;
    // These are SCSI peripheral device types. Expanders have already gone on to the next round, so
    // 13 is reached by enclosures only.
    t.peripheral = kind == "disk" ? 0 : kind == "tape" ? 1 : 13;
    t.sata = kMembers.TextOr(d, "protocol", at, "ssp") == "sata";
    t.vendor = kMembers.TextOr(d, "vendor", at, t.vendor);
    t.product = kMembers.TextOr(d, "product", at, t.product);
    t.revision = kMembers.TextOr(d, "revision", at, t.revision);
    t.serial = kMembers.TextOr(d, "serial", at, t.serial);
    // The first three limits are the widths of the fixed text fields in standard SCSI INQUIRY
    // data.
    if (t.vendor.size() > 8 || t.product.size() > 16 || t.revision.size() > 4 || t.serial.size() > 64)
      kMembers.Bad(at, "vendor, product, revision and serial fit 8, 16, 4 and 64 characters");
    t.last_lba = kMembers.Number(d, "last_lba", at, t.last_lba, ~0ULL);
    t.block_length = static_cast<DWORD>(kMembers.Number(d, "block_length", at, t.block_length, 0xFFFFFFFFu));
    t.rpm = static_cast<WORD>(kMembers.Number(d, "rpm", at, t.rpm, 0xFFFF));
    t.solid_state = kMembers.Flag(d, "solid_state", at);
    // The presence of "wear" is itself a setting: even an empty object turns the wear page on,
    // with zero hours and zero use.
    if (auto wear = d.find("wear"); wear != d.end()) {
      if (!wear->is_object()) kMembers.Bad(at + ".wear", "expected an object");
      t.wear_page = true;
      t.hours = static_cast<WORD>(kMembers.Number(*wear, "hours", at + ".wear", 0, 0xFFFF));
      t.wear_used = static_cast<WORD>(kMembers.Number(*wear, "used", at + ".wear", 0, 0xFFFF));
      t.wear_out = kMembers.Flag(*wear, "worn_out", at + ".wear");
    }
    t.temperature = static_cast<BYTE>(kMembers.Number(d, "temperature", at, t.temperature, 255));
    t.reference = static_cast<BYTE>(kMembers.Number(d, "reference_temperature", at, t.reference, 255));
    t.ie_asc = static_cast<BYTE>(kMembers.Number(d, "ie_asc", at, 0, 255));
    t.ie_ascq = static_cast<BYTE>(kMembers.Number(d, "ie_ascq", at, 0, 255));
    // Stored as a length in bytes at four bytes a defect, so 3 defects give 12. The limit 0x3FFF
    // keeps the product at 65532 or less, which still fits a WORD.
    t.defect_list_length = static_cast<WORD>(4 * kMembers.Number(d, "grown_defects", at, 0, 0x3FFF));
    if (kind == "enclosure") {
      std::vector<Address> bay_devices;
      if (auto bays = d.find("bays"); bays != d.end()) {
        if (!bays->is_array() || bays->size() > 255)
          kMembers.Bad(at + ".bays", "expected a list of at most 255 bays");
        for (std::size_t i = 0; i < bays->size(); ++i) {
          const auto entry = attached((*bays)[i], at + ".bays[" + std::to_string(i) + "]");
          // An empty bay adds a default address instead of being skipped, so that bay number i and
          // entry i of bay_status keep meaning the same bay.
          bay_devices.push_back(entry.address);
        }
      }
      std::vector<BYTE> bay_status = Codes(d, "bay_status", at);
      // Makes the status list exactly as long as the bay list: missing codes become 1 and surplus
      // ones are dropped. Three bays with "bay_status": [5] give 5, 1, 1.
      bay_status.resize(bay_devices.size(), 1);
      t.ses_pages = csmi_model::MakeSesPages(Codes(d, "supplies", at), Codes(d, "fans", at),
                                             Codes(d, "sensors", at), bay_status, bay_devices);
    }
    h.targets[address] = t;
  }
  if (auto phys = a.find("phys"); phys != a.end()) {
    if (!phys->is_array() || phys->size() > 32)
      kMembers.Bad(where + ".phys", "expected a list of at most 32 phys");
    for (std::size_t i = 0; i < phys->size(); ++i)
      h.phys.push_back(attached((*phys)[i], where + ".phys[" + std::to_string(i) + "]"));
  }
  if (auto sets = a.find("raid_sets"); sets != a.end()) {
    if (!sets->is_array() || sets->size() > 254)
      kMembers.Bad(where + ".raid_sets", "expected a list of at most 254 sets");
    for (std::size_t i = 0; i < sets->size(); ++i) {
      const json& s = (*sets)[i];
      const std::string at = where + ".raid_sets[" + std::to_string(i) + "]";
      if (!s.is_object()) kMembers.Bad(at, "expected an object");
      csmi_model::RaidSet set;
      set.type = static_cast<BYTE>(kMembers.Number(s, "type", at, 2, 255));
      set.status = static_cast<BYTE>(kMembers.Number(s, "status", at, 0, 255));
      // The member is called "percent" in the description and is the one RAID set number held to 0
      // to 100.
      set.information = static_cast<BYTE>(kMembers.Number(s, "percent", at, 0, 100));
      set.capacity = static_cast<DWORD>(kMembers.Number(s, "capacity_mib", at, 0, 0xFFFFFFFFu));
      const json& drives = s.contains("drives") ? s["drives"] : json::array();
      if (!drives.is_array() || drives.size() > 128)
        kMembers.Bad(at + ".drives", "expected a list of at most 128 drives");
      for (std::size_t k = 0; k < drives.size(); ++k) {
        const std::string dat = at + ".drives[" + std::to_string(k) + "]";
        if (!drives[k].is_object()) kMembers.Bad(dat, "expected an object");
        // The drive object itself is passed as the reference, so its "device" member must name a
        // known device.
        const auto entry = attached(drives[k], dat);
        csmi_model::RaidDrive drive;
        drive.address = entry.address;
        // An expander can be named here but is not among the targets, so the lookup may fail, and
        // the serial then stays empty.
        const auto target = h.targets.find(entry.address);
        drive.serial = target == h.targets.end() ? "" : target->second.serial;
        drive.usage = static_cast<BYTE>(kMembers.Number(drives[k], "usage", dat, 1, 255));
        drive.status = static_cast<BYTE>(kMembers.Number(drives[k], "status", dat, 0, 255));
        set.drives.push_back(drive);
      }
      h.raid_sets.push_back(set);
    }
  }
  // Read from the adapter and not from a set, so it applies even when there are no RAID sets.
  h.max_raid_drives = static_cast<DWORD>(kMembers.Number(a, "max_raid_drives", where, 16, 0xFFFFFFFFu));
  if (auto volumes = a.find("volumes"); volumes != a.end()) {
    if (!volumes->is_array() || volumes->size() > 64)
      kMembers.Bad(where + ".volumes", "expected a list of at most 64");
    for (std::size_t i = 0; i < volumes->size(); ++i) {
      const std::string at = where + ".volumes[" + std::to_string(i) + "]";
      if (!(*volumes)[i].is_object()) kMembers.Bad(at, "expected an object");
      HbaDescription::Volume volume;
      volume.path = static_cast<BYTE>(kMembers.Number((*volumes)[i], "path", at, 0, 255));
      volume.target = static_cast<BYTE>(kMembers.Number((*volumes)[i], "target", at, 0, 255));
      h.volumes.push_back(volume);
    }
  }
  if (auto placements = a.find("placements"); placements != a.end()) {
    if (!placements->is_object()) kMembers.Bad(where + ".placements", "expected an object by device id");
    for (const auto& [id, p] : placements->items()) {
      const std::string at = where + ".placements." + id;
      // Placements are written by id but filed by address, the second half of the pair in
      // `devices`. Any kind of device may have one, and members left out count as 0.
      auto it = devices.find(id);
      if (it == devices.end()) kMembers.Bad(at, "no device \"" + id + "\"");
      if (!p.is_object()) kMembers.Bad(at, "expected an object");
      HbaDescription::Placement placement;
      placement.path = static_cast<BYTE>(kMembers.Number(p, "path", at, 0, 255));
      placement.target = static_cast<BYTE>(kMembers.Number(p, "target", at, 0, 255));
      placement.bay = static_cast<BYTE>(kMembers.Number(p, "bay", at, 0, 255));
      placement.slot_id = static_cast<BYTE>(kMembers.Number(p, "slot_id", at, 0, 255));
      h.placements[it->second.second] = placement;
    }
  }
  return h;
}

// Turns the whole section into adapters by port number. A null section or one without "adapters"
// is valid and gives an empty map, in which case Resolve finds no port to serve.
Adapters ParseSection(const json& section) {
  Adapters adapters;
  if (section.is_null()) return adapters;
  if (!section.is_object()) kMembers.Bad("storage", "expected an object");
  auto it = section.find("adapters");
  if (it == section.end()) return adapters;
  if (!it->is_array()) kMembers.Bad("storage.adapters", "expected a list");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const std::string where = "storage.adapters[" + std::to_string(i) + "]";
    // The default 256 lies just outside the permitted range, so a missing port is told apart from
    // port 0 and refused by the next line.
    const DWORD port = static_cast<DWORD>(kMembers.Number((*it)[i], "port", where, 256, 255));
    if (port > 255) kMembers.Bad(where + ".port", "expected a port number 0 to 255");
    // Without this check the assignment below would silently replace the earlier adapter on the
    // same port.
    if (adapters.count(port) != 0) kMembers.Bad(where + ".port", "port " + std::to_string(port) + " twice");
    adapters[port] = ParseAdapter((*it)[i], where);
  }
  return adapters;
}

// The host's changes to the section ($WINHOST_ROOT/storage/state.json, written by `winhost device
// storage`): {"removed": [device id, ...], "down": [{"port": P, "phy": N}, ...], "set": {id: {member:
// value}}}. A removed device is taken off every phy and bay that reaches it; a phy that is down reaches
// nothing; "set" replaces members of a device.
json WithChanges(json section, const json& changes) {
  // Works on its own copy of the section, so the description stays as it was. The changes are
  // applied as removed, down, set; "set" comes last and so can put back a "phys" list that an
  // earlier step had cleared in part. Entries of the wrong shape are mostly passed over here, and
  // ParseSection then judges the result.
  if (!changes.is_object() || !section.is_object() || !section.contains("adapters")) return section;
  for (json& adapter : section["adapters"]) {
    if (!adapter.is_object()) continue;
    // Entries are set to null and not erased, because the index is the phy or bay number. Removing
    // exp0 from ["exp0", "disk1"] leaves [null, "disk1"], and disk1 is still on phy 1.
    const auto unplug = [&](json& list, const std::string& id) {
      if (!list.is_array()) return;
      for (json& entry : list) {
        if ((entry.is_string() && entry.get<std::string>() == id) ||
            (entry.is_object() && entry.value("device", std::string()) == id))
          entry = nullptr;
      }
    };
    if (auto removed = changes.find("removed"); removed != changes.end() && removed->is_array()) {
      for (const json& id : *removed) {
        if (!id.is_string()) continue;
        if (adapter.contains("phys")) unplug(adapter["phys"], id.get<std::string>());
        // Expander phys and enclosure bays can reach the device as well. The device's own entry
        // stays, since RAID sets and placements may still name it and ParseAdapter refuses unknown
        // ids.
        if (adapter.contains("devices") && adapter["devices"].is_object())
          for (auto& [name, device] : adapter["devices"].items()) {
            if (device.contains("phys")) unplug(device["phys"], id.get<std::string>());
            if (device.contains("bays")) unplug(device["bays"], id.get<std::string>());
          }
      }
    }
    if (auto down = changes.find("down"); down != changes.end() && down->is_array()) {
      for (const json& d : *down) {
        // The two defaults differ on purpose: with the same value, a change without a port would
        // match an adapter without one.
        if (!d.is_object() || d.value("port", -1) != adapter.value("port", -2)) continue;
        // A missing phy becomes -1, which the range test below passes over just like a number
        // beyond the end of the list.
        const int phy = d.value("phy", -1);
        if (adapter.contains("phys") && adapter["phys"].is_array() && phy >= 0 &&
            static_cast<std::size_t>(phy) < adapter["phys"].size())
          adapter["phys"][static_cast<std::size_t>(phy)] = nullptr;
      }
    }
    if (auto set = changes.find("set");
        set != changes.end() && set->is_object() && adapter.contains("devices")) {
      for (auto& [id, members] : set->items()) {
        // The id has to exist in this adapter already; otherwise the assignment below would create
        // a new, incomplete device under it.
        if (!adapter["devices"].contains(id) || !members.is_object()) continue;
        // Members are replaced whole and not merged: setting "wear" to {"used": 5} drops the hours
        // and the worn_out flag that were there.
        for (auto& [member, value] : members.items())
          adapter["devices"][id][member] = value;
      }
    }
  }
  return section;
}

// The adapters in force: the description's, checked once (a bad section ends the process), with the
// host's changes; made again only when the changes file changes. Changes that break the section are
// ignored as a whole, with a message.
std::shared_ptr<const Adapters> CurrentAdapters() {
  // Made on the first call and kept for the life of the process. The callback gets null when the
  // plain description is wanted. Callers receive a shared pointer to const adapters, so a request
  // holding one keeps its set intact while a newer one takes over.
  static auto* section = new HostChangedSection<Adapters>(kStateFile, "", [](const json* changes) {
    return ParseSection(changes ? WithChanges(MachineSection("storage"), *changes)
                                : MachineSection("storage"));
  });
  return section->Current();
}

// An open handle on one adapter port. It holds just the port number and looks the adapter up again
// for each control, so changes made by the host show on handles that are already open. Requests
// are completed before the Start call returns.
class AdapterFile final : public DeviceFile {
 public:
  explicit AdapterFile(DWORD port) : port_(port) {}
  DWORD StartRead(const IoRequest& request) override { return Finish(request, ERROR_INVALID_FUNCTION, 0); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Finish(request, ERROR_INVALID_FUNCTION, 0);
  }
  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    // AnswerControl takes its input from this buffer and leaves its reply there, so it must be
    // large enough for both; bytes past the input are zero. With 100 bytes of input and a capacity
    // of 40, the model works on 100 bytes and at most 40 go back.
    std::vector<BYTE> buffer(std::max(input_length, request.capacity), 0);
    if (input_length != 0) std::memcpy(buffer.data(), input, input_length);
    // The adapter as the host has it now; one taken out since the open answers nothing.
    const std::shared_ptr<const Adapters> adapters = CurrentAdapters();
    auto it = adapters->find(port_);
    if (it == adapters->end()) return Finish(request, ERROR_DEV_NOT_EXIST, 0);
    const csmi_model::ModelReply reply = csmi_model::AnswerControl(it->second, code, buffer);
    // A reply longer than the caller's buffer is cut to its capacity, while the model's status is
    // passed on unchanged.
    const DWORD bytes = std::min<DWORD>(reply.bytes, request.capacity);
    if (bytes != 0) std::memcpy(request.buffer, buffer.data(), bytes);
    return Finish(request, reply.status, bytes);
  }
  // Nothing is ever left pending here, so there is no request to cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }

 private:
  // Completes the request and returns the same status, so that the completion and the return value
  // of the Start call agree.
  static DWORD Finish(const IoRequest& request, DWORD status, DWORD bytes) {
    CompleteRequest(request, status, bytes);
    return status;
  }
  DWORD port_;
};

// "Scsi<port>:" for a port the description has an adapter on.
DeviceFactory Resolve(std::string_view name) {
  // A null factory tells the caller that this resolver does not serve the name, either because it
  // has another form or because no adapter has that port.
  const std::optional<DWORD> scsi_port = NumberedDeviceName(name, "scsi", true);
  if (!scsi_port) return nullptr;
  const DWORD port = *scsi_port;
  const std::shared_ptr<const Adapters> adapters = CurrentAdapters();
  if (adapters->find(port) == adapters->end()) return nullptr;
  // The factory captures the port alone and not the adapters found above; the file it makes
  // fetches the set in force at each control.
  return [port](std::shared_ptr<DeviceFile>* file) {
    *file = std::make_shared<AdapterFile>(port);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
}

// Registers the resolver while static objects are being initialised; the bool exists only to have
// an initialiser that runs. It stands below kMembers, which is therefore constructed before
// Resolve can be called. The description is not read until a name is resolved.
[[maybe_unused]] const bool kResolverAdded = [] {
  AddDeviceResolver(Resolve);
  return true;
}();

}  // namespace

// Sends one named SCSI command straight to the model of the device with this id, without going
// through a port. On success it returns true with the answer in `data`; otherwise it returns false
// with a message in `error`. The changes go directly into ParseSection here, so ones that break
// the section are reported as errors and not ignored as in CurrentAdapters.
bool StorageDeviceResponse(const std::string& id, const std::string& what, std::vector<BYTE>* data,
                           std::string* error) {
  // Only a pointer to the bytes is handed on, without a length, so each row must hold its command
  // in full. The names are repeated by hand in the message below and have to be kept in step with
  // it.
  static const std::map<std::string, std::vector<BYTE>> kCommands = {
      {"inquiry", {0x12, 0, 0, 0, 116, 0}},
      {"vpd80", {0x12, 1, 0x80, 0, 255, 0}},
      {"geometry", {0x1A, 0x08, 0x04, 0, 255, 0}},
      {"exceptions", {0x1A, 0x08, 0x1C, 0, 255, 0}},
      {"log00", {0x4D, 0, 0x40, 0, 0, 0, 0, 0, 252, 0}},
      {"log0d", {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0}},
      {"log2f", {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x04, 0xB4, 0}},
      {"capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ses1", {0x1C, 1, 1, 0x08, 0, 0}},
      {"ses2", {0x1C, 1, 2, 0x08, 0, 0}},
      {"ses10", {0x1C, 1, 0x0A, 0x08, 0, 0}},
  };
  auto command = kCommands.find(what);
  if (command == kCommands.end()) {
    *error =
        "WHAT is one of inquiry, vpd80, geometry, exceptions, log00, log0d, log2f, capacity, ses1, ses2, "
        "ses10";
    return false;
  }
  // The JSON is needed beside the parsed adapters, because those are keyed by address and no
  // longer know the device ids.
  const json section = WithChanges(MachineSection("storage"), ReadHostState(kStateFile));
  if (section.is_object() && section.contains("adapters")) {
    for (const json& adapter : section["adapters"]) {
      if (!adapter.is_object() || !adapter.contains("devices") || !adapter["devices"].contains(id)) continue;
      const Adapters adapters = ParseSection(section);
      // This address links the two forms: the id leads to it in the JSON, and the targets are
      // searched by it.
      const Address address = ParseAddress(adapter["devices"][id], "storage.devices." + id);
      for (const auto& [port, hba] : adapters) {
        auto target = hba.targets.find(address);
        // An expander has an address but no target, so asking for one runs through all the
        // adapters and ends in the "no SCSI device" message.
        if (target == hba.targets.end()) continue;
        if (!csmi_model::ScsiResponse(target->second, command->second.data(), data)) {
          *error = "the device fails " + what;
          return false;
        }
        return true;
      }
    }
  }
  *error = "no SCSI device '" + id + "' in the storage section";
  return false;
}

}  // namespace winhost::devio

/*
 * Turns the JSON of the storage description into the controllers and failures that command packets
 * are answered from. Parsing goes down from controllers to drives and then to logical drives,
 * whose members must name drives already read. A location such as
 * "storelib.controllers[0].drives[1]" is extended at each level, so an error names the exact
 * member. The first unusable member ends the parse with a DescriptionError, so a caller gets a
 * whole result or none.
 */
#include "outside/storelib/storelib_description.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/machine/description_members.h"

namespace storelib_model {
namespace {

using nlohmann::json;

// The Number calls below give the member's name, its location for errors, the value when it is
// absent and the largest value allowed. So a missing "enclosure" becomes 0xFFFF, and a "device" of
// 70000 is refused against 0xFFFF.
const winhost::DescriptionMembers<DescriptionError> kMembers("");

void CheckObject(const json& object, const std::string& where) {
  if (!object.is_object()) kMembers.Bad(where, "expected an object");
}

// Builds the location of a list entry: "storelib", "controllers" and 0 give
// "storelib.controllers[0]".
std::string At(const std::string& where, const char* name, std::size_t i) {
  return where + "." + name + "[" + std::to_string(i) + "]";
}

// Reads one drive. Only "device" is required; the other members fall back to the same defaults as
// the Drive struct. The text limits match the widths of the reply fields, so a model of 17
// characters is refused here rather than cut in a reply.
Drive ParseDrive(const json& d, const std::string& where) {
  CheckObject(d, where);
  Drive drive;
  // Checked separately because Number would quietly turn a missing id into device 0.
  if (!d.contains("device")) kMembers.Bad(where + ".device", "missing");
  drive.device = static_cast<DWORD>(kMembers.Number(d, "device", where, 0, 0xFFFF));
  drive.enclosure = static_cast<DWORD>(kMembers.Number(d, "enclosure", where, 0xFFFF, 0xFFFF));
  drive.slot = static_cast<BYTE>(kMembers.Number(d, "slot", where, 0, 255));
  drive.type = static_cast<BYTE>(kMembers.Number(d, "device_type", where, 0, 255));
  const std::string address = kMembers.Text(d, "sas_address", where, 16);
  if (!address.empty()) {
    // Exactly 16 hex digits are 64 bits, so stoull below can't overflow, and the digit check keeps
    // out signs, blanks and a "0x" prefix that stoull would accept.
    if (address.size() != 16 || address.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      kMembers.Bad(where + ".sas_address", "expected 16 hex digits");
    drive.sas_address = std::stoull(address, nullptr, 16);
  }
  drive.model = kMembers.Text(d, "model", where, 16);
  drive.revision = kMembers.Text(d, "revision", where, 4);
  drive.serial = kMembers.Text(d, "serial", where, 32);
  drive.config_name = kMembers.Text(d, "config_name", where, 12);
  drive.errors = static_cast<DWORD>(kMembers.Number(d, "errors", where, 0, 0xFFFFFFFFu));
  drive.predictive = static_cast<DWORD>(kMembers.Number(d, "predictive_failures", where, 0, 0xFFFFFFFFu));
  drive.failure = kMembers.Flag(d, "failed", where) ? 1 : 0;
  drive.media = kMembers.Flag(d, "solid_state", where) ? 1 : 0;
  drive.temperature = static_cast<BYTE>(kMembers.Number(d, "temperature", where, 255, 255));
  drive.block_size = static_cast<DWORD>(kMembers.Number(d, "block_size", where, 512, 0xFFFF));
  drive.blocks = kMembers.Number(d, "blocks", where, 0, ~0ULL);
  // 28 page codes are what fits in a 32-byte log page reply after its 4-byte header.
  const json& pages = kMembers.List(d, "log_pages", where, 28);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].is_number_unsigned() || pages[i].get<std::uint64_t>() > 0x3F)
      kMembers.Bad(At(where, "log_pages", i), "expected a page code 0 to 63");
    drive.pages.push_back(static_cast<BYTE>(pages[i].get<std::uint64_t>()));
  }
  drive.page_temperature = static_cast<BYTE>(kMembers.Number(d, "page_temperature", where, 0, 255));
  drive.page_reference = static_cast<BYTE>(kMembers.Number(d, "page_reference", where, 0, 255));
  if (auto wear = d.find("wear"); wear != d.end()) {
    CheckObject(*wear, where + ".wear");
    drive.hours = static_cast<DWORD>(kMembers.Number(*wear, "hours", where + ".wear", 0, 0xFFFF));
    drive.wear = static_cast<DWORD>(kMembers.Number(*wear, "used", where + ".wear", 0, 0xFFFF));
  }
  // The presence of "progress" marks the operation as running, so a progress of 0 still means one
  // that has just begun.
  if (d.contains("progress")) {
    drive.running = true;
    drive.progress = static_cast<DWORD>(kMembers.Number(d, "progress", where, 0, 0xFFFF));
  }
  return drive;
}

// Reads one logical drive. `devices` holds the ids of the same controller's drives, and each
// member is looked up there, so a reply never lists a member the controller doesn't have.
Logical ParseLogical(const json& l, const std::string& where, const std::set<DWORD>& devices) {
  CheckObject(l, where);
  Logical logical;
  logical.target = static_cast<BYTE>(kMembers.Number(l, "target", where, 0, 255));
  logical.name = kMembers.Text(l, "name", where, 12);
  logical.raid = static_cast<BYTE>(kMembers.Number(l, "raid_level", where, 1, 255));
  logical.stripe = static_cast<BYTE>(kMembers.Number(l, "stripe", where, 8, 255));
  logical.state = static_cast<BYTE>(kMembers.Number(l, "state", where, 3, 255));
  logical.blocks = kMembers.Number(l, "blocks", where, 0, ~0ULL);
  const json& members = kMembers.List(l, "members", where, 256);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].is_number_unsigned() || members[i].get<std::uint64_t>() > 0xFFFF)
      kMembers.Bad(At(where, "members", i), "expected a device id");
    const DWORD device = static_cast<DWORD>(members[i].get<std::uint64_t>());
    if (devices.count(device) == 0)
      kMembers.Bad(At(where, "members", i), "no drive " + std::to_string(device));
    logical.members.push_back(device);
  }
  return logical;
}

// Reads one controller. The order matters in one place: the drives come before the logical drives,
// because they fill the set of device ids that the members are checked against.
Controller ParseController(const json& c, const std::string& where) {
  CheckObject(c, where);
  Controller controller;
  if (!c.contains("id")) kMembers.Bad(where + ".id", "missing");
  controller.id = static_cast<DWORD>(kMembers.Number(c, "id", where, 0, 0xFFFFFFFFu));
  controller.serial = kMembers.Text(c, "serial", where, 30);
  controller.package = kMembers.Text(c, "package", where, 16);
  controller.bios = kMembers.Text(c, "bios", where, 16);
  const std::string pci = c.contains("pci") ? kMembers.Text(c, "pci", where, 16) : "0:0.0";
  unsigned bus = 0, device = 0, function = 0;
  // `tail` catches text after the address: "65:00.0" converts three items, while "65:00.0x"
  // converts four and is refused. The fields are hex, so "65" is bus 0x65, and "1:40.0" fails
  // because 0x40 is 64, over the highest device number 31.
  char tail = 0;
  if (std::sscanf(pci.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 || bus > 255 ||
      device > 31 || function > 7)
    kMembers.Bad(where + ".pci", "expected \"bus:device.function\" in hex");
  controller.bus = static_cast<BYTE>(bus);
  controller.device = static_cast<BYTE>(device);
  controller.function = static_cast<BYTE>(function);
  controller.temperature_word = kMembers.Flag(c, "temperature_readings", where) ? 0x800 : 0;
  controller.failed_count = static_cast<DWORD>(kMembers.Number(c, "failed_drives", where, 0, 0xFFFF));
  const json& enclosures = kMembers.List(c, "enclosures", where, 31);
  for (std::size_t i = 0; i < enclosures.size(); ++i) {
    const std::string at = At(where, "enclosures", i);
    CheckObject(enclosures[i], at);
    controller.enclosures.emplace_back(
        static_cast<DWORD>(kMembers.Number(enclosures[i], "id", at, 0, 0xFFFF)),
        kMembers.Text(enclosures[i], "name", at, 16));
  }
  // Device ids must be unique within a controller, since a lookup returns the first match and a
  // second drive with the same id could not be reached. Two controllers may use the same device
  // id.
  std::set<DWORD> devices;
  const json& drives = kMembers.List(c, "drives", where, 256);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    Drive drive = ParseDrive(drives[i], At(where, "drives", i));
    if (!devices.insert(drive.device).second)
      kMembers.Bad(At(where, "drives", i) + ".device", "device " + std::to_string(drive.device) + " twice");
    controller.drives.push_back(std::move(drive));
  }
  const json& logical = kMembers.List(c, "logical_drives", where, 256);
  for (std::size_t i = 0; i < logical.size(); ++i)
    controller.logical.push_back(ParseLogical(logical[i], At(where, "logical_drives", i), devices));
  return controller;
}

}  // namespace

// Serves both the description's own failures and the host's list. Entries are collected in a local
// vector and returned only at the end, so one bad entry makes the whole list unusable instead of
// applying half of it.
std::vector<Failure> FailuresFromDescription(const json& list, const std::string& where) {
  std::vector<Failure> failures;
  if (list.is_null()) return failures;
  if (!list.is_array()) kMembers.Bad(where, "expected a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    CheckObject(list[i], at);
    Failure f;
    f.type = static_cast<BYTE>(kMembers.Number(list[i], "type", at, 0, 255));
    f.command = static_cast<BYTE>(kMembers.Number(list[i], "command", at, 0, 255));
    // Without "controller" the failure applies to all controllers; the 0 stored in the next line
    // is then not compared.
    f.any_controller = !list[i].contains("controller");
    f.controller = static_cast<DWORD>(kMembers.Number(list[i], "controller", at, 0, 0xFFFFFFFFu));
    f.status = static_cast<int>(kMembers.Number(list[i], "status", at, 1, 0x7FFFFFFF));
    // A status of 0 would report success for a command that is meant to fail. A missing status
    // becomes 1.
    if (f.status == 0) kMembers.Bad(at + ".status", "a failure's status is not 0");
    failures.push_back(f);
  }
  return failures;
}

Model ModelFromDescription(const json& part) {
  Model model;
  // A null part means the description has none and gives an empty model, which is not an error.
  if (part.is_null()) return model;
  CheckObject(part, "storelib");
  const json& controllers = kMembers.List(part, "controllers", "storelib", 64);
  // Controller ids are unique across the model because packets select a controller by id alone.
  std::set<DWORD> ids;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    Controller c = ParseController(controllers[i], At("storelib", "controllers", i));
    if (!ids.insert(c.id).second)
      kMembers.Bad(At("storelib", "controllers", i) + ".id", "controller " + std::to_string(c.id) + " twice");
    model.controllers.push_back(std::move(c));
  }
  if (part.contains("failures"))
    model.failures = FailuresFromDescription(part["failures"], "storelib.failures");
  return model;
}

}  // namespace storelib_model

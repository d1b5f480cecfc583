// winhost device storage: changes what lies behind the SCSI ports of the machine description's storage
// section, for every process of the host ($WINHOST_ROOT/storage/state.json).
//   winhost device storage list                     the adapters and their devices, as in force
//   winhost device storage remove ID | insert ID    takes a device off every phy and bay, or puts it back
//                                                   (an iSCSI initiator of the "iscsi" part: gone, or back)
//   winhost device storage port PORT PHY up|down    the adapter phy reaches nothing while down
//   winhost device storage port FC N up|down        the link of port N (from 1) of Fibre Channel adapter
//                                                   FC (an id of the "fc" part) is down (PortState 6)
//   winhost device storage set ID MEMBER=VALUE ...  replaces members of a device (VALUE is JSON); for
//                                                    an ATA disk a dotted MEMBER names a member inside
//                                                    (set sata0 smart.threshold_exceeded=1)
//   winhost device storage dump ID WHAT              a SCSI device's answer to a command of the
//                                                    discovery, as ASCII hex (sg3-utils' --inhex form)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/devio/ata_models.h"
#include "platform/devio/storage_section.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"
#include "tools/winhost/command.h"

namespace {

using nlohmann::json;
constexpr char kStateFile[] = "storage/state.json";

bool Update(const std::function<void(json&)>& change) {
  std::error_code ignored;
  std::filesystem::create_directories(winhost::HostRoot() + "/storage", ignored);
  return winhost::UpdateHostState(kStateFile, [&](json& state) {
    if (!state.is_object()) state = json::object();
    change(state);
  });
}

bool KnownDevice(const std::string& id) {
  if (winhost::ata::KnownAtaDisk(id.c_str())) return true;
  const json& section = winhost::MachineSection("storage");
  if (!section.is_object() || !section.contains("adapters")) return false;
  for (const json& adapter : section["adapters"])
    if (adapter.contains("devices") && adapter["devices"].contains(id)) return true;
  return false;
}

// A Fibre Channel adapter of the section's "fc" part, by its id.
bool KnownFcAdapter(const std::string& id) {
  const json& section = winhost::MachineSection("storage");
  if (!section.is_object() || !section.contains("fc") || !section["fc"].is_object()) return false;
  const json& adapters = section["fc"].value("adapters", json::array());
  if (!adapters.is_array()) return false;
  for (const json& adapter : adapters)
    if (adapter.is_object() && adapter.value("id", std::string()) == id) return true;
  return false;
}

// An iSCSI initiator of the section's "iscsi" part, by its id.
bool KnownInitiator(const std::string& id) {
  const json& section = winhost::MachineSection("storage");
  if (!section.is_object() || !section.contains("iscsi") || !section["iscsi"].is_object()) return false;
  const json& initiators = section["iscsi"].value("initiators", json::array());
  if (!initiators.is_array()) return false;
  for (const json& initiator : initiators)
    if (initiator.is_object() && initiator.value("id", std::string()) == id) return true;
  return false;
}

int List() {
  const json& section = winhost::MachineSection("storage");
  const json state = winhost::ReadHostState(kStateFile);
  std::printf("%s\n", section.dump(1).c_str());
  if (!state.is_null()) std::printf("changes: %s\n", state.dump().c_str());
  return 0;
}

}  // namespace

int RunDeviceStorage(int argc, char** argv) {
  const std::string verb = argc >= 2 ? argv[1] : "";
  if (verb == "list" && argc == 2) return List();
  if ((verb == "remove" || verb == "insert") && argc == 3) {
    const std::string id = argv[2];
    if (!KnownDevice(id) && !KnownInitiator(id)) {
      std::fprintf(stderr, "winhost device storage %s: no device '%s' in the storage section\n", verb.c_str(),
                   id.c_str());
      return 1;
    }
    const bool ok = Update([&](json& state) {
      json& removed = state["removed"];
      if (!removed.is_array()) removed = json::array();
      json kept = json::array();
      for (const json& entry : removed)
        if (entry != id) kept.push_back(entry);
      if (verb == "remove") kept.push_back(id);
      removed = kept;
    });
    return ok ? 0 : 1;
  }
  if (verb == "dump" && argc == 4) {
    std::vector<BYTE> data;
    std::string error;
    if (!winhost::devio::StorageDeviceResponse(argv[2], argv[3], &data, &error)) {
      std::fprintf(stderr, "winhost device storage dump: %s\n", error.c_str());
      return 1;
    }
    for (std::size_t i = 0; i < data.size(); ++i)
      std::printf("%02x%s", data[i], (i % 16 == 15 || i + 1 == data.size()) ? "\n" : " ");
    return 0;
  }
  if (verb == "port" && argc == 5 && KnownFcAdapter(argv[2])) {
    char* end = nullptr;
    const long number = std::strtol(argv[3], &end, 10);
    const std::string how = argv[4];
    if (*argv[3] == '\0' || *end != '\0' || number < 1 || number > 32 || (how != "up" && how != "down")) {
      std::fprintf(stderr, "winhost device storage port: ADAPTER, PORT 1-32, then up or down\n");
      return winhost::tool::kUsageError;
    }
    const std::string adapter = argv[2];
    const bool ok = Update([&](json& state) {
      json& down = state["fc_down"];
      if (!down.is_array()) down = json::array();
      json kept = json::array();
      const json entry = {{"adapter", adapter}, {"port", number}};
      for (const json& d : down)
        if (d != entry) kept.push_back(d);
      if (how == "down") kept.push_back(entry);
      down = kept;
    });
    return ok ? 0 : 1;
  }
  if (verb == "port" && argc == 5) {
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    const bool port_ok = *argv[2] != '\0' && *end == '\0' && port >= 0 && port <= 255;
    const long phy = std::strtol(argv[3], &end, 10);
    const bool phy_ok = *argv[3] != '\0' && *end == '\0' && phy >= 0 && phy < 32;
    const std::string how = argv[4];
    if (!port_ok || !phy_ok || (how != "up" && how != "down")) {
      std::fprintf(stderr, "winhost device storage port: PORT 0-255, PHY 0-31, then up or down\n");
      return winhost::tool::kUsageError;
    }
    const bool ok = Update([&](json& state) {
      json& down = state["down"];
      if (!down.is_array()) down = json::array();
      json kept = json::array();
      const json entry = {{"port", port}, {"phy", phy}};
      for (const json& d : down)
        if (d != entry) kept.push_back(d);
      if (how == "down") kept.push_back(entry);
      down = kept;
    });
    return ok ? 0 : 1;
  }
  if (verb == "set" && argc >= 4) {
    const std::string id = argv[2];
    if (!KnownDevice(id)) {
      std::fprintf(stderr, "winhost device storage set: no device '%s' in the storage section\n", id.c_str());
      return 1;
    }
    json members = json::object();
    for (int i = 3; i < argc; ++i) {
      const char* equals = std::strchr(argv[i], '=');
      json value = equals == nullptr ? json() : json::parse(equals + 1, nullptr, false);
      if (equals == nullptr || equals == argv[i] || value.is_discarded()) {
        std::fprintf(stderr, "winhost device storage set: expected MEMBER=VALUE (VALUE in JSON), got '%s'\n",
                     argv[i]);
        return winhost::tool::kUsageError;
      }
      members[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] = value;
    }
    const bool ok = Update([&](json& state) {
      for (auto& [member, value] : members.items())
        state["set"][id][member] = value;
    });
    return ok ? 0 : 1;
  }
  std::fprintf(stderr,
               "winhost device storage: usage: list | remove ID | insert ID | port PORT PHY up|down | "
               "port FC N up|down | "
               "set ID MEMBER=VALUE ... | dump ID WHAT\n");
  return winhost::tool::kUsageError;
}

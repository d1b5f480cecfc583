// One extension-agent library as the SNMP service uses it: loaded by path, started with its Init
// entry (then InitEx until FALSE for its further regions), asked with its Query entry and emptied of
// traps with its Trap entry. Every call into the library is made on the thread that serves requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/snmpsvc/region_query.h"
#include "outside/snmpsvc/subagent.h"
#include "outside/snmpsvc/varbind.h"
#include "platform/base/types.h"

namespace snmpsvc {

// The most arcs a name from an agent may have; longer ones are not taken.
constexpr std::size_t kMaxArcs = 128;
// The longest string value taken from an agent (no SNMP message holds more).
constexpr std::size_t kMaxValueBytes = 65535;

class ExtensionAgent {
 public:
  // Loads the library at `path` and looks up its entries; null with the reason in *problem when the
  // library does not load or lacks SnmpExtensionInit, SnmpExtensionQuery or SnmpExtensionTrap.
  static std::unique_ptr<ExtensionAgent> Load(const std::string& path, std::string* problem);
  // The library stays loaded until Unload: an agent may keep threads of its own, which its library
  // entry ends at unload.
  ~ExtensionAgent() = default;
  ExtensionAgent(const ExtensionAgent&) = delete;
  ExtensionAgent& operator=(const ExtensionAgent&) = delete;

  // SnmpExtensionInit with the uptime reference (the tick count / 10 at the service's start), then
  // SnmpExtensionInitEx (when exported) until FALSE: the agent's regions. False with the reason when
  // Init fails or gives no valid first region.
  bool Init(DWORD uptime_reference, std::string* problem);
  const std::vector<Oid>& regions() const { return regions_; }
  // What InitEx gave that can't be served (an invalid name), one text per region.
  const std::vector<std::string>& skipped_regions() const { return skipped_regions_; }

  // SnmpExtensionQuery: the varbinds go to the agent in one list and its answers come back into `list`.
  // A call that can't be made (no memory for the list) answers genErr with no index.
  AgentAnswer Query(RequestKind kind, std::vector<VarBind>& list);

  // The trap event the agent gave (null when none).
  HANDLE trap_event() const { return trap_event_; }
  // One SnmpExtensionTrap call: false when the agent has no trap left. A trap comes back as the
  // varbinds of an SNMPv2 notification (sysUpTime.0, snmpTrapOID.0, then the agent's). The agent's
  // varbinds are freed here, its enterprise name never. *usable is false when the trap can't be sent
  // (its enterprise name is not valid); the reason is in *problem.
  bool NextTrap(std::vector<VarBind>* notification, bool* usable, std::string* problem);

  const std::string& path() const { return path_; }

  // Frees the library, as the SNMP service does when it stops (its entry sees the detach); the agent
  // takes no call afterwards.
  void Unload();

 private:
  ExtensionAgent() = default;
  struct Entries;
  std::string path_;
  HMODULE module_ = nullptr;
  std::shared_ptr<Entries> entries_;
  HANDLE trap_event_ = nullptr;
  std::vector<Oid> regions_;
  std::vector<std::string> skipped_regions_;
};

}  // namespace snmpsvc

// The extension agents of the SNMP service: read from the agent list, loaded and started one after
// the other, their regions served and their traps collected, every call on the serving thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/snmpsvc/agent_list.h"
#include "outside/snmpsvc/extension_agent.h"
#include "outside/snmpsvc/varbind.h"

namespace snmpsvc {

class AgentHost {
 public:
  struct Region {
    Oid oid;
    ExtensionAgent* agent;
    std::size_t entry;  // index into entries()
  };

  // Loads every usable entry of the agent list: an entry without key or PathName, a library that does
  // not load, lacks an entry or fails Init is skipped with a line on stderr and in the report.
  void Load(DWORD uptime_reference);

  const std::vector<Region>& regions() const { return regions_; }
  // Marks a region as not served (the sub-agent refused it), with the reason.
  void RefuseRegion(const Region& region, const std::string& reason);

  // For each agent whose trap event is set: its traps, until it has none left, handed to `send` as
  // notification varbinds. At most `limit` traps per agent and call, so that requests are not held up
  // by an agent that never runs dry (the rest follow on the next call). The number of traps sent.
  using SendNotification = std::function<bool(const std::vector<VarBind>& varbinds)>;
  std::size_t PollTraps(const SendNotification& send, std::size_t limit = 1000);

  // Frees every loaded agent's library, the last loaded first, when the service stops; no region is
  // served afterwards.
  void Unload();
  // What became of every entry, for agents.json.
  nlohmann::json Report() const;

 private:
  struct Loaded {
    AgentEntry entry;
    std::unique_ptr<ExtensionAgent> agent;
    std::vector<std::string> problems;  // beyond entry.problem: refused regions, traps not sent
    std::vector<Oid> served;
    bool trap_pending = false;  // the event was seen set and the agent not yet emptied
    std::size_t traps_sent = 0;
  };
  std::vector<Loaded> loaded_;
  std::vector<Region> regions_;
};

}  // namespace snmpsvc

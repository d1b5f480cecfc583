/*
 * Runs the extension agents through their life in the service. Load builds one record per list
 * entry in loaded_, failed ones included, then collects the regions of the working agents into
 * regions_. RefuseRegion and PollTraps update those records while the service runs, and Report
 * turns them into JSON. Regions point at agents owned by loaded_ and carry an index into it, so
 * Load comes first and Unload last, and records must not be removed or reordered in between.
 * Nothing here takes a lock.
 */
#include "outside/snmpsvc/agent_host.h"

#include <algorithm>
#include <cstdio>

#include "platform/sync/sync.h"

namespace snmpsvc {

namespace {

void Say(const AgentEntry& entry, const std::string& text) {
  std::fprintf(stderr, "snmpsvc: agent %s: %s\n", entry.value_name.c_str(), text.c_str());
}

}  // namespace

void AgentHost::Load(DWORD uptime_reference) {
  for (AgentEntry& entry : ReadAgentList()) {
    Loaded loaded;
    loaded.entry = std::move(entry);
    if (loaded.entry.problem.empty()) {
      std::string problem;
      loaded.agent = ExtensionAgent::Load(loaded.entry.path_name, &problem);
      // A failed Init drops the agent, so both kinds of failure meet in the null check below and
      // share one problem text.
      if (loaded.agent != nullptr && !loaded.agent->Init(uptime_reference, &problem)) loaded.agent.reset();
      if (loaded.agent == nullptr) loaded.entry.problem = loaded.entry.path_name + ": " + problem;
    }
    if (loaded.agent == nullptr) {
      Say(loaded.entry, "skipped: " + loaded.entry.problem);
    } else {
      for (const std::string& problem : loaded.agent->skipped_regions()) {
        Say(loaded.entry, problem);
        loaded.problems.push_back(problem);
      }
    }
    loaded_.push_back(std::move(loaded));
  }
  // Regions are gathered only after all agents have started. If entry 0 fails and entry 1 has two
  // regions, regions_ holds two items, both with index 1.
  for (std::size_t i = 0; i < loaded_.size(); ++i) {
    if (loaded_[i].agent == nullptr) continue;
    for (const Oid& oid : loaded_[i].agent->regions()) {
      regions_.push_back(Region{oid, loaded_[i].agent.get(), i});
      loaded_[i].served.push_back(oid);
    }
  }
}

void AgentHost::RefuseRegion(const Region& region, const std::string& reason) {
  Loaded& loaded = loaded_[region.entry];
  Say(loaded.entry, reason);
  loaded.problems.push_back(reason);
  // Only the record's served list shrinks. regions_ stays as it is, so a caller may refuse a
  // region while walking regions().
  loaded.served.erase(std::remove(loaded.served.begin(), loaded.served.end(), region.oid),
                      loaded.served.end());
}

std::size_t AgentHost::PollTraps(const SendNotification& send, std::size_t limit) {
  std::size_t sent = 0;
  for (Loaded& loaded : loaded_) {
    if (loaded.agent == nullptr || loaded.agent->trap_event() == nullptr) continue;
    // The pending flag is tested first because a successful wait can reset the event. With a limit
    // of 1000 and 1500 waiting traps, the first call takes 1000 and leaves the flag set; the next
    // takes the other 500 without a new signal, and the flag clears once NextTrap finds nothing.
    if (!loaded.trap_pending && WaitForSingleObject(loaded.agent->trap_event(), 0) != WAIT_OBJECT_0) continue;
    loaded.trap_pending = true;
    std::size_t calls = 0;
    // Unusable and unsent traps count towards the limit too, since it bounds the calls into the
    // agent, not the traps sent. A trap that send refuses has already left the agent and isn't
    // tried again.
    for (; calls < limit; ++calls) {
      std::vector<VarBind> notification;
      bool usable = false;
      std::string problem;
      if (!loaded.agent->NextTrap(&notification, &usable, &problem)) {
        loaded.trap_pending = false;
        break;
      }
      if (!usable) {
        Say(loaded.entry, "trap not sent: " + problem);
        continue;
      }
      if (send(notification)) {
        ++sent;
        ++loaded.traps_sent;
      } else {
        Say(loaded.entry, "trap not sent: no AgentX session");
      }
    }
  }
  return sent;
}

nlohmann::json AgentHost::Report() const {
  nlohmann::json agents = nlohmann::json::array();
  for (const Loaded& loaded : loaded_) {
    nlohmann::json item{{"value", loaded.entry.value_name},
                        {"key", loaded.entry.key_path},
                        {"path", loaded.entry.path_name},
                        {"loaded", loaded.agent != nullptr}};
    if (!loaded.entry.problem.empty()) item["problem"] = loaded.entry.problem;
    nlohmann::json regions = nlohmann::json::array();
    for (const Oid& oid : loaded.served)
      regions.push_back(OidText(oid));
    item["regions"] = regions;
    if (!loaded.problems.empty()) item["problems"] = loaded.problems;
    item["traps_sent"] = loaded.traps_sent;
    agents.push_back(std::move(item));
  }
  return agents;
}

void AgentHost::Unload() {
  // The regions hold plain pointers to the agents, so they go before any library is unloaded. The
  // records in loaded_ stay.
  regions_.clear();
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
    if (it->agent != nullptr) it->agent->Unload();
  }
}

}  // namespace snmpsvc

/*
 * Drives the host group from construction to shutdown: the constructor starts the monitor threads,
 * Init and Term bracket the sampler, RegisterMib announces the subtrees, and Collect fills one
 * snapshot per call. The threads and the sampler are given this object's address, so the collector
 * has to outlive them. Registration goes through a callback, which keeps the list of subtrees
 * independent of an AgentX session.
 */
#include "tlr/system/host_collector.h"

#include <array>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/system/host_monitor.h"
#include "tlr/system/host_steps.h"
#include "tlr/system/os_scalars.h"
#include "tlr/system/utilization_sampler.h"
#include "tornel_config.h"

namespace {

constexpr BYTE kHostPriority = 127;

const COLLECTOR_CONFIG& HostConfig() {
  return *FindCollectorConfig(u"KPZHOST");
}

}  // namespace

HostThreadProcs HostMonitorThreadProcs() {
  // This order must match the fields of HostThreadProcs, since the initialiser is positional and
  // all five have the same type.
  return {HeartbeatThread, VolumeSamplerThread, UninstallKeyWatcherThread, UninstallKey32WatcherThread,
          DriverWatcherThread};
}

KPZHOSTDataCollector::KPZHOSTDataCollector() : KPZHOSTDataCollector(HostMonitorThreadProcs()) {}

KPZHOSTDataCollector::KPZHOSTDataCollector(const HostThreadProcs& procs)
    : DATACOLLECTOR(HostConfig().name, HostConfig().group, HostConfig().revMajor, HostConfig().revMinor,
                    CollectorEnableFlag(HostConfig())) {
  // The position here is also the index in `threads`, so the array needs one entry for each handle
  // slot.
  const LPTHREAD_START_ROUTINE order[] = {procs.heartbeat, procs.volume_sampler, procs.uninstall_watcher,
                                          procs.uninstall_watcher_32, procs.driver_watcher};
  for (std::size_t i = 0; i < threads.size(); ++i) {
    // A null procedure starts nothing and leaves its handle null. The base is already constructed
    // when a thread receives the pointer.
    if (order[i] != nullptr) threads[i] = CreateThread(nullptr, 0, order[i], this, 0, nullptr);
  }
}

// The threads run until the process ends; their handles are never closed.
KPZHOSTDataCollector::~KPZHOSTDataCollector() = default;

void KPZHOSTDataCollector::Init(DATACOLLECTOR* const* table) {
  SetSoftwareCollectionTime(false);
  DATACOLLECTOR::Init(table);
  // The sampler starts last, after the base's own Init has run.
  StartUtilizationSampler(this);
}

void KPZHOSTDataCollector::Term(DATACOLLECTOR* const* /*table*/) {
  StopUtilizationSampler(this);
}

DWORD RegisterHostSubtrees(const std::function<DWORD(const BYTE* subtree, bool instance)>& send) {
  struct Subtree {
    std::array<DWORD, 4> arcs;
    std::size_t count;
    bool instance;
  };
  // `count` says how many arcs are real, because shorter entries are padded with zeros: {11, 2, 4}
  // is stored as 11, 2, 4, 0.
  static constexpr Subtree kSubtrees[] = {
      {{11, 1}, 2, false},       {{11, 2, 1}, 3, false},    {{11, 2, 2}, 3, false},
      {{11, 2, 4}, 3, false},    {{11, 2, 6}, 3, false},    {{11, 2, 7}, 3, false},
      {{11, 2, 10, 1}, 4, true}, {{11, 2, 10, 7}, 4, true}, {{11, 2, 13}, 3, false},
  };
  DWORD result = 0;
  for (const Subtree& subtree : kSubtrees) {
    // Seven arcs of prefix and at most four of the subtree fill the eleven places exactly; a
    // longer subtree needs a larger array.
    std::array<DWORD, 11> full{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
    for (std::size_t i = 0; i < subtree.count; ++i)
      full[7 + i] = subtree.arcs[i];
    std::array<BYTE, kAxOidMaxSize> oid{};
    AxMakeOid(oid.data(), 0, 0, std::span<const DWORD>(full.data(), 7 + subtree.count));
    const DWORD one = send(oid.data(), subtree.instance);
    // A later success does not clear an earlier failure.
    if (one != 0) result = one;
  }
  return result;
}

DWORD KPZHOSTDataCollector::RegisterMib(AXSESSION* session) {
  return RegisterHostSubtrees([session](const BYTE* subtree, bool instance) {
    // Both kinds of registration carry the same priority.
    return instance ? session->RegisterInstance(subtree, kHostPriority)
                    : session->Register(subtree, kHostPriority);
  });
}

void KPZHOSTDataCollector::Collect(int first, MIBTREE* snapshot) {
  const bool first_cycle = first != 0;
  CollectOsScalars(this, first_cycle, snapshot);
  CollectFileSystems(this, first_cycle, snapshot);
  // One check covers both software steps, so they run in the same cycle or not at all; the other
  // steps run in every cycle.
  if (IsSoftwareCollectionDue()) {
    CollectSoftwareVersion(this, first_cycle, snapshot);
    CollectSoftwareRunning(this, first_cycle, snapshot);
  }
  UpdateOsInformation(this, first_cycle, snapshot);
}

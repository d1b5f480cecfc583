// KPZHOSTDataCollector: the collector of the host OS group (tornel.11). Its constructor starts the
// host's five monitor threads (host_monitor.h), which run until the process ends, whether the group
// is enabled or not; Init and Term start and stop the CPU utilisation sampler.
#pragma once

#include <array>
#include <functional>

#include "platform/base/types.h"
#include "platform/thread/thread.h"
#include "tlr/collect/data_collector.h"

// The five monitor threads' procedures, in the order they are started (each gets the collector).
struct HostThreadProcs {
  LPTHREAD_START_ROUTINE heartbeat;
  LPTHREAD_START_ROUTINE volume_sampler;
  LPTHREAD_START_ROUTINE uninstall_watcher;
  LPTHREAD_START_ROUTINE uninstall_watcher_32;
  LPTHREAD_START_ROUTINE driver_watcher;
};

// The procedures of host_monitor.h.
HostThreadProcs HostMonitorThreadProcs();

class KPZHOSTDataCollector : public DATACOLLECTOR {
 public:
  // The base with the KPZHOST row of the collector configuration, then the five threads. Tests may
  // give procedures of their own.
  KPZHOSTDataCollector();
  explicit KPZHOSTDataCollector(const HostThreadProcs& procs);
  ~KPZHOSTDataCollector() override;

  void Init(DATACOLLECTOR* const* table) override;
  void Term(DATACOLLECTOR* const* table) override;
  DWORD RegisterMib(AXSESSION* session) override;
  void Collect(int first, MIBTREE* snapshot) override;

  // The thread handles (null for a thread that could not be made), kept for the life of the process.
  std::array<HANDLE, 5> threads{};
};

// The host group's registrations in order, through `send` (the AgentX subtree OID, instance
// registration or not); every one is attempted; 0 when all succeeded, else the last failure.
DWORD RegisterHostSubtrees(const std::function<DWORD(const BYTE* subtree, bool instance)>& send);

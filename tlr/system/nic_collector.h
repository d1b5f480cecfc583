// KPZNICDataCollector: the collector of the NIC group (tornel.18). It hosts the network adapter
// collector `fenwick` inside the service (a thread started when the object is built loads it and calls
// Win2KMain), registers the NIC subtrees once `fenwick`'s first pass is complete, and asks `fenwick`
// for a pass in every collection before it reads the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tlr/collect/data_collector.h"
#include "tlr/system/nic_interface_list.h"

// Rows of the physical and logical interface tables, kept between the table passes.
struct PhysRowName {
  std::string adapterName;
  std::uint8_t row;
};
struct LogRowName {
  std::string connectionName;  // UTF-8
  std::uint8_t row;
};
extern std::vector<PhysRowName> PhysRowNameList;
extern std::vector<LogRowName> LogRowNameList;

inline constexpr WCHAR kNicDoneEventName[] = u"KpzMNicInitEvent_Done";
inline constexpr DWORD kNicDoneWaitMs = 300000;
inline constexpr int kNicRegisterReadyTries = 15;
inline constexpr DWORD kNicRegisterRetryMs = 1000;
inline constexpr DWORD kNicRegisterLateMs = 10000;
inline constexpr BYTE kNicRegisterPriority = 127;

class KPZNICDataCollector : public DATACOLLECTOR {
 public:
  // Takes its name, group, revision and Enable flag from the "KPZNIC" row of the collector table and
  // starts the host thread.
  KPZNICDataCollector();
  ~KPZNICDataCollector() override;

  DWORD RegisterMib(AXSESSION* session) override;
  void Collect(int first, MIBTREE* snapshot) override;

  HANDLE loader_thread() const { return loader_thread_; }
  const std::vector<NicInterfaceEntry>& interfaces() const { return interfaces_; }

 private:
  std::vector<NicInterfaceEntry> interfaces_;  // ascending interface index, kept between cycles
  HANDLE loader_thread_;                       // kept, never waited on or closed
};

// One request for a pass and the wait for its done event (up to 300 s; at once when `fenwick` is
// gone; ended by the data collection's stop). The done event is opened before the request is set, so
// a pass that ends first is not lost. True when the done event came.
bool RequestNicPass();

class SMBIOS;
// Steps 3 to 7 of a collection after `fenwick`'s pass: the interface list, the trap pass and the three
// tables. `collector` (may be null) takes the rows' conditions; `smbios` may be null.
void RunNicCollection(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector, MIBTREE* snapshot,
                      const SMBIOS* smbios);

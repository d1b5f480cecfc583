#include "tlr/collect/data_collector.h"

#include "tlr/collect/enterprise_oid.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_writers.h"

DATACOLLECTOR::DATACOLLECTOR(const WCHAR* name, INT group, BYTE rev_major, BYTE rev_minor,
                             const DWORD* enable)
    : name(name),
      group(group),
      flags(0),
      condition(kConditionOther),
      revMajor(rev_major),
      revMinor(rev_minor),
      enable(enable) {}

DATACOLLECTOR::~DATACOLLECTOR() = default;

void DATACOLLECTOR::Init(DATACOLLECTOR* const* /*table*/) {
  flags = 0;
  condition = kConditionOther;
  lastCollection.store(0);
}

void DATACOLLECTOR::Term(DATACOLLECTOR* const* /*table*/) {}

DWORD DATACOLLECTOR::RegisterMib(AXSESSION* /*session*/) {
  return 0;
}

void DATACOLLECTOR::BeginCycle(int /*first*/, MIBTREE* /*snapshot*/) {
  flags = 0;
  condition = kConditionOther;
}

void DATACOLLECTOR::StartCollect(int /*first*/, MIBTREE* /*snapshot*/) {
  flags |= kCollectorStarted;
  condition = kConditionOk;
}

void DATACOLLECTOR::Collect(int /*first*/, MIBTREE* /*snapshot*/) {}

void DATACOLLECTOR::EndCollect(int /*first*/, MIBTREE* /*snapshot*/) {}

// The group's scalars: in the first cycle the poll interval (group.2.1.4.1.0) and the revision
// (group.1.1.0, group.1.2.0, with group.1 made a subtree head so that the first merge replaces it
// whole); in every cycle the condition (group.1.3.0).
void DATACOLLECTOR::CommitStatus(int first, MIBTREE* snapshot) {
  if (group == 0 || snapshot == nullptr) return;
  const UINT arc = static_cast<UINT>(group);
  const MIBOID status_group = TornelOid({arc, 1});
  if (first == 1) {
    snapshot->SetInteger(TornelOid({arc, 2, 1, 4, 1, 0}), static_cast<INT>(g_CollectionPollInterval.load()));
    MIBSCALARS revision(snapshot);
    if (revision.Open(status_group, true)) {
      revision.SetInteger(1, revMajor);
      revision.SetInteger(2, revMinor);
    }
  }
  MIBSCALARS status(snapshot);
  if (status.Open(status_group, false)) status.SetInteger(3, condition);
}

void DATACOLLECTOR::RequestCollection(DWORD seconds) {
  DWORD pending = requested.load();
  while (seconds < pending && !requested.compare_exchange_weak(pending, seconds)) {
  }
}

bool DATACOLLECTOR::IsDue() const {
  const std::uint64_t last = lastCollection.load();
  if (IsCollectionDue(last, interval.load())) return true;
  const DWORD pending = requested.load();
  return pending != kIntervalOnDemand && IsCollectionDue(last, pending);
}

/*
 * Registers three MIB subtrees with the agent session and fills each cycle's snapshot by running
 * null-terminated lists of builder functions. Collect runs one list every time and the other only
 * when the software schedule says it is due, then stamps that schedule. Registration also affects
 * later collection: it zeroes the stored hot-fix time, which the default installed-software
 * builder tests through its due check.
 */
#include "tlr/system/mib2_collector.h"

#include <array>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/software_schedule.h"

namespace {

constexpr BYTE kRegistrationPriority = 127;

const Mib2Builder kAlwaysBuilders[] = {
    MIB2DataCollector::CollectInterfaces, MIB2DataCollector::CollectIpStatistics,
    MIB2DataCollector::CollectIpAddresses, MIB2DataCollector::CollectIpRoutes, nullptr};
const Mib2Builder kSoftwareBuilders[] = {MIB2DataCollector::CollectRunningSoftware,
                                         MIB2DataCollector::CollectInstalledSoftware, nullptr};
const Mib2Builders kDefaultBuilders{kAlwaysBuilders, kSoftwareBuilders};

const COLLECTOR_CONFIG& Mib2Config() {
  const COLLECTOR_CONFIG* config = FindCollectorConfig(u"MIB-2");
  return *config;  // a row of the fixed configuration table
}

// A null list runs nothing; a list without its closing nullptr would be read past its end.
void RunBuilders(const Mib2Builder* builders, int first, MIBTREE* snapshot) {
  for (const Mib2Builder* builder = builders; builder != nullptr && *builder != nullptr; ++builder)
    (*builder)(first, snapshot);
}

}  // namespace

const Mib2Builders& DefaultMib2Builders() {
  return kDefaultBuilders;
}

// Only a reference to builders is kept, so the caller's object and its lists must outlive the
// collector.
MIB2DataCollector::MIB2DataCollector(const Mib2Builders& builders)
    : DATACOLLECTOR(Mib2Config().name, Mib2Config().group, Mib2Config().revMajor, Mib2Config().revMinor,
                    CollectorEnableFlag(Mib2Config())),
      builders_(builders) {}

MIB2DataCollector::~MIB2DataCollector() = default;

DWORD MIB2DataCollector::RegisterMib(AXSESSION* session) {
  static constexpr DWORD kInterfaces[] = {1, 3, 6, 1, 2, 1, 2};
  static constexpr DWORD kIp[] = {1, 3, 6, 1, 2, 1, 4};
  static constexpr DWORD kHostResources[] = {1, 3, 6, 1, 2, 1, 25};
  DWORD result = 0;
  for (std::span<const DWORD> arcs : {std::span<const DWORD>(kInterfaces), std::span<const DWORD>(kIp),
                                      std::span<const DWORD>(kHostResources)}) {
    std::array<BYTE, kAxOidMaxSize> subtree{};
    AxMakeOid(subtree.data(), 0, 0, arcs);
    const DWORD status = session->Register(subtree.data(), kRegistrationPriority);
    // A later success doesn't clear an earlier failure: statuses 261, 0, 0 give 261, and 0, 263,
    // 264 give 264.
    if (status != 0) result = status;
  }
  SetHotFixCollectionTime(false);
  return result;
}

void MIB2DataCollector::Collect(int first, MIBTREE* snapshot) {
  RunBuilders(builders_.always, first, snapshot);
  if (!IsSoftwareCollectionDue()) return;
  RunBuilders(builders_.software, first, snapshot);
  // Stamped last, so the software builders still see the previous time while they run.
  SetSoftwareCollectionTime(true);
}

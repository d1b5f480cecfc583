// The host's memory counts: published as the host group's memory scalars and patched into the
// OSInformation record that the host agent library builds and the bridge service also updates.
#include <array>

#include "common/records/os_information.h"
#include "platform/perf/perf.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/host_steps.h"

namespace {

constexpr ULONGLONG kBytesPerMb = 1048576;

DWORD ToMbPlusOne(ULONGLONG pages, ULONGLONG pages_per_mb) {
  return static_cast<DWORD>(pages / pages_per_mb + 1);
}

}  // namespace

HostMemoryCounts ReadHostMemoryCounts() {
  HostMemoryCounts counts;
  PERFORMANCE_INFORMATION info{};
  if (!K32GetPerformanceInfo(&info, sizeof info)) return counts;
  // A page size of 0 or above 1 MiB has no whole number of pages per megabyte.
  if (info.PageSize == 0 || info.PageSize > kBytesPerMb) return counts;
  const ULONGLONG pages_per_mb = kBytesPerMb / info.PageSize;
  counts.physical_total = ToMbPlusOne(info.PhysicalTotal, pages_per_mb);
  counts.physical_available = ToMbPlusOne(info.PhysicalAvailable, pages_per_mb);
  counts.commit_limit = ToMbPlusOne(info.CommitLimit, pages_per_mb);
  // A commit total above the limit leaves nothing available, rather than a wrapped difference.
  const ULONGLONG available = info.CommitTotal > info.CommitLimit ? 0 : info.CommitLimit - info.CommitTotal;
  counts.commit_available = ToMbPlusOne(available, pages_per_mb);
  return counts;
}

void UpdateOsInformation(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* snapshot) {
  const HostMemoryCounts counts = ReadHostMemoryCounts();
  MIBSCALARS scalars(snapshot);
  if (!scalars.Open(TornelOid({11, 2, 13}), true)) return;
  scalars.SetInteger(1, static_cast<INT>(counts.physical_total));
  scalars.SetInteger(2, static_cast<INT>(counts.physical_available));
  scalars.SetInteger(3, static_cast<INT>(counts.commit_limit));
  scalars.SetInteger(4, static_cast<INT>(counts.commit_available));

  namespace osi = os_information;
  osi::PatchOsInformation([&](osi::Record& record) {
    osi::PutU32(record, osi::kPhysicalTotalMb, counts.physical_total);
    osi::PutU32(record, osi::kPhysicalAvailMb, counts.physical_available);
    osi::PutU32(record, osi::kCommitLimitMb, counts.commit_limit);
    osi::PutU32(record, osi::kCommitAvailMb, counts.commit_available);
  });
}

/*
 * Turns one trap into a record in a local buffer and stores its bytes, adding the old records the
 * store deleted for it to an atomic count kept for the whole process.
 */
#include "tlr/trap/trap_record.h"

#include <atomic>

#include "agentx/agentx.h"
#include "common/trap_store.h"
#include "tlr/service/service_framework.h"

namespace {

std::atomic<ULONG> g_store_dropped{0};

}  // namespace

bool StoreTrapRecord(const TRAP& trap) {
  TrapRecordBytes record;
  // Milliseconds become the hundredths of a second that sysUpTime counts in, so 12345 ms gives
  // 1234; the cast to 32 bits wraps after about 497 days.
  const TrapRecordResult result = BuildTrapRecord(trap, static_cast<DWORD>(GetTickCount64() / 10), record);
  if (result != TrapRecordResult::kBuilt && result != TrapRecordResult::kTruncated) return false;
  if (result == TrapRecordResult::kTruncated) {
    ServiceDebugTrace("qvetlr: trap %u stored without the bindings that did not fit its record",
                      AxGetU32(record.data() + kTrapRecordTrapNumber));
  }

  const TrapStoreResult stored = StoreTrapRecordBytes(record.data());
  if (stored.dropped != 0) {
    const ULONG total = g_store_dropped.fetch_add(stored.dropped) + stored.dropped;
    ServiceDebugTrace("qvetlr: trap store full, %lu oldest record(s) deleted (%lu in all)",
                      static_cast<unsigned long>(stored.dropped), static_cast<unsigned long>(total));
  }
  return stored.stored;
}

ULONG TrapStoreDroppedRecords() {
  return g_store_dropped.load();
}

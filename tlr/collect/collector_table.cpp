/*
 * Keeps the collector configuration rows and a process-wide pointer to the installed collector
 * table. Name lookup walks the rows in order and compares names without regard to ASCII case. When
 * no table is installed, readers get one that holds only the terminator, so they can walk the
 * result without a null check.
 */
#include "tlr/collect/collector_table.h"

#include <atomic>

namespace {

// Shifts only a to z, so u'k' (0x6B) becomes u'K' (0x4B); other characters pass unchanged,
// whatever the locale.
char16_t FoldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::atomic<DATACOLLECTOR* const*> g_installed_table{nullptr};

}  // namespace

bool CollectorNameEquals(std::u16string_view a, std::u16string_view b) {
  // Rejects prefixes such as KPZNIC against KPZNIC2 and keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// SCSI (the group head) and SAS share one Enable flag.
const COLLECTOR_CONFIG kCollectorConfigs[kCollectorConfigCount] = {
    {u"KPZSTDEQ", 0, 0, 0, &TLR_PARAMETERS::EnableKPZSTDEQ, 120},
    {u"KPZHOST", 11, 1, 42, &TLR_PARAMETERS::EnableKPZHOST, 300},
    {u"KPZSCSI", 5, 1, 43, &TLR_PARAMETERS::EnableKPZSAS, kIntervalOnDemand},
    {u"KPZSAS", 0, 0, 0, &TLR_PARAMETERS::EnableKPZSAS, 120},
    {u"KPZIDE", 14, 1, 12, &TLR_PARAMETERS::EnableKPZIDE, 120},
    {u"KPZFCA", 16, 1, 34, &TLR_PARAMETERS::EnableKPZFCA, 120},
    {u"KPZWINOSMGMT", 19, 1, 4, &TLR_PARAMETERS::EnableKPZWINOSMGMT, kIntervalOnDemand},
    {u"KPZISCSI", 169, 1, 2, &TLR_PARAMETERS::EnableKPZISCSI, 120},
    {u"KPZNIC", 18, 1, 48, &TLR_PARAMETERS::EnableKPZNIC, kIntervalOnDemand},
    {u"MIB-2", 0, 0, 0, &TLR_PARAMETERS::EnableMIB2, 300},
};

const COLLECTOR_CONFIG* FindCollectorConfig(std::u16string_view name) {
  for (const COLLECTOR_CONFIG& config : kCollectorConfigs)
    if (CollectorNameEquals(config.name, name)) return &config;
  return nullptr;
}

DATACOLLECTOR* const kNoCollectors[] = {nullptr};

DATACOLLECTOR* const* GetCollectorTable() {
  DATACOLLECTOR* const* table = g_installed_table.load(std::memory_order_acquire);
  return table != nullptr ? table : kNoCollectors;
}

// Stores only the pointer, so the array must outlive its use. The release store pairs with the
// acquire load in GetCollectorTable: a thread that sees the new pointer also sees the entries
// written before it.
void SetCollectorTable(DATACOLLECTOR* const* table) {
  g_installed_table.store(table, std::memory_order_release);
}

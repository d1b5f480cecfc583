#include "tlr/service/process_objects.h"

#include <atomic>
#include <memory>
#include <new>

#include "common/smbios.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/service_etw.h"
#include "tlr/service/service_framework.h"

namespace {

// Owned here; published through atomics because readers run on other threads.
std::unique_ptr<MIBTREE> g_live_tree_owner;
std::atomic<MIBTREE*> g_live_tree{nullptr};
std::unique_ptr<SMBIOS> g_smbios_owner;
std::atomic<SMBIOS*> g_smbios{nullptr};

}  // namespace

MIBTREE* GetLiveMibTree() {
  return g_live_tree.load(std::memory_order_acquire);
}

SMBIOS* GetSmbios() {
  return g_smbios.load(std::memory_order_acquire);
}

bool CreateLiveMibTree() {
  g_live_tree_owner.reset(new (std::nothrow) MIBTREE(1));
  g_live_tree.store(g_live_tree_owner.get(), std::memory_order_release);
  return g_live_tree_owner != nullptr;
}

// Called after every thread that reads the tree has stopped.
void FreeLiveMibTree() {
  g_live_tree.store(nullptr, std::memory_order_release);
  g_live_tree_owner.reset();
}

bool CreateSmbiosReader() {
  g_smbios_owner.reset(new (std::nothrow) SMBIOS());
  if (g_smbios_owner == nullptr) return false;
  if (!g_smbios_owner->IsValid()) {
    // A machine without a readable table still runs: the collectors publish what they have without
    // SMBIOS data, and the event says why.
    ServiceDebugTrace("qvetlr: no SMBIOS table could be read; running without SMBIOS data");
    LogServiceEtwEvent(TLR_EVENT_STEP_FAILED, u"SMBIOS (no table: running without SMBIOS data)", 0);
  }
  g_smbios.store(g_smbios_owner.get(), std::memory_order_release);
  return true;
}

void FreeSmbiosReader() {
  g_smbios.store(nullptr, std::memory_order_release);
  g_smbios_owner.reset();
}

/*
 * Ties the PCI, PCIe disk and boot-kit routines into one collector; the work itself is done by
 * free functions of the same names. The object contributes the lists that must outlive a cycle:
 * the current and previous PCI devices and the previous disks. Collect passes them on, publishing
 * each kind of device before checking it for changes.
 */
#include "tlr/system/std_equipment.h"

#include <array>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "tlr/collect/collector_table.h"
#include "tlr/service/process_objects.h"
#include "tlr/system/boot_kit.h"
#include "tlr/system/pci_traps.h"
#include "tlr/system/pcie_disk_traps.h"
#include "tornel_config.h"

namespace {

const COLLECTOR_CONFIG& Config() {
  return *FindCollectorConfig(u"KPZSTDEQ");
}

DWORD RegisterSubtree(AXSESSION* session, DWORD group) {
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, 2, group};
  // Room for the OID header and four bytes for each arc: ten arcs take 40 bytes after the header.
  std::array<BYTE, kAxOidHeaderSize + sizeof arcs> subtree{};
  AxMakeOid(subtree.data(), 0, 0, arcs);
  return session->Register(subtree.data(), 127);
}

}  // namespace

KPZSTDEQDataCollector::KPZSTDEQDataCollector()
    : DATACOLLECTOR(Config().name, Config().group, Config().revMajor, Config().revMinor,
                    CollectorEnableFlag(Config())) {}

KPZSTDEQDataCollector::~KPZSTDEQDataCollector() = default;

DWORD KPZSTDEQDataCollector::RegisterMib(AXSESSION* session) {
  const DWORD pci = RegisterSubtree(session, 13);
  const DWORD disks = RegisterSubtree(session, 23);
  return disks != 0 ? disks : pci;
}

void KPZSTDEQDataCollector::Collect(int first, MIBTREE* snapshot) {
  CollectPciTables(first, snapshot);
  // Must follow CollectPciTables, which is handed the current list that this step compares with
  // the previous one.
  CheckPciDeviceChanges();
  WritePcieDiskRows(first, snapshot);
  CheckPcieDiskChanges();
  CollectOsAndBootKit(first, snapshot);
}

// The leading :: in the body is needed: the bare name would find this member instead of the free
// function.
void KPZSTDEQDataCollector::CollectPciTables(int, MIBTREE* snapshot) {
  ::CollectPciTables(GetSmbios(), &current_pci_, snapshot);
}

void KPZSTDEQDataCollector::CheckPciDeviceChanges() {
  ::CheckPciDeviceChanges(&current_pci_, &previous_pci_);
}

void KPZSTDEQDataCollector::WritePcieDiskRows(int first, MIBTREE* snapshot) {
  ::WritePcieDiskRows(first, snapshot);
}

void KPZSTDEQDataCollector::CheckPcieDiskChanges() {
  ::CheckPcieDiskChanges(&previous_disks_);
}

void KPZSTDEQDataCollector::CollectOsAndBootKit(int first, MIBTREE* snapshot) {
  ::CollectOsAndBootKit(first, snapshot);
}

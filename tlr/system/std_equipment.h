// KPZSTDEQDataCollector: the standard-equipment group. Each cycle it publishes the PCI slot and
// function tables (tornel.1.2.13) with their PciSlot records and raises the PCI change traps; the
// PCIe disk table, its change traps and the boot-media kit follow as their steps are built.
#pragma once

#include <vector>

#include "tlr/collect/data_collector.h"
#include "tlr/system/pci_tables.h"

// A PCIe/NVMe disk as the disk change check sees it (filled once the disk inventory is built).
struct PcieDiskInfo {};

class KPZSTDEQDataCollector : public DATACOLLECTOR {
 public:
  // "KPZSTDEQ", group 0, revision 0.0, Enable flag EnableKPZSTDEQ.
  KPZSTDEQDataCollector();
  ~KPZSTDEQDataCollector() override;

  // Registers tornel.1.2.13 and tornel.1.2.23 (priority 127), both always attempted: the second's
  // result when it is not 0, else the first's.
  DWORD RegisterMib(AXSESSION* session) override;
  // The cycle's steps in order; no step's failure stops the next.
  void Collect(int first, MIBTREE* snapshot) override;

  // The state kept between cycles (read by tests).
  const std::vector<PciDeviceEntry>& PreviousPciDevices() const { return previous_pci_; }

 private:
  void CollectPciTables(int first, MIBTREE* snapshot);
  void CheckPciDeviceChanges();
  void WritePcieDiskRows(int first, MIBTREE* snapshot);
  void CheckPcieDiskChanges();
  void CollectOsAndBootKit(int first, MIBTREE* snapshot);

  std::vector<PcieDiskInfo> previous_disks_;
  std::vector<PciDeviceEntry> previous_pci_;
  std::vector<PciDeviceEntry> current_pci_;
};

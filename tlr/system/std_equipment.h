// KPZSTDEQDataCollector: the standard-equipment group. Each cycle it publishes the PCI slot and
// function tables (tornel.1.2.13) with their PciSlot records and raises the PCI change traps, publishes
// the PCIe disk table (tornel.1.2.23) with its records and raises the disk change traps, then the
// boot-media kit row.
#pragma once

#include <vector>

#include "tlr/collect/data_collector.h"
#include "tlr/system/pci_tables.h"
#include "tlr/system/pcie_disks.h"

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
  const std::vector<PcieDiskInfo>& PreviousPcieDisks() const { return previous_disks_; }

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

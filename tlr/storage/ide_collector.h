// The IDE group (tornel.14): KPZIDEDataCollector publishes the IDE controllers and ATA disks of the IDE
// library as the tables tornel.14.2.3 and tornel.14.2.4, stores each row in the MIB store under
// TornelStorage\Ide, and raises trap 14004 when a disk's status changes.
#pragma once

#include <vector>

#include "tlr/collect/data_collector.h"
#include "tlr/storage/ata_drive.h"
#include "tlr/trap/trap.h"

constexpr DWORD kIdeDiskStatusTrap = 14004;

class KPZIDEDataCollector : public DATACOLLECTOR {
 public:
  // "KPZIDE", group 14, revision 1.12, Enable flag EnableKPZIDE; initialises the IDE library.
  KPZIDEDataCollector();
  ~KPZIDEDataCollector() override;
  // Registers tornel.14 (priority 127).
  DWORD RegisterMib(AXSESSION* session) override;
  // Controller rows, disk status changes, disk rows.
  void Collect(int first, MIBTREE* snapshot) override;

  const std::vector<AtaDiskBytes>& PreviousDisks() const { return previous_; }

 private:
  void CollectControllers(MIBTREE* snapshot);
  void CheckDiskChanges();
  void CollectDisks(MIBTREE* snapshot);

  std::vector<AtaDiskBytes> previous_;
};

// The AtaDisk rows of the volatile tree: only REG_BINARY values of exactly one record each.
std::vector<AtaDiskBytes> IdeReadVolatileDisks();
// The records of `current` whose status differs from a previous record of the same serial number
// (without case); every such pair counts.
std::vector<AtaDiskBytes> IdeCompareDisks(const std::vector<AtaDiskBytes>& previous,
                                          const std::vector<AtaDiskBytes>& current);
// Trap 14004 with its bindings; null when traps are disabled.
TrapPtr BuildIdeDiskTrap(const AtaDiskBytes& disk, const char* host_name);

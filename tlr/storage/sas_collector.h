// The SAS part of the SCSI group (tornel.5). KPZSCSIDataCollector is the group head: it collects
// nothing and publishes the group's revision and condition (tornel.5.1) with the condition the SAS
// collector hands it. KPZSASDataCollector builds the host adapter, physical drive and logical drive
// tables (tornel.5.5) from the CSMI discovery and the storelib adapter, stores each row in the MIB store
// under TornelStorage\SCSI and raises the drive traps 5022 and 5026.
#pragma once

#include <string>
#include <vector>

#include "tlr/collect/data_collector.h"
#include "tlr/storage/storelib.h"
#include "tlr/trap/trap.h"

constexpr DWORD kSasDriveChangeTrap = 5022;
constexpr DWORD kSasDriveWearTrap = 5026;

class KPZSCSIDataCollector : public DATACOLLECTOR {
 public:
  // "KPZSCSI", group 5, revision 1.43, Enable flag EnableKPZSAS.
  KPZSCSIDataCollector();
  ~KPZSCSIDataCollector() override;
  // Registers tornel.5.1 (priority 127).
  DWORD RegisterMib(AXSESSION* session) override;
};

class KPZSASDataCollector : public DATACOLLECTOR {
 public:
  // "KPZSAS", group 0, revision 0.0, Enable flag EnableKPZSAS; `head` receives the group's condition.
  explicit KPZSASDataCollector(DATACOLLECTOR* head);
  ~KPZSASDataCollector() override;
  // Registers tornel.5.5 (priority 127).
  DWORD RegisterMib(AXSESSION* session) override;
  // Host adapters, drive changes, drives, logical drives.
  void Collect(int first, MIBTREE* snapshot) override;

  const std::vector<SasPhyDrvBytes>& KeptDrives() const { return kept_; }

 private:
  std::vector<SasHbaBytes> BuildHbaList();
  std::vector<SasPhyDrvBytes> BuildDriveList();
  void CollectHbaTable(MIBTREE* snapshot);
  void CheckDriveChanges();
  void CollectDriveTable(MIBTREE* snapshot);
  void CollectLogicalDriveTable(MIBTREE* snapshot);

  DATACOLLECTOR* head_;
  std::vector<SasPhyDrvBytes> kept_;
  std::vector<StorelibDriveMapEntry> drive_map_;
};

// A trap the drive comparison raises: its number and the drive record it reports.
struct SasDriveTrap {
  DWORD number = 0;
  SasPhyDrvBytes drive{};
};
// Compares the fresh drive list with the kept one, by serial number without case: a changed status
// gives 5022, a changed wear status 5026, a new drive 5022 (not against an empty kept list), a removed
// drive 5022 with its missing status.
std::vector<SasDriveTrap> SasCompareDrives(const std::vector<SasPhyDrvBytes>& kept,
                                           const std::vector<SasPhyDrvBytes>& fresh);
// The drive trap with its bindings; null when traps are disabled.
TrapPtr BuildSasDriveTrap(DWORD number, const SasPhyDrvBytes& drive, const char* host_name);

// The MIB store key of a SAS table, and the value names of one rewrite: "%s%.3X" of the prefix and the
// number, with "_1", "_2" ... appended to a name already written in the same rewrite.
std::u16string SasStoreKey(const WCHAR* sub_key);
class SasStoreNames {
 public:
  std::u16string Next(const char* prefix, DWORD number);

 private:
  std::vector<std::string> used_;  // lower case
};

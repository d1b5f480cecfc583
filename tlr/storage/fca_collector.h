// The Fibre Channel host controllers (tornel.16.2.7, the host-controller table of the fibre-array group
// tornel.16): one row per adapter the HBA enumerator (fc_hba_enumerator.h) opened, stored as a 720-byte
// HostController record in the MIB store, and trap 16028 when an adapter's status changes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/records/fca_records.h"
#include "tlr/collect/data_collector.h"
#include "tlr/trap/trap.h"

class SMBIOS;

constexpr DWORD kFcaStatusTrap = 16028;

struct FcaController {
  int index = 0;
  int slot = 0;
  int model = 0;
  int identifier = 0;
  int status = 0;
  int condition = 0;
  int overall = 0;
  int status_before_hiding = 0;
  bool changed = false;
  std::string description, serial, location, node_wwn, port_wwn, firmware, option_rom, pci_location;
};

using FcaHostControllerBytes = std::array<BYTE, fca_host_controller_record::kSize>;

class KPZFCADataCollector : public DATACOLLECTOR {
 public:
  // "KPZFCA", group 16, revision 1.34, Enable flag EnableKPZFCA.
  KPZFCADataCollector();
  ~KPZFCADataCollector() override;
  // Registers tornel.16.1, then tornel.16.2.7 (priority 127).
  DWORD RegisterMib(AXSESSION* session) override;
  // FcaRefreshAndCompare, then FcaWriteControllerRows.
  void Collect(int first, MIBTREE* snapshot) override;

  // A fresh controller list from the enumerator; the enumeration's result.
  DWORD FcaBuildControllerList(std::vector<FcaController>* list);
  void FcaRefreshAndCompare();
  void FcaWriteControllerRows(MIBTREE* snapshot);

  const std::vector<FcaController>& Saved() const { return saved_; }

 private:
  std::vector<FcaController> saved_;
};

// The model code of an adapter identifier (18 for one the table doesn't know).
int FcaModelFromId(DWORD identifier);
// Whether the bridge walk may give the slot of adapters of this identifier.
bool FcaUsesBridgeWalk(DWORD identifier);
// The slot of a device from the UI number of its parents: the one directly inside a port of vendor 8086
// without one that lies directly inside an ACPI node. False (slot untouched) when none is found.
bool FcaSlotFromBridgeWalk(BYTE bus, BYTE device, BYTE function, int* slot);
// The firmware version the maker's OEM structures (types 203 and 240) give a controller in `slot` at
// PCI location `pci` ("0000:bb:dd.f"); false when none does.
bool FcaFirmwareFromSmbios(const SMBIOS& smbios, int slot, const std::string& pci, std::string* text);
// The controller's stored record.
FcaHostControllerBytes FcaHostControllerRecord(const FcaController& controller);
// The trap 16028 for a controller; null when traps are disabled.
TrapPtr BuildFcaStatusTrap(const FcaController& controller, const std::string& host_name);

// Tests: the first-build flag as at process start.
void FcaResetFirstBuildForTesting();

// The Fibre Channel (and FCoE) host bus adapters, found through the HBA API ("HBAAPI.DLL", loaded by
// name). One process-wide enumerator keeps two lists: the current list that each enumeration rebuilds,
// and the client list, a copy that the Fibre Channel collector reads under its own lock. For each port
// it also works out the adapter's PCI slot and location, asking the port's driver (the CSMI controller
// configuration, then the driver's own "FCM&P" control) and, failing those, the FCoE driver's WMI class
// and the device tree.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "outside/hbaapi/hbaapi.h"
#include "platform/base/types.h"

constexpr int kFcKindNotCsmi = 1;
constexpr int kFcKindCsmiMaker = 4;
constexpr int kFcKindCsmiClass4 = 5;
constexpr int kFcKindCsmiOther = 6;

struct FcHbaPort {
  int kind = 0;                    // 1, 4, 5 or 6 (above)
  std::array<BYTE, 168> config{};  // the CSMI controller configuration's data as the driver gave it
  int number = 0;                  // the port number: its HBA API index, then its number in the slot
  int status = 0;                  // 0 unknown, 2 ok, 6 failed, 10 off line, 11 in test
  HBA_PORTATTRIBUTES attributes{};
  HBA_PORTSTATISTICS statistics{};
  std::string node_wwn, port_wwn, fabric_name;
  // The port's PCI location: the configuration's (bytes 20 to 22 of its data), the FCoE driver's, or
  // the one the driver's management control reports.
  BYTE bus = 0, device = 0, function = 0;
};

struct FcHbaAdapter {
  HBA_HANDLE handle = 0;  // valid during the enumeration only
  std::vector<FcHbaPort> ports;
  HBA_ADAPTERATTRIBUTES attributes{};
  int status = 0;  // 0 unknown, 1 other, 2 ok, 3 degraded, 6 failed
  int slot = 255;  // 255 until a slot search sets it; -1 when the FCoE fallback found no match
  std::string node_wwn;
  std::string location;  // "N/A", "Slot %d", "Blade %d Slot %d Port %d"
  std::string name;
};

// The UI numbers of the present devices by PCI location, read once for a pass.
class FcPciSlots {
 public:
  // Reads the present devices' locations; false when the list can't be had.
  bool Load();
  // 0 and the UI number (0 when the device has none) of the first device at the location, or 13.
  DWORD Find(DWORD bus, DWORD device, DWORD function, int* slot) const;

 private:
  std::map<std::array<int, 3>, int> slots_;
  bool loaded_ = false;
};

class FcHbaEnumerator {
 public:
  FcHbaEnumerator();
  ~FcHbaEnumerator();
  FcHbaEnumerator(const FcHbaEnumerator&) = delete;
  FcHbaEnumerator& operator=(const FcHbaEnumerator&) = delete;

  // One enumeration: 0; the initialisation status (-1) when the API is not ready; otherwise the status
  // of the pass's last HBA API call when that is nonzero.
  DWORD Refresh();
  // Copies the current list into the client list.
  void PublishClientList();
  void LockClientList();
  void UnlockClientList();
  // The client list; read between LockClientList and UnlockClientList.
  const std::vector<FcHbaAdapter>& ClientList() const { return client_; }
  DWORD GetAdapterCount() const { return opened_; }
  DWORD FinishedEnumerations() const { return finished_; }

  // Tests: unload the API and forget both lists, as at process start.
  void ResetForTesting();

 private:
  int Initialise();
  void Unload();
  int FindPortSlot(FcHbaAdapter* adapter, FcHbaPort* port);

  HMODULE library_ = nullptr;
  bool api_loaded_ = false;
  int init_status_ = -1;
  HBA_GetVersionFunc get_version_ = nullptr;
  HBA_LoadLibraryFunc load_library_ = nullptr;
  HBA_FreeLibraryFunc free_library_ = nullptr;
  HBA_GetNumberOfAdaptersFunc get_number_of_adapters_ = nullptr;
  HBA_GetAdapterNameFunc get_adapter_name_ = nullptr;
  HBA_OpenAdapterFunc open_adapter_ = nullptr;
  HBA_CloseAdapterFunc close_adapter_ = nullptr;
  HBA_GetAdapterAttributesFunc get_adapter_attributes_ = nullptr;
  HBA_GetAdapterPortAttributesFunc get_port_attributes_ = nullptr;
  HBA_GetPortStatisticsFunc get_port_statistics_ = nullptr;
  HBA_RefreshInformationFunc refresh_information_ = nullptr;

  FcPciSlots slots_;
  std::vector<FcHbaAdapter> current_;
  std::vector<FcHbaAdapter> client_;
  DWORD opened_ = 0;
  DWORD finished_ = 0;
  HANDLE current_mutex_ = nullptr;
  HANDLE client_mutex_ = nullptr;
  HANDLE init_mutex_ = nullptr;
};

// The process's enumerator.
FcHbaEnumerator& TheFcHbaEnumerator();

// The pieces of an enumeration, for the collector and for tests.
// A WWN as 16 upper-case hex digits; all zero gives an empty text.
std::string FcWwnText(const HBA_WWN& wwn);
// PortState to port status.
int FcPortStatus(DWORD port_state);
// Folds a port's status into the adapter's.
int FcFoldAdapterStatus(int adapter_status, int port_status);
// The location text of a port numbered `port` in an adapter whose slot is `slot` (-1 counts as 0).
std::string FcLocationText(int slot, int port);
// The UI number of the present device at a PCI location: 0 and the number (0 when it has none), or 13
// when no device matches or the list can't be had.
DWORD FcUiNumberFromPciLocation(DWORD bus, DWORD device, DWORD function, int* slot);
// The decimal numbers behind "bus ", "device " and "function " of a location text (-1 when absent).
void FcScanLocation(const std::string& text, int* bus, int* device, int* function);
// The board identifiers of the maker's that mark a CSMI class-3 controller as kind 4.
bool FcIsMakerBoard(DWORD board_id);

// The NIC vendors' management libraries: "ngBmapi.dll", "bmapia.dll" and "qlmapia.dll", each loaded on
// first use and never freed, its entry points resolved by name, with a ready flag (its initialisation
// succeeded) and an enabled flag (cleared for good once it answered that it cannot be used).
//
// A library that is present but not ready is tried at most once per collection pass: a waiting
// library costs its tries (up to 60.1 s for "qlmapia.dll") once, not at every miniport copy.
#pragma once

#include <cstdint>

#include "common/records/nic_vendor_records.h"
#include "platform/base/types.h"

struct NgBmapiLibrary {
  HMODULE module = nullptr;
  std::int32_t ready = 0;
  std::int32_t enabled = 1;
  nic_vendor::NgInitialize Initialize = nullptr;
  nic_vendor::GetNumPhyNic GetNumPhyNic = nullptr;
  nic_vendor::GetRecord GetPhyNic = nullptr;
  nic_vendor::GetAllPhyNicHandles GetAllPhyNicHandles = nullptr;
  nic_vendor::GetHandleByServiceName GetHandleByServiceName = nullptr;
  nic_vendor::NgGetFirmwareInfo GetFirmwareInfo = nullptr;
};

struct BmapiLibrary {
  HMODULE module = nullptr;
  std::int32_t ready = 0;
  std::int32_t enabled = 1;
  nic_vendor::InitializeEx InitializeEx = nullptr;
  nic_vendor::GetHandleByServiceName GetHandleByServiceName = nullptr;
  nic_vendor::GetRecord GetBRCMNicInfo = nullptr;
  nic_vendor::GetNumPhyNic GetNumPhyNic = nullptr;
  nic_vendor::GetAllPhyNic GetAllPhyNic = nullptr;
  nic_vendor::GetRecord GetVbdEnumInfo = nullptr;
  nic_vendor::GetRecord Get5706FwInfo = nullptr;
  nic_vendor::GetRecord Get57710FwInfo = nullptr;
  nic_vendor::ReadVpdVal ReadVPDVal = nullptr;
};

struct QlmapiLibrary {
  HMODULE module = nullptr;
  std::int32_t ready = 0;
  std::int32_t enabled = 1;
  nic_vendor::InitializeEx InitializeEx = nullptr;
  nic_vendor::GetHandleByServiceName GetHandleByServiceName = nullptr;
  nic_vendor::GetRecord GetBRCMNicInfo = nullptr;  // only its presence counts
  nic_vendor::GetRecord RetrieveLinkStatus = nullptr;
  nic_vendor::GetNumPhyNic GetNumPhyNic = nullptr;
  nic_vendor::GetAllPhyNic GetAllPhyNic = nullptr;
  nic_vendor::GetRecord GetVbdEnumInfo = nullptr;
  nic_vendor::GetRecord Get5706FwInfo = nullptr;
  nic_vendor::GetRecord Get57710FwInfo = nullptr;
  nic_vendor::GetRecord Get579XXFwInfo = nullptr;
};

// The process-wide libraries (collection thread only).
NgBmapiLibrary& NgBmapi();
BmapiLibrary& Bmapi();
QlmapiLibrary& Qlmapi();

// Loaders: load when not loaded yet and resolve the entry points; the module or null.
HMODULE LoadNgBmapiLibrary();
HMODULE LoadBmapiLibrary();
HMODULE LoadQLmapiLibrary();

// Initialisers: the ready flag after at most one round of tries in this pass.
std::int32_t InitializeNGBMAPI();
std::int32_t InitializeBMAPI();
std::int32_t InitializeQMAPI();

std::int32_t NgBmapiReady();
std::int32_t BmapiReady();
std::int32_t QlmapiReady();

// A new collection pass: a library that was not ready may be tried once more.
void BeginVendorLibraryPass();

// Tests: forgets the libraries (modules stay loaded) and the pass.
void ResetVendorLibrariesForTesting();

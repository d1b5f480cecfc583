// The Fibre Channel HBA API as the service's enumerator calls it: the eleven entry points and the
// attribute records, holding the fields the enumerator reads (our own declarations; the library that
// answers them is outside/hbaapi, loaded as "HBAAPI.DLL").
#pragma once

#include "platform/base/types.h"

using HBA_STATUS = DWORD;
using HBA_HANDLE = DWORD;  // 0: no adapter
using HBA_UINT32 = DWORD;

constexpr HBA_STATUS HBA_STATUS_OK = 0;
constexpr HBA_STATUS HBA_STATUS_ERROR = 1;
constexpr HBA_STATUS HBA_STATUS_ERROR_ILLEGAL_INDEX = 18;

// PortState.
constexpr HBA_UINT32 HBA_PORTSTATE_UNKNOWN = 1;
constexpr HBA_UINT32 HBA_PORTSTATE_ONLINE = 2;
constexpr HBA_UINT32 HBA_PORTSTATE_OFFLINE = 3;
constexpr HBA_UINT32 HBA_PORTSTATE_BYPASSED = 4;
constexpr HBA_UINT32 HBA_PORTSTATE_DIAGNOSTICS = 5;
constexpr HBA_UINT32 HBA_PORTSTATE_LINKDOWN = 6;
constexpr HBA_UINT32 HBA_PORTSTATE_ERROR = 7;
constexpr HBA_UINT32 HBA_PORTSTATE_LOOPBACK = 8;

struct HBA_WWN {
  BYTE wwn[8];
};

struct HBA_ADAPTERATTRIBUTES {
  char SerialNumber[64];
  char ModelDescription[256];
  HBA_WWN NodeWWN;
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  HBA_UINT32 VendorSpecificID;
  HBA_UINT32 NumberOfPorts;
};

struct HBA_PORTATTRIBUTES {
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  HBA_UINT32 PortState;
  HBA_WWN FabricName;
  char OSDeviceName[256];
};

struct HBA_PORTSTATISTICS {
  LONGLONG SecondsSinceLastReset;
  LONGLONG TxFrames;
  LONGLONG RxFrames;
  LONGLONG LinkFailureCount;
};

using HBA_GetVersionFunc = HBA_UINT32 (*)();
using HBA_LoadLibraryFunc = HBA_STATUS (*)();
using HBA_FreeLibraryFunc = HBA_STATUS (*)();
using HBA_GetNumberOfAdaptersFunc = HBA_UINT32 (*)();
using HBA_GetAdapterNameFunc = HBA_STATUS (*)(HBA_UINT32 index, char* name);  // name: 256 bytes
using HBA_OpenAdapterFunc = HBA_HANDLE (*)(char* name);
using HBA_CloseAdapterFunc = void (*)(HBA_HANDLE handle);
using HBA_GetAdapterAttributesFunc = HBA_STATUS (*)(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes);
using HBA_GetAdapterPortAttributesFunc = HBA_STATUS (*)(HBA_HANDLE handle, HBA_UINT32 port,
                                                        HBA_PORTATTRIBUTES* attributes);
using HBA_GetPortStatisticsFunc = HBA_STATUS (*)(HBA_HANDLE handle, HBA_UINT32 port,
                                                 HBA_PORTSTATISTICS* statistics);
using HBA_RefreshInformationFunc = void (*)(HBA_HANDLE handle);

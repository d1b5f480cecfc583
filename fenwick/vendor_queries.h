// The vendor-specific firmware routines of a miniport (each writes the miniport's 128-byte firmware
// field and returns it, unless it names a constant text), the device-family lookup, the vendor
// libraries' virtual-bus handles and the version-text normaliser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

class CMiniport;

const char* GetIntelFWVersion(CMiniport* miniport);
const char* GetNXFWVersion(CMiniport* miniport);
const char* GetEmulexFWVersion(CMiniport* miniport);
const char* GetQLFWVersion(CMiniport* miniport);
const char* GetBRCMFWVersion(CMiniport* miniport);
const char* GetSFCFWVersion(CMiniport* miniport);
const char* GetMellanoxFWVersion(CMiniport* miniport);

// The device family ngBmapi reports for the adapter with this service name; 4 when it can't be told.
std::uint32_t GetBCDeviceFamily(CMiniport* miniport, const char* service_name);
const char* GetNGBCFWVersion(CMiniport* miniport, const char* service_name);
const char* GetBCFWVersion(CMiniport* miniport, const char* service_name);
// 0 and the adapter's virtual bus device handle; 39 without the library functions, 204 without a
// match, or the library's status.
DWORD GetVBDHandle(CMiniport* miniport, std::uint32_t adapter, std::uint32_t* handle);
DWORD GetQLVBDHandle(CMiniport* miniport, std::uint32_t adapter, std::uint32_t* handle);

// "%d.%d.%d" of the first three dot-separated decimal parts when the first is not 0, else the text up
// to its first dot. A missing part reads 0.
std::string NormalizeVersionText(std::string_view text);

// The service name the vendor libraries know a port by: its instance GUID in the ANSI code page (at
// most 255 bytes).
std::string VendorServiceName(const CMiniport& miniport);

// The duplex through the libraries (driver family 9 when the duplex OID fails): 0 or a status.
DWORD GetNgBmapiNicInfo(std::uint32_t* duplex, const char* service_name);

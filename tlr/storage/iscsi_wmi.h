// The iSCSI data library's WMI side: a flat access layer over one process-wide root\WMI connection
// (used only by the iSCSI code), and the gathering that fills an IscsiLists from the initiator's
// MSiSCSI_ classes.
#pragma once

#include "platform/base/types.h"
#include "platform/wmi/wbem.h"
#include "tlr/storage/iscsi_records.h"

constexpr HRESULT kIscsiTextFailure = -1;  // a text could not be made
constexpr HRESULT kIscsiOutOfMemory = static_cast<HRESULT>(0xC0000017u);

// The access layer (HRESULTs unless said otherwise).
HRESULT CoWMIInitialize();
HRESULT CoWMIUninitialize();
// Connects the process-wide services to the namespace; -1 for a null namespace.
HRESULT CoWMINameSpaceConnect(const WCHAR* name_space);
HRESULT CoWMINameSpaceRelease();
// The process-wide services (null when not connected).
IWbemServices* CoWMIServices();
HRESULT CoWMIOpenClassInstance(const WCHAR* class_name, IEnumWbemClassObject** enumerator);
// Call number 0 resets the enumerator first. 0 when exactly one object came, else -1.
HRESULT CoWMIGetNextClassInstance(IEnumWbemClassObject* enumerator, IWbemClassObject** object, DWORD call);
HRESULT CoWMIGetClassInstanceProperty(IWbemClassObject* object, const WCHAR* name, VARIANT* value);
ULONG CoWMIRelease(IUnknown* object);
HRESULT CoWmiVariantClear(VARIANT* value);
// Converts by the VARIANT's type into the destination of `capacity` bytes and clears the VARIANT:
//   VT_I1/UI1, VT_I2/UI2, VT_I4/UI4, VT_I8/UI8  the value in its width (1 when it doesn't fit)
//   VT_BOOL                                      one byte, 0xFF true or 0 false
//   VT_BSTR                                      the ANSI text with its NUL when that fits, else
//                                                nothing (1); an empty text writes nothing
//   VT_ARRAY of VT_UI1                           the array's bytes from its lower bound, at most capacity
//   anything else                                nothing (1)
// 0 on success.
HRESULT CoWMIGetVariantValue(VARIANT* value, void* destination, DWORD capacity);

// The 64-bit decimal rule of the session counters: each character at distance k from the end adds its
// digit times 10^k (64 bits, wrapping); a character that is not a digit counts as 0.
ULONGLONG IscsiParseDecimal64(const char* text);
// A counter read as decimal text of at most 256 bytes: strtoul's value, 4294967295 above that.
DWORD IscsiParseDecimal32(const char* text);

// The gathering.
enum class IscsiEmbeddedRow { kPortal, kSession, kConnection, kNode };
// Gathers into `lists`; WBEM_E_NOT_SUPPORTED, WBEM_E_INVALID_CLASS and E_INVALIDARG (no initiator)
// count as success. Every instance's portal count is set last.
HRESULT wmiGetAllInstances(IscsiLists* lists);
HRESULT wmiGet_MSiSCSI_HBAInformation(IscsiLists* lists);
HRESULT wmiGet_EmbeddedClass1(IscsiLists* lists, IscsiEmbeddedRow row);
HRESULT wmiGet_MSiSCSI_InitiatorLoginStatistics(IscsiLists* lists);
// The instance whose name equals the text byte for byte, or null.
IscsiInstanceNode* IscsiFindInstance(const char* name, IscsiLists* lists);

// Gathers, and on success writes the six keys; frees the lists in every case.
void UpdateIscsiData(IscsiLists* lists);

// The Setup API's device information sets over the device tree (device_tree.h): the nodes of one setup
// class (a node's ClassGUID property) or of every class, of one enumerator (the instance id's text
// before the first backslash, without case) or of all, present ones only with DIGCF_PRESENT, in the
// tree's order; with DIGCF_DEVICEINTERFACE the class is an interface class the node offers. Each member
// is walked by index, with its instance id and its registry properties in the ANSI or the wide form.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/window/window.h"

using HDEVINFO = void*;

constexpr DWORD DIGCF_DEFAULT = 0x00000001u;
constexpr DWORD DIGCF_PRESENT = 0x00000002u;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004u;
constexpr DWORD DIGCF_PROFILE = 0x00000008u;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010u;

// Registry properties of a device (each the configuration manager's CM_DRP_ value minus 1).
constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_SERVICE = 0x04;
constexpr DWORD SPDRP_CLASSGUID = 0x08;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;
constexpr DWORD SPDRP_UI_NUMBER = 0x10;
constexpr DWORD SPDRP_BUSNUMBER = 0x15;
constexpr DWORD SPDRP_ADDRESS = 0x1C;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;

struct SP_DEVINFO_DATA {
  DWORD cbSize;  // sizeof(SP_DEVINFO_DATA), 32
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for no class without DIGCF_ALLCLASSES.
HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a handle that is no open set.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_NO_MORE_ITEMS past the last device; ERROR_INVALID_USER_BUFFER for a cbSize other than 32.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);

// The calls below take an element that SetupDiEnumDeviceInfo filled from the same set (else
// ERROR_INVALID_PARAMETER).

// ERROR_INSUFFICIENT_BUFFER, with the characters needed (terminator included) in *required, when the
// buffer is null or short.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR buffer, DWORD size,
                                 PDWORD required);
// A property with its registry type: ERROR_INVALID_DATA when the device has no such property;
// ERROR_INSUFFICIENT_BUFFER, with the bytes needed in *required, when the buffer is null or short;
// ERROR_INVALID_PARAMETER for a null buffer of a nonzero size or an unknown property; ERROR_NO_SUCH_DEVINST
// when the device left the tree. Texts in the ANSI code page (A) or UTF-16 (W).
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required);

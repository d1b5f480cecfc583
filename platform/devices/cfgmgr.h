// The configuration manager's device-interface lists.
//
// A device interface exists while its device endpoint is present in $WINHOST_ROOT/devices/ (see
// endpoints.h): an endpoint named N declares the interface classes it offers in N.interfaces.
#pragma once

#include "platform/base/types.h"

using CONFIGRET = DWORD;
using DEVINSTID_W = WCHAR*;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x02;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_NO_SUCH_DEVICE_INTERFACE = 0x37;

constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x0;
constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x1;

// The size, in characters, of the list of interfaces of a class: every path with its terminating NUL,
// then the NUL that ends the list (1 for an empty list). A device instance id narrows the list to one
// device (its endpoint name here).
CONFIGRET CM_Get_Device_Interface_List_SizeW(PULONG length, const GUID* interface_class,
                                             DEVINSTID_W device_id, ULONG flags);
// The list itself; CR_BUFFER_SMALL when `length` characters can't hold it (the buffer is then left empty).
CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interface_class, DEVINSTID_W device_id, WCHAR* buffer,
                                        ULONG length, ULONG flags);

#define CM_Get_Device_Interface_List_Size CM_Get_Device_Interface_List_SizeW
#define CM_Get_Device_Interface_List CM_Get_Device_Interface_ListW

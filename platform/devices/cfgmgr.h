// The configuration manager: the device tree (device_tree.h), device-interface lists and
// device-interface notifications.
//
// A device interface exists while its device endpoint is present in $WINHOST_ROOT/devices/ (see
// endpoints.h): an endpoint named N declares the interface classes it offers in N.interfaces. Interfaces
// can also be plugged in and pulled out by hand (`winhost device add|remove`, or InjectInterfaceChange in
// interface_events.h); those are listed after the endpoints' own.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

using CONFIGRET = DWORD;
using DEVINSTID_W = WCHAR*;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x02;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_INVALID_DATA = 0x1F;
constexpr CONFIGRET CR_CALL_NOT_IMPLEMENTED = 0x34;
constexpr CONFIGRET CR_NO_SUCH_DEVICE_INTERFACE = 0x37;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
constexpr CONFIGRET CR_INVALID_PROPERTY = 0x35;

constexpr ULONG MAX_DEVICE_ID_LEN = 200;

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

// ---- The device tree ----
//
// Device nodes come from the machine description's "devices" section and the host's changes to it
// (device_tree.h). A node is addressed by its instance id ("PCI\VEN_8086&DEV_1572&...\4&1&0&0020")
// or, once located, by a DEVINST handle that stays valid for the life of the process.

using DEVINST = DWORD;
using PDEVINST = DEVINST*;

// CM_Get_Device_ID_List(_Size) filters: ids of one enumerator (the text before the first backslash,
// compared without case), only present devices, and ids of one setup class (the filter is then the
// class GUID in braces, compared with the node's ClassGUID property without case).
constexpr ULONG CM_GETIDLIST_FILTER_NONE = 0x00000000;
constexpr ULONG CM_GETIDLIST_FILTER_ENUMERATOR = 0x00000001;
constexpr ULONG CM_GETIDLIST_FILTER_PRESENT = 0x00000100;
constexpr ULONG CM_GETIDLIST_FILTER_CLASS = 0x00000200;

// CM_Locate_DevNode: present nodes only, or (PHANTOM) also nodes that are listed but not present.
constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x00000001;

// CM_Get_DevNode_Registry_Property properties.
constexpr ULONG CM_DRP_DEVICEDESC = 0x01;            // REG_SZ
constexpr ULONG CM_DRP_HARDWAREID = 0x02;            // REG_MULTI_SZ
constexpr ULONG CM_DRP_SERVICE = 0x05;               // REG_SZ
constexpr ULONG CM_DRP_CLASSGUID = 0x09;             // REG_SZ
constexpr ULONG CM_DRP_FRIENDLYNAME = 0x0D;          // REG_SZ
constexpr ULONG CM_DRP_LOCATION_INFORMATION = 0x0E;  // REG_SZ
constexpr ULONG CM_DRP_UI_NUMBER = 0x11;             // REG_DWORD
constexpr ULONG CM_DRP_BUSNUMBER = 0x16;             // REG_DWORD
constexpr ULONG CM_DRP_ADDRESS = 0x1D;               // REG_DWORD

// The size, in characters, of the list of instance ids (each with its NUL, then the NUL that ends the
// list). `filter` is the enumerator name with CM_GETIDLIST_FILTER_ENUMERATOR, the class GUID with
// CM_GETIDLIST_FILTER_CLASS (not both), else ignored. CR_INVALID_FLAG for other flags or both filters,
// CR_INVALID_POINTER for a null length or a missing filter, CR_INVALID_DATA for a class that is not a
// GUID.
CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG length, const WCHAR* filter, ULONG flags);
CONFIGRET CM_Get_Device_ID_List_SizeA(PULONG length, const char* filter, ULONG flags);
// The list itself; CR_BUFFER_SMALL when `length` characters can't hold it.
CONFIGRET CM_Get_Device_ID_ListW(const WCHAR* filter, WCHAR* buffer, ULONG length, ULONG flags);
CONFIGRET CM_Get_Device_ID_ListA(const char* filter, char* buffer, ULONG length, ULONG flags);

// The node of an instance id (compared without case). CR_NO_SUCH_DEVNODE for an unknown id and, without
// CM_LOCATE_DEVNODE_PHANTOM, for a node that is not present.
CONFIGRET CM_Locate_DevNodeW(PDEVINST devinst, const WCHAR* device_id, ULONG flags);
CONFIGRET CM_Locate_DevNodeA(PDEVINST devinst, const char* device_id, ULONG flags);

// A property of a node. `reg_data_type` (optional) gets REG_SZ, REG_MULTI_SZ or REG_DWORD; `length` is
// the buffer's size in bytes and gets the data's size. CR_NO_SUCH_VALUE when the node has no such
// property; CR_BUFFER_SMALL, with the size needed in *length, when the buffer is null or short;
// CR_INVALID_DEVNODE for a handle that names no node (any more); CR_INVALID_PROPERTY for an unknown one.
// The A form gives texts in the ANSI code page.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST devinst, ULONG property, PULONG reg_data_type,
                                            PVOID buffer, PULONG length, ULONG flags);
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devinst, ULONG property, PULONG reg_data_type,
                                            PVOID buffer, PULONG length, ULONG flags);

// The parent of a node; CR_NO_SUCH_DEVNODE for a root.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devinst, ULONG flags);

// Walking the tree of present nodes (devnode_tree.cpp): the first child and the next sibling in the
// description's order, CR_NO_SUCH_DEVNODE when there is none; the depth counts the tree's invisible
// root as 0, so a node without a parent is at depth 1. CR_INVALID_DEVNODE for a handle that names no
// node (any more).
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devinst, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devinst, ULONG flags);
CONFIGRET CM_Get_Depth(PULONG depth, DEVINST devinst, ULONG flags);

// The node's instance id: its length without the terminator, and the id itself (CR_BUFFER_SMALL when
// `length` characters can't hold it; terminated when there is room for the NUL).
CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST devinst, ULONG flags);
CONFIGRET CM_Get_Device_IDW(DEVINST devinst, WCHAR* buffer, ULONG length, ULONG flags);
#define CM_Get_Device_ID CM_Get_Device_IDW

// Node status bits and problems. A present node that names a service has its driver loaded and
// started; one without a service has problem CM_PROB_FAILED_INSTALL (no driver installed).
constexpr ULONG DN_ROOT_ENUMERATED = 0x00000001;
constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_ENUM_LOADED = 0x00000004;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
constexpr ULONG CM_PROB_FAILED_INSTALL = 0x0000001C;
constexpr CONFIGRET CR_NO_SUCH_DEVINST = CR_NO_SUCH_DEVNODE;
// CR_NO_SUCH_DEVINST for a node that is not present; either out pointer may be null.
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem_number, DEVINST devinst, ULONG flags);

// CM_Open_DevNode_Key: the node's software key (CM_REGISTRY_SOFTWARE), the class key its Driver
// property names under HKLM\SYSTEM\CurrentControlSet\Control\Class, opened with `access`;
// CR_NO_SUCH_REGISTRY_KEY without one.
constexpr ULONG CM_REGISTRY_HARDWARE = 0x0;
constexpr ULONG CM_REGISTRY_SOFTWARE = 0x1;
constexpr ULONG RegDisposition_OpenExisting = 0x1;
constexpr CONFIGRET CR_NO_SUCH_REGISTRY_KEY = 0x2E;
CONFIGRET CM_Open_DevNode_Key(DEVINST devinst, REGSAM access, ULONG hardware_profile, ULONG disposition,
                              PHKEY key, ULONG flags);

#define CM_Get_Device_ID_List_Size CM_Get_Device_ID_List_SizeW
#define CM_Get_Device_ID_List CM_Get_Device_ID_ListW
#define CM_Locate_DevNode CM_Locate_DevNodeW
#define CM_Get_DevNode_Registry_Property CM_Get_DevNode_Registry_PropertyW

// ---- Notifications ----
//
// CM_Register_Notification delivers the arrivals and removals of device interfaces, in the order they
// happened, to the callback of every matching registration of the process, whichever process of the
// host caused them. Callbacks run on the process's notification thread, one at a time, never under a
// lock of the caller's; a registration sees only the changes made after it was registered.
// CM_Unregister_Notification stops the delivery and, as on Windows, waits for a callback of that
// registration that is running on another thread to return (called from a callback it does not wait,
// so it cannot deadlock).
//
// Device-interface filters (one class, or every class) and device-handle filters (a handle that
// CreateFile opened on a device: the removal queries and removals of that device, handle_events.h) are
// served; device-instance filters are refused with CR_CALL_NOT_IMPLEMENTED rather than accepted and
// never served.

struct HCMNOTIFICATION__;
using HCMNOTIFICATION = HCMNOTIFICATION__*;
using PHCMNOTIFICATION = HCMNOTIFICATION*;

enum CM_NOTIFY_FILTER_TYPE : DWORD {
  CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
  CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE = 1,
  CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE = 2,
  CM_NOTIFY_FILTER_TYPE_MAX = 3,
};

constexpr DWORD CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES = 0x00000001;
constexpr DWORD CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES = 0x00000002;

struct CM_NOTIFY_FILTER {
  DWORD cbSize;  // sizeof(CM_NOTIFY_FILTER)
  DWORD Flags;
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;  // 0
  union {
    struct {
      GUID ClassGuid;
    } DeviceInterface;
    struct {
      HANDLE hTarget;
    } DeviceHandle;
    struct {
      WCHAR InstanceId[MAX_DEVICE_ID_LEN];
    } DeviceInstance;
  } u;
};
using PCM_NOTIFY_FILTER = CM_NOTIFY_FILTER*;
static_assert(sizeof(CM_NOTIFY_FILTER) == 416);

enum CM_NOTIFY_ACTION : DWORD {
  CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
  CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL = 1,
  CM_NOTIFY_ACTION_DEVICEQUERYREMOVE = 2,
  CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED = 3,
  CM_NOTIFY_ACTION_DEVICEREMOVEPENDING = 4,
  CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE = 5,
  CM_NOTIFY_ACTION_DEVICECUSTOMEVENT = 6,
  CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED = 7,
  CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED = 8,
  CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED = 9,
  CM_NOTIFY_ACTION_MAX = 10,
};

// What a callback receives. For interface events the symbolic link is NUL-terminated and runs past
// the declared one-character array, to the end of the event data (its size is the callback's last
// argument).
struct CM_NOTIFY_EVENT_DATA {
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;
  union {
    struct {
      GUID ClassGuid;
      WCHAR SymbolicLink[1];
    } DeviceInterface;
    struct {
      GUID EventGuid;
      LONG NameOffset;
      DWORD DataSize;
      BYTE Data[1];
    } DeviceHandle;
    struct {
      WCHAR InstanceId[1];
    } DeviceInstance;
  } u;
};
using PCM_NOTIFY_EVENT_DATA = CM_NOTIFY_EVENT_DATA*;
static_assert(offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.ClassGuid) == 8);
static_assert(offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) == 24);
static_assert(sizeof(CM_NOTIFY_EVENT_DATA) == 36);

// The callback's result is ignored for interface events.
using PCM_NOTIFY_CALLBACK = DWORD (*)(HCMNOTIFICATION notify, PVOID context, CM_NOTIFY_ACTION action,
                                      PCM_NOTIFY_EVENT_DATA event_data, DWORD event_data_size);

// CR_INVALID_POINTER for a null filter, callback or result; CR_INVALID_DATA for a wrong cbSize, a
// nonzero Reserved or an unknown filter type; CR_INVALID_FLAG for flags that don't fit the type.
// Both are exported by their plain names, so that a program can look them up in "CfgMgr32.dll".
extern "C" {
CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                   PHCMNOTIFICATION notify_context);
// CR_INVALID_DATA for a handle that is not a live registration (null, already unregistered).
CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notify_context);
}

// The network sharing manager: the host's network connections over COM, as far as the package reads
// them (each connection's name, device name, media type and characteristics), with IEnumVARIANT.
//
// The connections come from the machine description's "network" section: one per Ethernet interface
// that has a friendly name and is present in the interface table (name = friendly name, device name
// = description, media type NCM_LAN). A "bridge" entry {"interface": N, "members": [..]} makes
// interface N the bridge (media type NCM_BRIDGE) and marks each member NCCF_BRIDGED.
#pragma once

#include "platform/base/types.h"
#include "platform/com/com.h"
#include "platform/com/variant.h"

// {5C63C1AD-3956-4FF8-8486-40034758315B}
inline constexpr CLSID CLSID_NetSharingManager = {
    0x5C63C1AD, 0x3956, 0x4FF8, {0x84, 0x86, 0x40, 0x03, 0x47, 0x58, 0x31, 0x5B}};
// {C08956B7-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetSharingManager = {
    0xC08956B7, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C08956B8-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetSharingEveryConnectionCollection = {
    0xC08956B8, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C08956A1-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetConnection = {
    0xC08956A1, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {F4277C95-CE5B-463D-8167-5662D9BCAA72}
inline constexpr IID IID_INetConnectionProps = {
    0xF4277C95, 0xCE5B, 0x463D, {0x81, 0x67, 0x56, 0x62, 0xD9, 0xBC, 0xAA, 0x72}};
// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};

enum NETCON_MEDIATYPE {
  NCM_NONE = 0,
  NCM_DIRECT = 1,
  NCM_ISDN = 2,
  NCM_LAN = 3,
  NCM_PHONE = 4,
  NCM_TUNNEL = 5,
  NCM_PPPOE = 6,
  NCM_BRIDGE = 7,
  NCM_SHAREDACCESSHOST_LAN = 8,
  NCM_SHAREDACCESSHOST_RAS = 9,
};

// Connection characteristics.
constexpr DWORD NCCF_BRIDGED = 0x0200;

// An enumerator of VARIANTs: Next fills up to `count` of them (S_FALSE when fewer were left).
class IEnumVARIANT : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// One network connection; its properties are read through the sharing manager.
class INetConnection : public IUnknown {
 protected:
  ~INetConnection() = default;
};

class INetConnectionProps : public IUnknown {
 public:
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DeviceName(BSTR* device_name) = 0;
  virtual HRESULT get_MediaType(NETCON_MEDIATYPE* media_type) = 0;
  virtual HRESULT get_Characteristics(DWORD* flags) = 0;

 protected:
  ~INetConnectionProps() = default;
};

// Every connection of the host; _NewEnum gives an IEnumVARIANT of VT_UNKNOWN connections.
class INetSharingEveryConnectionCollection : public IUnknown {
 public:
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;

 protected:
  ~INetSharingEveryConnectionCollection() = default;
};

class INetSharingManager : public IUnknown {
 public:
  virtual HRESULT get_SharingInstalled(VARIANT_BOOL* installed) = 0;
  virtual HRESULT get_EnumEveryConnection(INetSharingEveryConnectionCollection** connections) = 0;
  virtual HRESULT get_NetConnectionProps(INetConnection* connection, INetConnectionProps** props) = 0;

 protected:
  ~INetSharingManager() = default;
};

namespace winhost::netcon {

// Makes CoCreateInstance fail for the sharing manager with `failure` (S_OK: serve it again); for tests.
void SetCreateFailureForTesting(HRESULT failure);

}  // namespace winhost::netcon

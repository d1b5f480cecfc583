// The component object model, as far as this host uses it: IUnknown, per-thread initialisation,
// process security, object creation by class id and proxy security blankets.
//
// Interfaces are plain abstract classes whose first three methods are QueryInterface, AddRef and
// Release; objects are reference counted and delete themselves on the last Release. In-process
// classes (the WMI locator, ...) register a factory under their class id; CoCreateInstance finds it.
#pragma once

#include <functional>

#include "platform/base/errors.h"
#include "platform/base/types.h"

using REFIID = const IID&;
using REFCLSID = const CLSID&;
using SCODE = LONG;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// HRESULTs of the object model and of automation.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT RPC_E_NO_GOOD_SECURITY_PACKAGES = static_cast<HRESULT>(0x8001011Au);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

// CoInitializeEx concurrency models.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Class contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Authentication services, authorisation services, levels and capabilities.
constexpr DWORD RPC_C_AUTHN_NONE = 0;
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHZ_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
constexpr DWORD EOAC_NONE = 0;
inline OLECHAR* const COLE_DEFAULT_PRINCIPAL = reinterpret_cast<OLECHAR*>(static_cast<std::intptr_t>(-1));
inline void* const COLE_DEFAULT_AUTHINFO = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

struct SOLE_AUTHENTICATION_SERVICE;
using PSECURITY_DESCRIPTOR = void*;
using RPC_AUTH_IDENTITY_HANDLE = void*;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};
// {0000013D-0000-0000-C000-000000000046}
inline constexpr IID IID_IClientSecurity = {0x0000013D, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The security settings of a proxy; CoSetProxyBlanket reaches them through QueryInterface.
class IClientSecurity : public IUnknown {
 public:
  virtual HRESULT SetBlanket(IUnknown* proxy, DWORD authn_svc, DWORD authz_svc,
                             OLECHAR* server_principal_name, DWORD authn_level, DWORD imp_level,
                             void* auth_info, DWORD capabilities) = 0;

 protected:
  ~IClientSecurity() = default;
};

// Per thread: the first call gives S_OK, later calls with the same model S_FALSE (each still to be
// balanced by CoUninitialize), a call with the other model RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Once per process, on a thread that has initialised COM; later calls give RPC_E_TOO_LATE.
HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR security_descriptor, LONG auth_svc_count,
                             SOLE_AUTHENTICATION_SERVICE* auth_svc, void* reserved1, DWORD authn_level,
                             DWORD imp_level, void* auth_list, DWORD capabilities, void* reserved3);

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID riid, LPVOID* object);

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_svc, DWORD authz_svc, OLECHAR* server_principal_name,
                          DWORD authn_level, DWORD imp_level, RPC_AUTH_IDENTITY_HANDLE auth_info,
                          DWORD capabilities);

namespace winhost::com {

// Makes an object of a registered in-process class and returns the interface asked for.
using ClassFactory = std::function<HRESULT(REFIID riid, void** object)>;

// Registers (or replaces) the factory of a class id. Called by the facilities that serve classes.
void RegisterClassFactory(const CLSID& clsid, ClassFactory factory);

// What this thread's COM initialisation count is (0 when COM is not initialised); for tests.
int ThreadInitCount();

// Forgets that the process security was set; for tests that run several scenarios in one process.
void ResetProcessSecurityForTesting();

// Whether the process security has been set, and the impersonation level it was set with.
bool ProcessSecuritySet();
DWORD ProcessImpersonationLevel();

}  // namespace winhost::com

/*
 * Keeps COM state at two levels: an initialisation count and model for each thread, and
 * process-wide security settings, a count of multithreaded-apartment threads and a table of class
 * factories. CoInitializeEx and CoUninitialize move the counts, CoCreateInstance checks them
 * before it looks up a factory, and RegisterClassFactory fills the table under a mutex. A class
 * has to be registered before it can be created.
 */
#include "platform/com/com.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The model has meaning only while count is above zero; the next first initialisation overwrites
// it.
struct ThreadApartment {
  int count = 0;
  DWORD model = COINIT_MULTITHREADED;
};

thread_local ThreadApartment t_apartment;

std::atomic<bool> g_security_set{false};
std::atomic<DWORD> g_impersonation_level{RPC_C_IMP_LEVEL_DEFAULT};

struct FactoryEntry {
  CLSID clsid;
  winhost::com::ClassFactory factory;
};

// Built on first use, so a factory registered during another file's static initialisation still
// finds a constructed mutex.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a library's thread that runs for the life of the process may still create objects
// while the process exits.
std::vector<FactoryEntry>& Factories() {
  static auto& factories = *new std::vector<FactoryEntry>();
  return factories;
}

// Only this bit selects the model. Other flags are ignored: 0x6 (apartment threaded plus 0x4)
// gives 0x2.
constexpr DWORD kThreadingMask = COINIT_APARTMENTTHREADED;

}  // namespace

// Threads initialised in the multithreaded apartment. While there is one, a thread that never
// initialised COM belongs to the process's implicit multithreaded apartment and may create objects.
static std::atomic<int> g_mta_threads{0};

static bool InApartment() {
  return t_apartment.count > 0 || g_mta_threads.load() > 0;
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init) {
  if (reserved != nullptr) return E_INVALIDARG;
  DWORD model = co_init & kThreadingMask;
  if (t_apartment.count > 0) {
    // A refused call leaves the count alone, so it must not be balanced by CoUninitialize.
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.count;
    return S_FALSE;
  }
  t_apartment.count = 1;
  t_apartment.model = model;
  if (model == COINIT_MULTITHREADED) ++g_mta_threads;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // The tests run in this order so that a surplus call never takes the count below zero, and only
  // the last balancing call of a multithreaded thread lowers the process count.
  if (t_apartment.count > 0 && --t_apartment.count == 0 && t_apartment.model == COINIT_MULTITHREADED)
    --g_mta_threads;
}

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR security_descriptor, LONG auth_svc_count,
                             SOLE_AUTHENTICATION_SERVICE* auth_svc, void* reserved1, DWORD authn_level,
                             DWORD imp_level, void* auth_list, DWORD capabilities, void* reserved3) {
  // Tests the thread's own count, not InApartment: belonging to the implicit multithreaded
  // apartment is not enough here.
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  if (reserved1 != nullptr || reserved3 != nullptr) return E_INVALIDARG;
  if (auth_svc_count < -1 || (auth_svc_count > 0 && auth_svc == nullptr)) return E_INVALIDARG;
  if (authn_level > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || imp_level > RPC_C_IMP_LEVEL_DELEGATE)
    return E_INVALIDARG;
  bool expected = false;
  // Comes after the argument checks, so a call with bad arguments does not use up the one chance.
  // The exchange lets exactly one of several racing threads win.
  if (!g_security_set.compare_exchange_strong(expected, true)) return RPC_E_TOO_LATE;
  g_impersonation_level.store(imp_level);
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!InApartment()) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // The host's classes all live in this process; a local server is served by the same factories.
  if ((cls_context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)) == 0)
    return REGDB_E_CLASSNOTREG;
  // The factory is copied out and called after the lock is released. The mutex is not recursive,
  // so a factory that creates or registers another class would otherwise deadlock.
  winhost::com::ClassFactory factory;
  {
    std::lock_guard lock(FactoryMutex());
    for (const FactoryEntry& entry : Factories()) {
      if (entry.clsid == clsid) {
        factory = entry.factory;
        break;
      }
    }
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(riid, object);
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_svc, DWORD authz_svc, OLECHAR* server_principal_name,
                          DWORD authn_level, DWORD imp_level, RPC_AUTH_IDENTITY_HANDLE auth_info,
                          DWORD capabilities) {
  if (proxy == nullptr) return E_INVALIDARG;
  IClientSecurity* security = nullptr;
  HRESULT hr = proxy->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(&security));
  if (FAILED(hr) || security == nullptr) return E_NOINTERFACE;
  hr = security->SetBlanket(proxy, authn_svc, authz_svc, server_principal_name, authn_level, imp_level,
                            auth_info, capabilities);
  // Gives back the reference that QueryInterface added.
  security->Release();
  return hr;
}

namespace winhost::com {

void RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard lock(FactoryMutex());
  for (FactoryEntry& entry : Factories()) {
    if (entry.clsid == clsid) {
      // Replaces in place, because the lookup stops at the first match and a second entry for the
      // same id would never be reached.
      entry.factory = std::move(factory);
      return;
    }
  }
  Factories().push_back({clsid, std::move(factory)});
}

int ThreadInitCount() {
  return t_apartment.count;
}

void ResetProcessSecurityForTesting() {
  g_security_set.store(false);
  g_impersonation_level.store(RPC_C_IMP_LEVEL_DEFAULT);
}

bool ProcessSecuritySet() {
  return g_security_set.load();
}
DWORD ProcessImpersonationLevel() {
  return g_impersonation_level.load();
}

}  // namespace winhost::com

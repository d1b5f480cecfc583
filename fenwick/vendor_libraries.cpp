/*
 * Loads three vendor DLLs on demand, resolves their entry points into process-wide structures and
 * brings each library to a ready state. Each public initialiser hands its loader, number of tries
 * and "unusable" status to one shared template, which updates the library's flags. A pass counter
 * limits the waiting: a library that used up its tries is left alone until BeginVendorLibraryPass
 * moves the counter on. Callers run the initialiser first and then test the function pointers they
 * need, because an export may be absent even from a ready library.
 */
#include "fenwick/vendor_libraries.h"

#include "fenwick/report.h"
#include "platform/loader/loader.h"
#include "platform/thread/thread.h"

namespace {

// Slept after each failed try, the last included, so a full round costs tries times 100 ms.
constexpr DWORD kRetryMs = 100;

NgBmapiLibrary g_ng;
BmapiLibrary g_bmapi;
QlmapiLibrary g_qlmapi;

// The pass, and the pass in which each library last failed to get ready (0: never).
std::uint32_t g_pass = 1;
// Holds the number of the pass, not a flag, so a new pass reopens all three libraries without
// touching these.
std::uint32_t g_ng_tried = 0;
std::uint32_t g_bmapi_tried = 0;
std::uint32_t g_qlmapi_tried = 0;

// A missing export leaves a null pointer, which is why callers test a pointer before they use it.
template <class Function>
void Resolve(HMODULE module, const char* name, Function* out) {
  *out = winhost::ProcAs<Function>(GetProcAddress(module, name));
}

// The shared steps of the three initialisers. `call` answers the initialisation's status, or -1 when
// the entry point is missing.
template <class Library, class Call>
std::int32_t Initialize(Library& library, HMODULE (*load)(), std::uint32_t* tried, int tries,
                        std::uint32_t unusable, const WCHAR* success, Call call) {
  // Ready comes first, so a working library costs one comparison per call. A disabled library
  // returns before its loader runs.
  if (library.ready == 1) return 1;
  if (library.enabled == 0) return 0;
  if (*tried == g_pass) return library.ready;
  // A DLL that does not load is not marked as tried, so the next call in the same pass attempts
  // the load again; that path has no sleep.
  if (load() == nullptr) return library.ready;
  for (int attempt = 0; attempt < tries; ++attempt) {
    // A missing entry point yields neither 0 nor the unusable status, so it goes through all the
    // tries like a library that is still starting.
    const std::int64_t status = call();
    if (status == 0) {
      library.ready = 1;
      ReportText(success);
      return 1;
    }
    // Permanent for the process: later passes stop at the enabled check, and only the reset for
    // tests sets the flag again.
    if (status == unusable) {
      library.enabled = 0;
      return 0;
    }
    Sleep(kRetryMs);
  }
  *tried = g_pass;
  return library.ready;
}

}  // namespace

NgBmapiLibrary& NgBmapi() {
  return g_ng;
}
BmapiLibrary& Bmapi() {
  return g_bmapi;
}
QlmapiLibrary& Qlmapi() {
  return g_qlmapi;
}

HMODULE LoadNgBmapiLibrary() {
  g_ng.GetFirmwareInfo = nullptr;
  g_ng.GetHandleByServiceName = nullptr;
  g_ng.GetPhyNic = nullptr;
  // The module handle is kept, but the entry points below are looked up again on every call.
  if (g_ng.module == nullptr) g_ng.module = LoadLibraryW(u"ngBmapi.dll");
  if (g_ng.module != nullptr) {
    HMODULE m = g_ng.module;
    Resolve(m, "ngBmapiInitialize", &g_ng.Initialize);
    Resolve(m, "ngBmapiGetNumPhyNic", &g_ng.GetNumPhyNic);
    Resolve(m, "ngBmapiGetPhyNic", &g_ng.GetPhyNic);
    Resolve(m, "ngBmapiGetAllPhyNicHandles", &g_ng.GetAllPhyNicHandles);
    Resolve(m, "ngBmapiGetHandleByServiceName", &g_ng.GetHandleByServiceName);
    Resolve(m, "ngBmapiGetFirmwareInfo", &g_ng.GetFirmwareInfo);
  }
  return g_ng.module;
}

HMODULE LoadBmapiLibrary() {
  g_bmapi.GetHandleByServiceName = nullptr;
  g_bmapi.GetBRCMNicInfo = nullptr;
  if (g_bmapi.module == nullptr) g_bmapi.module = LoadLibraryW(u"bmapia.dll");
  if (g_bmapi.module != nullptr) {
    HMODULE m = g_bmapi.module;
    Resolve(m, "BmapiInitializeEx", &g_bmapi.InitializeEx);
    Resolve(m, "BmapiGetHandleByServiceName", &g_bmapi.GetHandleByServiceName);
    Resolve(m, "BmapiGetBRCMNicInfo", &g_bmapi.GetBRCMNicInfo);
    Resolve(m, "BmapiGetNumPhyNic", &g_bmapi.GetNumPhyNic);
    Resolve(m, "BmapiGetAllPhyNic", &g_bmapi.GetAllPhyNic);
    Resolve(m, "BmapiGetVbdEnumInfo", &g_bmapi.GetVbdEnumInfo);
    Resolve(m, "BmapiGet5706FwInfo", &g_bmapi.Get5706FwInfo);
    Resolve(m, "BmapiGet57710FwInfo", &g_bmapi.Get57710FwInfo);
    Resolve(m, "BmapiReadVPDVal", &g_bmapi.ReadVPDVal);
  }
  return g_bmapi.module;
}

HMODULE LoadQLmapiLibrary() {
  // Unlike the other two loaders, this one resolves its entry points once, when the module is
  // first loaded.
  if (g_qlmapi.module != nullptr) return g_qlmapi.module;
  g_qlmapi.module = LoadLibraryW(u"qlmapia.dll");
  if (g_qlmapi.module == nullptr) return nullptr;
  ReportText(u"QLmapi Loaded");
  HMODULE m = g_qlmapi.module;
  Resolve(m, "QLmapiInitializeEx", &g_qlmapi.InitializeEx);
  Resolve(m, "QLmapiGetHandleByServiceName", &g_qlmapi.GetHandleByServiceName);
  Resolve(m, "QLmapiGetBRCMNicInfo", &g_qlmapi.GetBRCMNicInfo);
  Resolve(m, "QLmapiRetrieveLinkStatus", &g_qlmapi.RetrieveLinkStatus);
  Resolve(m, "QLmapiGetNumPhyNic", &g_qlmapi.GetNumPhyNic);
  Resolve(m, "QLmapiGetAllPhyNic", &g_qlmapi.GetAllPhyNic);
  Resolve(m, "QLmapiGetVbdEnumInfo", &g_qlmapi.GetVbdEnumInfo);
  Resolve(m, "QLmapiGet5706FwInfo", &g_qlmapi.Get5706FwInfo);
  Resolve(m, "QLmapiGet57710FwInfo", &g_qlmapi.Get57710FwInfo);
  Resolve(m, "QLmapiGet579XXFwInfo", &g_qlmapi.Get579XXFwInfo);
  ReportText(u"QLmapi Loaded OK");
  return m;
}

// Six tries, so at most about 0.6 s of sleeping in a pass; status 21 disables the library.
std::int32_t InitializeNGBMAPI() {
  return Initialize(g_ng, LoadNgBmapiLibrary, &g_ng_tried, 6, 21,
                    u"InitializeNGBMAPI: fNgBmapiInitialize succeeded", []() -> std::int64_t {
                      if (g_ng.Initialize == nullptr) return -1;
                      return g_ng.Initialize(nic_vendor::kNgVersion[0], nic_vendor::kNgVersion[1],
                                             nic_vendor::kNgVersion[2]);
                    });
}

std::int32_t InitializeBMAPI() {
  return Initialize(
      g_bmapi, LoadBmapiLibrary, &g_bmapi_tried, 6, 51, u"InitializeBMAPI: BmapiInitializeEx() succeeded",
      []() -> std::int64_t { return g_bmapi.InitializeEx == nullptr ? -1 : g_bmapi.InitializeEx(0); });
}

// 601 tries of 100 ms each make up the 60.1 s limit; status 51 disables the library, as it does
// for "bmapia.dll".
std::int32_t InitializeQMAPI() {
  return Initialize(g_qlmapi, LoadQLmapiLibrary, &g_qlmapi_tried, 601, 51,
                    u"InitializeQMAPI: QLmapiInitializeEx() succeeded", []() -> std::int64_t {
                      return g_qlmapi.InitializeEx == nullptr ? -1 : g_qlmapi.InitializeEx(0);
                    });
}

std::int32_t NgBmapiReady() {
  return g_ng.ready;
}
std::int32_t BmapiReady() {
  return g_bmapi.ready;
}
std::int32_t QlmapiReady() {
  return g_qlmapi.ready;
}

void BeginVendorLibraryPass() {
  ++g_pass;
  // Zero means "never tried" in the counters above. If the pass could be 0 after wrapping, untried
  // libraries would look as if they had already failed in it.
  if (g_pass == 0) g_pass = 1;
}

// Fresh structures drop the module handles without freeing them. The pass moves forward and does
// not restart.
void ResetVendorLibrariesForTesting() {
  g_ng = NgBmapiLibrary();
  g_bmapi = BmapiLibrary();
  g_qlmapi = QlmapiLibrary();
  g_ng_tried = g_bmapi_tried = g_qlmapi_tried = 0;
  BeginVendorLibraryPass();
}

// The generated machine of the software benchmarks: the sample host with N services (every other one a
// kernel driver that loads at boot, so it runs), N processes and N uninstall entries (every other one in
// the 32-bit view), written into the current host root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/machine/host_state.h"
#include "platform/registry/registry.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"

namespace bench_machine {

inline constexpr WCHAR kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
inline constexpr WCHAR kUninstallNative[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr WCHAR kUninstallWow32[] =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Replaces the host's processes, uninstall entries and the generated services (named "GenSvc<n>").
inline void PopulateSoftwareHost(std::size_t n) {
  for (const WCHAR* view : {kUninstallNative, kUninstallWow32})
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, view);
  for (std::size_t i = 0; i < n; ++i) {
    const std::u16string number = winhost::Utf8ToWide(std::to_string(i));
    RegKey entry(HKEY_LOCAL_MACHINE, std::u16string(i % 2 == 0 ? kUninstallNative : kUninstallWow32) +
                                         u"\\{Product-" + number + u"}");
    entry.SetValue(u"DisplayName", u"Generated Product " + number, REG_SZ);
    entry.SetValue(u"DisplayVersion", u"1.0." + number, REG_SZ);
    entry.SetValue(u"Publisher", i % 10 == 0 ? u"QV" : u"Example Publisher", REG_SZ);
    entry.SetValue(u"UninstallString", u"MsiExec.exe /X{Product-" + number + u"}", REG_SZ);

    const bool driver = i % 2 == 0;
    RegKey service(HKEY_LOCAL_MACHINE, std::u16string(kServicesKey) + u"\\GenSvc" + number);
    service.SetValue(u"Type", DWORD{driver ? 1u : 16u});
    service.SetValue(u"Start", DWORD{driver ? 0u : 3u});
    service.SetValue(u"ErrorControl", DWORD{1});
    service.SetValue(u"DisplayName",
                     u"Generated " + std::u16string(driver ? u"Driver " : u"Service ") + number, REG_SZ);
    service.SetValue(u"ImagePath",
                     driver ? u"System32\\drivers\\gen" + number + u".sys"
                            : u"C:\\Program Files\\Generated\\svc" + number + u".exe",
                     REG_EXPAND_SZ);
  }
  winhost::UpdateHostState("processes.json", [n](nlohmann::json& state) {
    state = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i)
      state.push_back(
          {{"pid", 8 + 4 * i}, {"image", "C:\\Program Files\\Generated\\app" + std::to_string(i) + ".exe"}});
  });
}

// Puts the image files that PopulateSoftwareHost's services and processes name on the host's drive, each
// a copy of `image` (a PE file with a version resource): gen<n>.sys of the drivers, svc<n>.exe of the
// services, app<n>.exe of the processes.
inline void PopulateSoftwareImages(std::size_t n, const std::string& image) {
  namespace fs = std::filesystem;
  const fs::path drive = fs::path(winhost::HostPath("drives/c"));
  fs::create_directories(drive / "Windows/System32/drivers");
  fs::create_directories(drive / "Program Files/Generated");
  for (std::size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    const fs::path service = i % 2 == 0 ? drive / "Windows/System32/drivers" / ("gen" + number + ".sys")
                                        : drive / "Program Files/Generated" / ("svc" + number + ".exe");
    for (const fs::path& target : {service, drive / "Program Files/Generated" / ("app" + number + ".exe")})
      fs::copy_file(image, target, fs::copy_options::overwrite_existing);
  }
}

// What a software benchmark's process needs once: COM for WMI, a tree heap that holds 10^4 rows of a
// table (more than the service's 4 MB: what is measured is the work, not failed allocations), and the
// health log off with its records dropped unseen.
inline void SoftwareBenchProcessSetUp() {
  static const bool done = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    MibTreeSetHeapMaximumForTesting(std::size_t{512} << 20);
    MibTreeStartup();
    SetBlackboxRecordObserverForTesting([](DWORD, const void*, LONG) {});
    g_Parameters.EnableBlackbox = 0;
    return true;
  }();
  (void)done;
}

// One generated host of type `Host` (constructed with the size) at a time, made on first use for a size
// and kept while the benchmarks ask for that size: WINHOST_ROOT names the newest.
template <typename Host>
Host& HostOfSize(std::size_t n) {
  static std::size_t size = 0;
  static std::unique_ptr<Host> host;
  if (!host || size != n) {
    host.reset();
    host = std::make_unique<Host>(n);
    size = n;
  }
  return *host;
}

}  // namespace bench_machine

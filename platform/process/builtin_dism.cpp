// dism /online /enable-feature /featurename:NAME: turns on a Windows feature of the running system.
// "snmp" installs the SNMP service as the sample machine describes it (the service "SNMP", its image
// "%SystemRoot%\System32\snmp.exe service", which the service manager runs as snmpsvc, the Parameters
// key with an empty agent list and the community "public"); "server-rsat-snmp" (the SNMP tools) has nothing to
// install on this host. A feature already on is no error. Any other feature name ends with DISM's
// code for an unknown feature; other command lines with its code for a bad argument.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "platform/process/cmd_builtins.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"

namespace {

constexpr int kUnknownFeature = static_cast<int>(0x800F080Cu);
constexpr int kBadArgument = 87;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

bool SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == 0;
}

bool CreateKey(const char16_t* path, HKEY* key) {
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key, nullptr) == 0;
}

// The SNMP service and its settings; true when they are there (made now or before).
bool InstallSnmpService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, u"SNMP", SERVICE_QUERY_CONFIG);
  if (service == nullptr) {
    service = CreateServiceW(manager, u"SNMP", u"SNMP Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"%SystemRoot%\\System32\\snmp.exe service",
                             nullptr, nullptr, u"EventLog\0", u"LocalSystem", nullptr);
    if (service == nullptr) {
      CloseServiceHandle(manager);
      return false;
    }
    bool ok = true;
    HKEY parameters = nullptr;
    if (CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters", &parameters)) {
      ok = SetDword(parameters, u"EnableAuthenticationTraps", 1) &&
           SetDword(parameters, u"NameResolutionRetries", 16);
      RegCloseKey(parameters);
    } else {
      ok = false;
    }
    HKEY agents = nullptr;
    ok = ok && CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents", &agents);
    if (agents != nullptr) RegCloseKey(agents);
    HKEY communities = nullptr;
    ok = ok &&
         CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities", &communities);
    if (communities != nullptr) {
      ok = SetDword(communities, u"public", 4);
      RegCloseKey(communities);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ok;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return true;
}

int RunDism(int argc, char** argv) {
  bool online = false;
  bool enable = false;
  std::string feature;
  for (int i = 1; i < argc; ++i) {
    const std::string word = Lower(argv[i]);
    if (word == "/online") {
      online = true;
    } else if (word == "/enable-feature") {
      enable = true;
    } else if (word.rfind("/featurename:", 0) == 0) {
      feature = word.substr(13);
    } else {
      std::fprintf(stderr, "Error: %d\n\nThe option %s is unknown.\n", kBadArgument, argv[i]);
      return kBadArgument;
    }
  }
  std::printf("\nDeployment Image Servicing and Management tool\n\n");
  if (!online || !enable || feature.empty()) {
    std::fprintf(stderr, "Error: %d\n\nThe command line needs /online /enable-feature /featurename:NAME.\n",
                 kBadArgument);
    return kBadArgument;
  }
  if (feature != "snmp" && feature != "server-rsat-snmp") {
    std::fprintf(stderr, "Error: 0x800f080c\n\nFeature name %s is unknown.\n", feature.c_str());
    return kUnknownFeature;
  }
  std::printf("Enabling feature(s)\n");
  if (feature == "snmp" && !InstallSnmpService()) {
    std::fprintf(stderr, "Error: %u\n\nThe SNMP service could not be installed.\n", GetLastError());
    return static_cast<int>(GetLastError() != 0 ? GetLastError() : 1);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

CMD_BUILTIN(dism, RunDism);

// sc: the service database, with the syntax and output of sc.exe (sc_command.h).
//
//   winhost sc query [NAME] [state= all|inactive]   winhost sc queryex [NAME]
//   winhost sc create NAME binPath= PATH [type= own|share|kernel|filesys] [start= auto|demand|disabled]
//   [DisplayName= TEXT] winhost sc start NAME [ARGUMENTS...]            winhost sc stop NAME winhost sc
//   interrogate NAME                     winhost sc delete NAME
//   and the configuration verbs of sc_config.h (qc, qdescription, qfailure, config, description, failure).
//
// The exit code is 0 on success and 1 on failure; the Win32 error code is printed as sc.exe prints it
// (an exit status here has 8 bits, too few to carry it).
#include "tools/winhost/sc_command.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/sc_handle.h"
#include "platform/base/text.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "tools/winhost/sc_config.h"
#include "tools/winhost/win32_errors.h"

namespace {

using winhost::tool::Win32ErrorText;

constexpr int kFailed = 1;

// Changes only the ASCII letters A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched and the locale plays no part. Verbs and option keys go through it, which is why they
// are compared in lower case below: binPath= arrives as "binpath".
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Pass `with_process` as true only with a real process id at hand: Control fills its structure
// from a SERVICE_STATUS, which has none, and passes false.
void PrintStatus(const std::string& name, const SERVICE_STATUS_PROCESS& s, bool with_process) {
  std::printf("\nSERVICE_NAME: %s\n", name.c_str());
  std::printf("        TYPE               : %x  %s\n", static_cast<unsigned>(s.dwServiceType),
              winhost::tool::ScTypeName(s.dwServiceType));
  std::printf("        STATE              : %u  %s\n", static_cast<unsigned>(s.dwCurrentState),
              winhost::service::StateName(s.dwCurrentState));
  std::printf("                                (%s, %s, %s)\n",
              (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE",
              (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? "PAUSABLE" : "NOT_PAUSABLE",
              (s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", static_cast<unsigned>(s.dwWin32ExitCode),
              static_cast<unsigned>(s.dwWin32ExitCode));
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", static_cast<unsigned>(s.dwServiceSpecificExitCode),
              static_cast<unsigned>(s.dwServiceSpecificExitCode));
  std::printf("        CHECKPOINT         : 0x%x\n", static_cast<unsigned>(s.dwCheckPoint));
  std::printf("        WAIT_HINT          : 0x%x\n", static_cast<unsigned>(s.dwWaitHint));
  if (with_process) {
    std::printf("        PID                : %u\n", static_cast<unsigned>(s.dwProcessId));
    std::printf("        FLAGS              : \n");
  }
}

// "option= value" pairs after the positional arguments; the value may also be glued to the "=".
bool ParseOptions(int argc, char** argv, int first, std::vector<std::pair<std::string, std::string>>* out) {
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    // Split at the first '=', so a glued value may contain more of them: the single word
    // "binPath=app --x=1" gives the key "binpath" and the value "app --x=1".
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "winhost sc: expected OPTION= VALUE, got '%s'\n", argv[i]);
      return false;
    }
    std::string key = Lower(word.substr(0, eq));
    std::string value = word.substr(eq + 1);
    // Nothing after the '=' means that the next word is the value, whatever it looks like: `start=
    // auto` is two words. That word may be an empty string, as in `DisplayName= ""`; only an
    // option that ends the line is an error.
    if (value.empty()) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "winhost sc: option %s= needs a value\n", key.c_str());
        return false;
      }
      value = argv[++i];
    }
    out->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

// With a NAME it reports that one service whatever its state, and a failure ends the command.
// Without one it walks the whole database and applies the state filter. `extended` only adds the
// process lines to the output.
int Query(int argc, char** argv, bool extended) {
  const char* call = "EnumQueryServicesStatus:OpenService";
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return winhost::tool::ScFailed("OpenSCManager", GetLastError());
  std::vector<std::u16string> names;
  std::string state_filter = "active";
  int first_option = 2;
  // A first word with an '=' is an option and not a name: `query state= all` lists services, while
  // `query spooler` asks for one, and its options start at the word after.
  if (argc >= 3 && std::string_view(argv[2]).find('=') == std::string_view::npos) {
    names.push_back(winhost::Utf8ToWide(argv[2]));
    first_option = 3;
  }
  std::vector<std::pair<std::string, std::string>> options;
  if (!ParseOptions(argc, argv, first_option, &options)) return kFailed;
  // type=, bufsize=, ri= and group= are accepted with their values but do not change the result.
  for (const auto& [key, value] : options) {
    if (key == "state") {
      state_filter = Lower(value);
    } else if (key != "type" && key != "bufsize" && key != "ri" && key != "group") {
      std::fprintf(stderr, "winhost sc: unknown option %s=\n", key.c_str());
      return kFailed;
    }
  }
  const bool listing = names.empty();
  if (listing) names = winhost::service::ListServiceNames();
  for (const std::u16string& name : names) {
    ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
      // A service that cannot be opened, such as one deleted since the names were read, is left
      // out of a listing instead of ending it.
      if (listing) continue;
      return winhost::tool::ScFailed(call, GetLastError());
    }
    SERVICE_STATUS_PROCESS status{};
    if (!QueryProcessStatus(service.get(), &status)) {
      if (listing) continue;
      return winhost::tool::ScFailed("QueryServiceStatus", GetLastError());
    }
    if (listing) {
      // Everything but stopped counts as active, so a paused or starting service is listed by
      // default. A filter word other than active and inactive, `all` among them, meets neither
      // test and lets every service through.
      const bool active = status.dwCurrentState != SERVICE_STOPPED;
      if ((state_filter == "active" && !active) || (state_filter == "inactive" && active)) continue;
    }
    PrintStatus(winhost::WideToUtf8(name), status, extended);
  }
  return 0;
}

int Create(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: winhost sc create NAME binPath= PATH [type= own|share|kernel|filesys] [start= "
                 "auto|demand|disabled] "
                 "[DisplayName= TEXT]\n");
    return kFailed;
  }
  // The options are all checked before the service manager is opened, so a mistake in the last one
  // leaves the database as it was.
  std::vector<std::pair<std::string, std::string>> options;
  if (!ParseOptions(argc, argv, 3, &options)) return kFailed;
  std::u16string bin_path;
  std::u16string display_name;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  for (const auto& [key, value] : options) {
    // The lowered copy is for comparing keywords only; paths and display names are taken from
    // `value` with their case kept.
    const std::string v = Lower(value);
    if (key == "binpath") {
      bin_path = winhost::Utf8ToWide(value);
    } else if (key == "displayname") {
      display_name = winhost::Utf8ToWide(value);
    } else if (key == "type") {
      if (v == "own") {
        type = SERVICE_WIN32_OWN_PROCESS;
      } else if (v == "share") {
        type = SERVICE_WIN32_SHARE_PROCESS;
      } else if (v == "kernel") {
        type = SERVICE_KERNEL_DRIVER;
      } else if (v == "filesys") {
        type = SERVICE_FILE_SYSTEM_DRIVER;
      } else {
        std::fprintf(stderr, "winhost sc: type= must be own, share, kernel or filesys\n");
        return kFailed;
      }
    } else if (key == "start") {
      if (v == "auto") {
        start = SERVICE_AUTO_START;
      } else if (v == "demand") {
        start = SERVICE_DEMAND_START;
      } else if (v == "disabled") {
        start = SERVICE_DISABLED;
      } else {
        std::fprintf(stderr, "winhost sc: start= must be auto, demand or disabled\n");
        return kFailed;
      }
    } else {
      std::fprintf(stderr, "winhost sc: unknown option %s=\n", key.c_str());
      return kFailed;
    }
  }
  // Catches both a missing binPath= and one given an empty value.
  if (bin_path.empty()) {
    std::fprintf(stderr, "winhost sc: create needs binPath= PATH\n");
    return kFailed;
  }
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT));
  if (!manager) return winhost::tool::ScFailed("OpenSCManager", GetLastError());
  const std::u16string name = winhost::Utf8ToWide(argv[2]);
  // With a null display name the service name is shown in its place. The five nulls at the end are
  // load order group, tag, dependencies, account and password; without an account the service runs
  // as LocalSystem.
  ScHandle service(CreateServiceW(
      manager.get(), name.c_str(), display_name.empty() ? nullptr : display_name.c_str(), SERVICE_ALL_ACCESS,
      type, start, SERVICE_ERROR_NORMAL, bin_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return winhost::tool::ScFailed("CreateService", GetLastError());
  std::printf("[SC] CreateService SUCCESS\n");
  return 0;
}

// Opens the named service with the rights given, or reports the failure under `call` (the exit code).
int OpenNamed(const char* name, DWORD access, const char* call, ScHandle* manager, ScHandle* service) {
  // The manager handle needs only the right to connect, since `access` is asked of the service.
  // Both handles go into the caller's variables because they must outlive this call.
  manager->reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!*manager) return winhost::tool::ScFailed("OpenSCManager", GetLastError());
  const std::u16string wide = winhost::Utf8ToWide(name);
  service->reset(OpenServiceW(manager->get(), wide.c_str(), access));
  if (!*service) return winhost::tool::ScFailed(call, GetLastError());
  return 0;
}

int Start(int argc, char** argv) {
  ScHandle manager;
  ScHandle service;
  if (int rc = OpenNamed(argv[2], SERVICE_START | SERVICE_QUERY_STATUS, "StartService: OpenService", &manager,
                         &service)) {
    return rc;
  }
  std::vector<std::u16string> args;
  for (int i = 3; i < argc; ++i)
    args.push_back(winhost::Utf8ToWide(argv[i]));
  // Filled in a second loop because `args` may move its strings while it grows, and short strings
  // keep their text inside the object; pointers taken during the first loop could dangle.
  std::vector<LPCWSTR> arg_pointers;
  for (const auto& arg : args)
    arg_pointers.push_back(arg.c_str());
  if (!StartServiceW(service.get(), static_cast<DWORD>(arg_pointers.size()),
                     arg_pointers.empty() ? nullptr : arg_pointers.data())) {
    return winhost::tool::ScFailed("StartService", GetLastError());
  }
  SERVICE_STATUS_PROCESS status{};
  // StartServiceW does not wait until the service has finished starting, so the state shown may
  // still be a pending one. A failed query only drops the status block: the start has succeeded
  // and the exit code stays 0.
  if (QueryProcessStatus(service.get(), &status)) PrintStatus(argv[2], status, true);
  return 0;
}

// `access` must be the right that belongs to `control`: SERVICE_STOP for the stop control,
// SERVICE_INTERROGATE for interrogate.
int Control(const char* name, DWORD control, DWORD access) {
  ScHandle manager;
  ScHandle service;
  if (int rc =
          OpenNamed(name, access | SERVICE_QUERY_STATUS, "ControlService: OpenService", &manager, &service)) {
    return rc;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), control, &status))
    return winhost::tool::ScFailed("ControlService", GetLastError());
  // PrintStatus takes the larger structure, so the common fields are copied over. The process id
  // stays 0 and is not printed.
  SERVICE_STATUS_PROCESS shown{};
  shown.dwServiceType = status.dwServiceType;
  shown.dwCurrentState = status.dwCurrentState;
  shown.dwControlsAccepted = status.dwControlsAccepted;
  shown.dwWin32ExitCode = status.dwWin32ExitCode;
  shown.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
  shown.dwCheckPoint = status.dwCheckPoint;
  shown.dwWaitHint = status.dwWaitHint;
  PrintStatus(name, shown, false);
  return 0;
}

int Delete(const char* name) {
  ScHandle manager;
  ScHandle service;
  if (int rc = OpenNamed(name, SERVICE_DELETE, "OpenService", &manager, &service)) return rc;
  if (!DeleteService(service.get())) return winhost::tool::ScFailed("DeleteService", GetLastError());
  std::printf("[SC] DeleteService SUCCESS\n");
  return 0;
}

void PrintUsage() {
  std::printf(
      "DESCRIPTION:\n"
      "        Reads and changes the service database of the simulated host, as sc.exe does.\n"
      "USAGE:\n"
      "        winhost sc query [NAME] [state= active|inactive|all]\n"
      "        winhost sc queryex [NAME] [state= active|inactive|all]\n"
      "        winhost sc create NAME binPath= PATH [type= own|share|kernel|filesys] [start= "
      "auto|demand|disabled]\n"
      "                          [DisplayName= TEXT]\n"
      "        winhost sc start NAME [ARGUMENTS...]\n"
      "        winhost sc stop NAME\n"
      "        winhost sc interrogate NAME\n"
      "        winhost sc delete NAME\n"
      "        winhost sc qc|qdescription|qfailure NAME\n"
      "        winhost sc config NAME [type= ] [start= ] [error= ] [binPath= ] [group= ] [depend= A/B]\n"
      "                               [obj= ] [password= ] [DisplayName= ]\n"
      "        winhost sc description NAME TEXT\n"
      "        winhost sc failure NAME [reset= S] [reboot= TEXT] [command= TEXT] [actions= "
      "restart/MS/...]\n");
}

}  // namespace

namespace winhost::tool {

int RunSc(int argc, char** argv) {
  // The argument count is tested first because the other two tests read argv[1] and the last word.
  // A final /? wins over the verb, so `sc stop NAME /?` prints the usage and stops nothing.
  // Running without a verb prints the same text but counts as a failure.
  if (argc < 2 || std::string_view(argv[argc - 1]) == "/?" || std::string_view(argv[1]) == "help") {
    PrintUsage();
    return argc < 2 ? kFailed : 0;
  }
  const std::string verb = Lower(argv[1]);
  if (verb == "query") return Query(argc, argv, false);
  if (verb == "queryex") return Query(argc, argv, true);
  if (verb == "create") return Create(argc, argv);
  // A negative result means that this is no configuration verb and the search goes on; 0 and 1 are
  // exit codes and end it here.
  if (const int rc = winhost::tool::RunScConfigVerb(verb, argc, argv); rc >= 0) return rc;
  // The checks on these verbs let the functions below read argv[2] without testing argc.
  const bool named_verb = verb == "start" || verb == "stop" || verb == "interrogate" || verb == "delete";
  if (named_verb && argc < 3) {
    std::fprintf(stderr, "winhost sc %s: needs a service name\n", verb.c_str());
    return kFailed;
  }
  // Only start passes further words on; for the others an extra word is refused before the service
  // is touched.
  if (named_verb && verb != "start" && argc > 3) {
    std::fprintf(stderr, "winhost sc %s: unexpected argument '%s'\n", verb.c_str(), argv[3]);
    return kFailed;
  }
  if (verb == "start") return Start(argc, argv);
  if (verb == "stop") return Control(argv[2], SERVICE_CONTROL_STOP, SERVICE_STOP);
  if (verb == "interrogate") return Control(argv[2], SERVICE_CONTROL_INTERROGATE, SERVICE_INTERROGATE);
  if (verb == "delete") return Delete(argv[2]);
  std::fprintf(stderr, "winhost sc: unknown verb '%s'; 'winhost sc /?' lists them\n", argv[1]);
  return kFailed;
}

}  // namespace winhost::tool

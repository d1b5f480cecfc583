/*
 * Reads and changes the stored configuration of a service through the Win32 service calls and
 * prints the result in the manner of sc.exe. A verb enters through RunScConfigVerb, which hands it
 * to one handler or answers -1 so that the caller can try its own verbs. A handler that changes
 * something works out its whole input first, then opens the service with the one right it needs
 * and makes a single change call. Failed Win32 calls go through ScFailed, which prints them and
 * yields the exit code, so GetLastError must be read before another call can replace it.
 */
#include "tools/winhost/sc_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/service/service.h"
#include "tools/winhost/win32_errors.h"

namespace winhost::tool {
namespace {

constexpr int kFailed = 1;

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Closes what was opened when a handler returns, on the error paths too. Null marks a handle that
// was not opened, so a service that fails to open still gets its manager handle closed.
struct Handles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~Handles() {
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
  }
};

// Prints the failure itself, so callers have only to return kFailed.
bool OpenNamed(const char* name, DWORD access, Handles* h) {
  h->manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (h->manager == nullptr) {
    ScFailed("OpenSCManager", GetLastError());
    return false;
  }
  h->service = OpenServiceW(h->manager, winhost::Utf8ToWide(name).c_str(), access);
  if (h->service == nullptr) {
    ScFailed("OpenService", GetLastError());
    return false;
  }
  return true;
}

// String fields filled by the service calls can be null; those print as empty text.
std::string U8(LPCWSTR text) {
  return text != nullptr ? winhost::WideToUtf8(text) : std::string();
}

// Indexed by the Win32 start value, so the order is fixed: 0 is BOOT_START, 3 is DEMAND_START. The
// range check keeps a larger value from reading past the table.
const char* StartText(DWORD start) {
  static const char* const texts[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
  return start <= 4 ? texts[start] : "UNKNOWN";
}

const char* ErrorText(DWORD error) {
  static const char* const texts[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  return error <= 3 ? texts[error] : "UNKNOWN";
}

// "option= value" pairs (the value may be glued to the "=").
bool Options(int argc, char** argv, int first, std::vector<std::pair<std::string, std::string>>* out) {
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "winhost sc: expected OPTION= VALUE, got '%s'\n", argv[i]);
      return false;
    }
    std::string value = word.substr(eq + 1);
    // `start= auto` takes the next word, `start=auto` does not. An option that ends the line gets
    // an empty value, not an error, so `config NAME group=` passes an empty group.
    if (value.empty() && i + 1 < argc) value = argv[++i];
    out->emplace_back(Lower(word.substr(0, eq)), value);
  }
  return true;
}

// The value is lowered before comparing, so the table's names must be in lower case. `*out`
// changes only on a match.
bool Pick(const std::string& value, const std::vector<std::pair<const char*, DWORD>>& table, DWORD* out) {
  for (const auto& [name, number] : table)
    if (Lower(value) == name) {
      *out = number;
      return true;
    }
  return false;
}

int QueryConfig(const char* name) {
  Handles h;
  if (!OpenNamed(name, SERVICE_QUERY_CONFIG, &h)) return kFailed;
  DWORD needed = 0;
  // Called without a buffer only to learn the size, so its failure is expected and ignored; a
  // lasting error shows up again in the real call below and is reported there.
  QueryServiceConfigW(h.service, nullptr, 0, &needed);
  // Eight-byte elements align the buffer for the structure's pointers, and the extra one rounds
  // the size up: 300 bytes give 38 elements, or 304 bytes.
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(h.service, config, static_cast<DWORD>(buffer.size() * 8), &needed))
    return ScFailed("QueryServiceConfig", GetLastError());
  std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", name);
  std::printf("        TYPE               : %x   %s\n", static_cast<unsigned>(config->dwServiceType),
              ScTypeName(config->dwServiceType));
  std::printf("        START_TYPE         : %u   %s\n", static_cast<unsigned>(config->dwStartType),
              StartText(config->dwStartType));
  std::printf("        ERROR_CONTROL      : %u   %s\n", static_cast<unsigned>(config->dwErrorControl),
              ErrorText(config->dwErrorControl));
  std::printf("        BINARY_PATH_NAME   : %s\n", U8(config->lpBinaryPathName).c_str());
  std::printf("        LOAD_ORDER_GROUP   : %s\n", U8(config->lpLoadOrderGroup).c_str());
  std::printf("        TAG                : %u\n", static_cast<unsigned>(config->dwTagId));
  std::printf("        DISPLAY_NAME       : %s\n", U8(config->lpDisplayName).c_str());
  // The dependencies are NUL-ended names in a row, closed by an empty one. The first is printed
  // beside the label and each later one on a line of its own.
  const WCHAR* dependency = config->lpDependencies;
  std::printf("        DEPENDENCIES       : %s\n", dependency != nullptr ? U8(dependency).c_str() : "");
  // An empty list must not enter the loop: stepping over its first NUL could read past the end of
  // the list.
  if (dependency != nullptr && dependency[0] != 0) {
    for (dependency += std::u16string_view(dependency).size() + 1; dependency[0] != 0;
         dependency += std::u16string_view(dependency).size() + 1)
      std::printf("                           : %s\n", U8(dependency).c_str());
  }
  std::printf("        SERVICE_START_NAME : %s\n", U8(config->lpServiceStartName).c_str());
  return 0;
}

int QueryDescription(const char* name) {
  Handles h;
  if (!OpenNamed(name, SERVICE_QUERY_CONFIG, &h)) return kFailed;
  BYTE buffer[8192];
  DWORD needed = 0;
  // One call into a fixed buffer, with no sizing call before it; a description that does not fit
  // ends as a reported failure.
  if (!QueryServiceConfig2W(h.service, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed))
    return ScFailed("QueryServiceConfig2", GetLastError());
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer);
  std::printf("[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: %s\nDESCRIPTION:  %s\n", name,
              U8(description->lpDescription).c_str());
  return 0;
}

int QueryFailure(const char* name) {
  Handles h;
  if (!OpenNamed(name, SERVICE_QUERY_CONFIG, &h)) return kFailed;
  DWORD needed = 0;
  QueryServiceConfig2W(h.service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  if (!QueryServiceConfig2W(h.service, SERVICE_CONFIG_FAILURE_ACTIONS,
                            reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                            &needed))
    return ScFailed("QueryServiceConfig2", GetLastError());
  const auto* fa = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  std::printf("[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: %s\n", name);
  std::printf("        RESET_PERIOD (in seconds)    : %u\n", static_cast<unsigned>(fa->dwResetPeriod));
  std::printf("        REBOOT_MESSAGE               : %s\n", U8(fa->lpRebootMsg).c_str());
  std::printf("        COMMAND_LINE                 : %s\n", U8(fa->lpCommand).c_str());
  // Indexed by SC_ACTION_TYPE, with the same numbers that Failure stores. A type above 3 is shown
  // as NONE to stay inside the table.
  static const char* const kinds[] = {"NONE", "RESTART", "REBOOT", "RUN PROCESS"};
  for (DWORD i = 0; i < fa->cActions; ++i)
    std::printf("        %s : %s -- Delay = %u milliseconds.\n",
                i == 0 ? "FAILURE_ACTIONS             " : "                            ",
                kinds[fa->lpsaActions[i].Type <= 3 ? fa->lpsaActions[i].Type : 0],
                static_cast<unsigned>(fa->lpsaActions[i].Delay));
  return 0;
}

int Config(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> options;
  if (argc < 3 || !Options(argc, argv, 3, &options)) return kFailed;
  // SERVICE_NO_CHANGE and null pointers tell ChangeServiceConfigW to keep a setting. The has_
  // flags tell an option that was left out from one given as empty: `group= ""` passes an empty
  // string, while no group= at all passes null.
  DWORD type = SERVICE_NO_CHANGE;
  DWORD start = SERVICE_NO_CHANGE;
  DWORD error = SERVICE_NO_CHANGE;
  std::u16string bin_path, group, depend, account, password, display;
  bool has_bin = false, has_group = false, has_depend = false, has_account = false, has_password = false,
       has_display = false;
  for (const auto& [key, value] : options) {
    bool ok = true;
    if (key == "type") {
      ok = Pick(value,
                {{"own", SERVICE_WIN32_OWN_PROCESS},
                 {"share", SERVICE_WIN32_SHARE_PROCESS},
                 {"kernel", SERVICE_KERNEL_DRIVER},
                 {"filesys", SERVICE_FILE_SYSTEM_DRIVER}},
                &type);
    } else if (key == "start") {
      ok = Pick(value, {{"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}}, &start);
    } else if (key == "error") {
      ok = Pick(value, {{"ignore", 0}, {"normal", 1}, {"severe", 2}, {"critical", 3}}, &error);
    } else if (key == "binpath") {
      bin_path = winhost::Utf8ToWide(value), has_bin = true;
    } else if (key == "group") {
      group = winhost::Utf8ToWide(value), has_group = true;
    } else if (key == "depend") {
      // A/B/C: each name ended by a NUL, the list by one more.
      for (char16_t c : winhost::Utf8ToWide(value))
        depend.push_back(c == u'/' ? u'\0' : c);
      // A/B becomes A, NUL, B, NUL, NUL. An empty value skips the name's terminator and yields a
      // lone NUL, the empty list.
      if (!depend.empty()) depend.push_back(u'\0');
      depend.push_back(u'\0');
      has_depend = true;
    } else if (key == "obj") {
      account = winhost::Utf8ToWide(value), has_account = true;
    } else if (key == "password") {
      password = winhost::Utf8ToWide(value), has_password = true;
    } else if (key == "displayname") {
      display = winhost::Utf8ToWide(value), has_display = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "winhost sc config: bad option %s= %s\n", key.c_str(),
                   key == "password" ? "***" : value.c_str());
      return kFailed;
    }
  }
  Handles h;
  if (!OpenNamed(argv[2], SERVICE_CHANGE_CONFIG, &h)) return kFailed;
  const BOOL done = ChangeServiceConfigW(
      h.service, type, start, error, has_bin ? bin_path.c_str() : nullptr,
      has_group ? group.c_str() : nullptr, nullptr, has_depend ? depend.c_str() : nullptr,
      has_account ? account.c_str() : nullptr, has_password ? password.c_str() : nullptr,
      has_display ? display.c_str() : nullptr);
  // The password is handed on and forgotten.
  for (char16_t& c : password)
    c = 0;
  // The wipe above makes no Win32 call, so the last error is still that of ChangeServiceConfigW.
  if (!done) return ScFailed("ChangeServiceConfig", GetLastError());
  std::printf("[SC] ChangeServiceConfig SUCCESS\n");
  return 0;
}

int Description(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: winhost sc description NAME TEXT\n");
    return kFailed;
  }
  // Unquoted text arrives as several words and is joined with single spaces: `description NAME
  // Print jobs` stores "Print jobs".
  std::string text = argv[3];
  for (int i = 4; i < argc; ++i)
    text += std::string(" ") + argv[i];
  Handles h;
  if (!OpenNamed(argv[2], SERVICE_CHANGE_CONFIG, &h)) return kFailed;
  // SERVICE_DESCRIPTIONW holds a writable pointer into `wide`, which must therefore live until the
  // call has returned.
  std::u16string wide = winhost::Utf8ToWide(text);
  SERVICE_DESCRIPTIONW description{wide.data()};
  if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_DESCRIPTION, &description))
    return ScFailed("ChangeServiceConfig2", GetLastError());
  std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
  return 0;
}

int Failure(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> options;
  if (argc < 3 || !Options(argc, argv, 3, &options)) return kFailed;
  // Zeroed so that an omitted message or command stays a null pointer, which means no change to
  // it.
  SERVICE_FAILURE_ACTIONSW fa{};
  // Declared outside the loop because `fa` keeps pointers into them until the change call.
  std::u16string reboot, command;
  std::vector<SC_ACTION> actions;
  bool has_actions = false;
  for (const auto& [key, value] : options) {
    if (key == "reset") {
      fa.dwResetPeriod = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "reboot") {
      reboot = winhost::Utf8ToWide(value);
      fa.lpRebootMsg = reboot.data();
    } else if (key == "command") {
      command = winhost::Utf8ToWide(value);
      fa.lpCommand = command.data();
    } else if (key == "actions") {
      has_actions = true;
      std::vector<std::string> parts;
      std::size_t at = 0;
      // Splits at each slash and keeps empty parts: restart/60000//0 gives "restart", "60000", ""
      // and "0", thus a restart after 60000 ms and then no action. The `<=` makes a trailing slash
      // yield one more empty part, so restart/5000/ has three parts and is refused.
      while (at <= value.size()) {
        const std::size_t slash = std::min(value.find('/', at), value.size());
        parts.push_back(value.substr(at, slash - at));
        at = slash + 1;
      }
      if (parts.size() % 2 != 0) {
        std::fprintf(stderr, "winhost sc failure: actions= takes ACTION/DELAY pairs\n");
        return kFailed;
      }
      for (std::size_t i = 0; i < parts.size(); i += 2) {
        DWORD kind = 0;
        if (!Pick(parts[i], {{"", 0}, {"restart", 1}, {"reboot", 2}, {"run", 3}}, &kind)) {
          std::fprintf(stderr, "winhost sc failure: unknown action '%s'\n", parts[i].c_str());
          return kFailed;
        }
        actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(kind),
                                    static_cast<DWORD>(std::strtoul(parts[i + 1].c_str(), nullptr, 10))});
      }
    } else {
      std::fprintf(stderr, "winhost sc failure: unknown option %s=\n", key.c_str());
      return kFailed;
    }
  }
  // Set after the loop, since the vector may move its elements while it grows. Without actions=
  // the pointer stays null and the stored actions are kept.
  if (has_actions) {
    fa.cActions = static_cast<DWORD>(actions.size());
    fa.lpsaActions = actions.data();
  }
  Handles h;
  if (!OpenNamed(argv[2], SERVICE_CHANGE_CONFIG, &h)) return kFailed;
  if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_FAILURE_ACTIONS, &fa))
    return ScFailed("ChangeServiceConfig2", GetLastError());
  std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
  return 0;
}

}  // namespace

// Returns the exit code so that callers can report and return in one statement. It prints to
// stdout, whereas mistakes in the command line go to stderr.
int ScFailed(const char* call, DWORD error) {
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", call, static_cast<unsigned>(error),
              Win32ErrorText(error).c_str());
  return kFailed;
}

const char* ScTypeName(DWORD type) {
  // The interactive flag is masked out before matching: 0x110 is named WIN32_OWN_PROCESS, although
  // the number printed beside it keeps the flag.
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_KERNEL_DRIVER:
      return "KERNEL_DRIVER";
    case SERVICE_FILE_SYSTEM_DRIVER:
      return "FILE_SYSTEM_DRIVER";
    case SERVICE_WIN32_OWN_PROCESS:
      return "WIN32_OWN_PROCESS";
    case SERVICE_WIN32_SHARE_PROCESS:
      return "WIN32_SHARE_PROCESS";
    case SERVICE_WIN32:
      return "WIN32";
    default:
      return "UNKNOWN";
  }
}

// Expects `verb` in lower case, as RunSc passes it. The -1 comes before any output, so the caller
// can go on with other verbs as if nothing had happened.
int RunScConfigVerb(const std::string& verb, int argc, char** argv) {
  const bool named = verb == "qc" || verb == "qdescription" || verb == "qfailure" || verb == "config" ||
                     verb == "description" || verb == "failure";
  if (!named) return -1;
  if (argc < 3) {
    std::fprintf(stderr, "winhost sc %s: needs a service name\n", verb.c_str());
    return kFailed;
  }
  if (verb == "qc") return QueryConfig(argv[2]);
  if (verb == "qdescription") return QueryDescription(argv[2]);
  if (verb == "qfailure") return QueryFailure(argv[2]);
  if (verb == "config") return Config(argc, argv);
  if (verb == "description") return Description(argc, argv);
  return Failure(argc, argv);
}

}  // namespace winhost::tool

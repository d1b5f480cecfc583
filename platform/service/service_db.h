// The service database of the simulated host: configuration in the registry, run state in a table of
// files under $WINHOST_ROOT/services/ shared by every process of the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/service/service.h"

namespace winhost::service {

// Errors of the manager that the shared list does not carry.
constexpr DWORD kErrorServiceDisabled = 1058;
constexpr DWORD kErrorProcessAborted = 1067;

struct ServiceConfig {
  std::u16string name;  // as stored (the key's name)
  std::u16string display_name;
  std::u16string image_path;
  std::u16string object_name;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::u16string load_order_group;  // "Group"
  std::u16string dependencies;      // "DependOnService": names each ended by a NUL (no final extra NUL)
  std::u16string description;       // "Description"
  DWORD delayed_auto_start = 0;     // "DelayedAutostart"
  std::string failure_actions;      // "FailureActions": the stored record's bytes (see config_calls.cpp)
  DWORD delete_flag = 0;            // "DeleteFlag": deleted while handles were still open
};

// A service name is 1 to 256 characters with no slash, backslash or control character.
bool IsValidServiceName(std::u16string_view name);

// The configuration under the service's key; ERROR_SERVICE_DOES_NOT_EXIST when there is none or the
// key has no Type (a key that only holds, say, a Parameters sub-key is not a service).
DWORD ReadServiceConfig(std::u16string_view name, ServiceConfig* config);
// Creates the key; ERROR_SERVICE_EXISTS when it is there already.
DWORD CreateServiceConfig(const ServiceConfig& config);
// Rewrites the configuration values of an existing service (ERROR_SERVICE_DOES_NOT_EXIST otherwise).
DWORD WriteServiceConfig(const ServiceConfig& config);
// Marks the service for deletion ("DeleteFlag" = 1) while handles to it are still open.
DWORD MarkServiceForDeletion(std::u16string_view name);
// Removes the key with its tree and the run state.
DWORD DeleteServiceConfig(std::u16string_view name);
// The names of every service, in the registry's order.
std::vector<std::u16string> ListServiceNames();

struct RunState {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  std::uint32_t pid = 0;
};

// The recorded run state (a stopped service when none was recorded). A state that names a process
// that no longer runs, without its having reported SERVICE_STOPPED, reads as stopped with exit code
// kErrorProcessAborted.
RunState ReadRunState(std::u16string_view name);

// Whether a kernel or file-system driver runs (CurrentRunState below).
bool DriverRunning(const ServiceConfig& config);

// What runs at each boot without a program of its own: drivers (any of the types 1, 2, 4, 8) and the
// services that the description's "services" section names ({"running": ["EventLog", "i40ea", ...]};
// names unique without case). Such a service runs from the boot on when the section names it or, for a
// driver, when it loads at boot (start type boot or system); `winhost sc start|stop` (StartServiceW,
// ControlService) flips its state until the next boot (a volatile registry key keeps it). A section not
// of this form ends the process with exit code 78 and a message naming the entry at fault.
bool RunsWithoutProgram(const ServiceConfig& config);
// "" when the section is of its form, else "entry: what is wrong".
std::string ValidateServicesSection(const nlohmann::json& section);
// The run state of any service: for one without a program its boot state or its flip (RUNNING accepting
// STOP, or STOPPED), else ReadRunState.
RunState CurrentRunState(const ServiceConfig& config);
// Flips the state of a service without a program (SERVICE_RUNNING or SERVICE_STOPPED).
DWORD SetStateWithoutProgram(const ServiceConfig& config, DWORD state);

// Replaces the run state.
bool WriteRunState(std::u16string_view name, const RunState& state);

// Records the process id of a started service unless the service recorded its own already.
bool RecordStartedProcess(std::u16string_view name, std::uint32_t pid);

// One reported status, in the order of the reports.
struct StatusReport {
  SERVICE_STATUS status;
  std::uint32_t pid;
  std::uint64_t filetime;  // when it was reported (platform time)
};

// Records a status the service reported: the run state and the history.
bool RecordStatusReport(std::u16string_view name, std::uint32_t pid, const SERVICE_STATUS& status);

// Every status the service reported, oldest first.
std::vector<StatusReport> ReadStatusHistory(std::u16string_view name);

// The path of one of the service's files in the run-state table (suffix ".log", ".json", ...); names
// that differ only in case share their files.
std::string ServiceFilePath(std::u16string_view name, const char* suffix);

// "STOPPED", "START_PENDING", ... ("UNKNOWN" for other values).
const char* StateName(DWORD state);

}  // namespace winhost::service

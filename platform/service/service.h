// The service control manager: the dispatcher and status reports of a service process, and the
// manager's calls over the service database (open, create, delete, query, control, start).
//
// The database keeps each service's configuration in the registry, under
// HKLM\SYSTEM\CurrentControlSet\Services\<name> (Type, Start, ErrorControl, ImagePath, DisplayName,
// ObjectName), and its run state (status, process id, every status the service reported, in order) in
// a table of the host ($WINHOST_ROOT/services/).
//
// A program that calls StartServiceCtrlDispatcherW runs as a service whether the manager started it
// (StartServiceW, `winhost sc start`) or a user did: SIGTERM is the STOP control, and when systemd's
// NOTIFY_SOCKET is set the RUNNING and STOPPED states are reported there as well.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Service types.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001u;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002u;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010u;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020u;
constexpr DWORD SERVICE_WIN32 = 0x00000030u;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100u;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls.
constexpr DWORD SERVICE_CONTROL_STOP = 0x00000001u;
constexpr DWORD SERVICE_CONTROL_PAUSE = 0x00000002u;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 0x00000003u;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 0x00000004u;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 0x00000005u;
constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 0x00000006u;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 0x0000000Bu;
constexpr DWORD SERVICE_CONTROL_PRESHUTDOWN = 0x0000000Fu;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001u;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002u;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x00000004u;
constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x00000008u;
constexpr DWORD SERVICE_ACCEPT_PRESHUTDOWN = 0x00000100u;

// Start types and error control.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// Access rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001u;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002u;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004u;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003Fu;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001u;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002u;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004u;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008u;
constexpr DWORD SERVICE_START = 0x0010u;
constexpr DWORD SERVICE_STOP = 0x0020u;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040u;
constexpr DWORD SERVICE_INTERROGATE = 0x0080u;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100u;
constexpr DWORD SERVICE_DELETE = 0x00010000u;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FFu;

// What a control handler returns for a control it does not handle.

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// The service process's side. The dispatcher runs each entry's main on its own thread (argv[0] is the
// service name, then the arguments given to StartServiceW), delivers controls to the registered
// handlers on the calling thread, and returns when every service has reported SERVICE_STOPPED (or
// its main returned without registering a handler). ERROR_SERVICE_ALREADY_RUNNING when a
// dispatcher already runs in this process or another live process runs one of the services;
// ERROR_INVALID_PARAMETER for an empty table.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* service_table);
// Null with ERROR_SERVICE_DOES_NOT_EXIST when the name is not in the running dispatcher's table.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR service_name, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context);
// The plain form: the handler gets the control code only (and every control, as the Ex form).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR service_name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle, LPSERVICE_STATUS status);

// The manager's side.
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                         LPCWSTR service_start_name, LPCWSTR password);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level, LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed);
// STOP, INTERROGATE and user-defined controls (128 to 255). A service in this process gets the control
// through its handler at once; one in another process gets STOP as SIGTERM (which its dispatcher turns
// back into STOP), and INTERROGATE is answered from the recorded status.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// Runs the service's program: the first word of ImagePath, without its folder and ".exe", names a
// program of the build (TORNEL_BIN_DIR); the rest of ImagePath are its arguments. The process is
// detached from the caller and tracked by its id in the run state.
BOOL StartServiceW(SC_HANDLE service, DWORD num_service_args, LPCWSTR* service_arg_vectors);

// Service enumeration (the process-information level). Entries whose type has a bit of `service_type`
// and whose state fits `service_state`, in the registry's order; the structures fill the buffer from its
// start and their texts are packed from its end. A buffer too short gets the entries that fit, FALSE
// with ERROR_MORE_DATA and in *bytes_needed the bytes that the rest need; a resume handle (optional)
// gets the position of the first entry left out (0 when all were returned) and starts the next call
// there. Groups are not kept: a group name other than null or "" matches no service.
constexpr DWORD SERVICE_ADAPTER = 0x00000004u;
constexpr DWORD SERVICE_RECOGNIZER_DRIVER = 0x00000008u;
constexpr DWORD SERVICE_DRIVER = 0x0000000Bu;
constexpr DWORD SERVICE_TYPE_ALL = 0x0000013Fu;
constexpr DWORD SERVICE_ACTIVE = 0x00000001u;
constexpr DWORD SERVICE_INACTIVE = 0x00000002u;
constexpr DWORD SERVICE_STATE_ALL = 0x00000003u;

enum SC_ENUM_TYPE { SC_ENUM_PROCESS_INFO = 0 };

struct ENUM_SERVICE_STATUS_PROCESSA {
  LPSTR lpServiceName;
  LPSTR lpDisplayName;
  SERVICE_STATUS_PROCESS ServiceStatusProcess;
};
using LPENUM_SERVICE_STATUS_PROCESSA = ENUM_SERVICE_STATUS_PROCESSA*;

BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE info_level, DWORD service_type,
                           DWORD service_state, LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed,
                           LPDWORD services_returned, LPDWORD resume_handle, LPCSTR group_name);

// Service configuration (the W forms). QueryServiceConfigW packs the record's texts behind it in the
// caller's buffer; a short buffer fails with ERROR_INSUFFICIENT_BUFFER and the size in *bytes_needed.
// The account's password is handed to CreateServiceW and ChangeServiceConfigW only: the database keeps
// none.
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFFu;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;  // names each ended by a NUL, the list by an extra NUL
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

// ChangeServiceConfig2W / QueryServiceConfig2W levels.
constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
constexpr DWORD SERVICE_CONFIG_DELAYED_AUTO_START_INFO = 3;

struct SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
};
struct SERVICE_DELAYED_AUTO_START_INFO {
  BOOL fDelayedAutostart;
};
enum SC_ACTION_TYPE {
  SC_ACTION_NONE = 0,
  SC_ACTION_RESTART = 1,
  SC_ACTION_REBOOT = 2,
  SC_ACTION_RUN_COMMAND = 3
};
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;
};
struct SERVICE_FAILURE_ACTIONSW {
  DWORD dwResetPeriod;
  LPWSTR lpRebootMsg;
  LPWSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size,
                         LPDWORD bytes_needed);
// Level 1: the description (null when none); 2: the failure actions; 3: the delayed-start flag.
BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed);
// SERVICE_NO_CHANGE and null leave an item as it is; an empty dependency list ("\0") clears the list.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR binary_path_name, LPCWSTR load_order_group, LPDWORD tag_id,
                          LPCWSTR dependencies, LPCWSTR service_start_name, LPCWSTR password,
                          LPCWSTR display_name);
// Level 1 (a null description leaves it, "" removes it), 2 (a null action list leaves the actions),
// 3.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info);

// The key name of a display name and the display name of a key name (both compare without case);
// *buffer_size in characters, without the terminator on success; ERROR_INSUFFICIENT_BUFFER with the
// length needed when the buffer is short; ERROR_SERVICE_DOES_NOT_EXIST when nothing matches.
BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR service_name, LPDWORD buffer_size);
BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR service_name, LPWSTR display_name,
                            LPDWORD buffer_size);

struct ENUM_SERVICE_STATUS_PROCESSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS_PROCESS ServiceStatusProcess;
};
using LPENUM_SERVICE_STATUS_PROCESSW = ENUM_SERVICE_STATUS_PROCESSW*;

// As EnumServicesStatusExA, with wide texts.
BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE info_level, DWORD service_type,
                           DWORD service_state, LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed,
                           LPDWORD services_returned, LPDWORD resume_handle, LPCWSTR group_name);

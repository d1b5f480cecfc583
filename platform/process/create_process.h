// Starting processes: CreateProcessW runs a program of the build by its image name (the last path
// component of the application, or of the command line's first word, without ".exe": "cmd.exe" is the
// build's `cmd`, the command interpreter below). The process handle is signalled when the process
// ends and gives its exit code; TerminateProcess ends it.
//
// The command interpreter `cmd` takes "/c COMMAND": the command's first word names a program of the
// build (as above) and the rest are its arguments (Windows quoting); the redirections "< FILE",
// "> FILE", ">> FILE" and "2>&1" take drive paths or "NUL". Each command line it runs is recorded with
// its exit code in $WINHOST_ROOT/process/commands.jsonl, one JSON object a line:
//   {"command_line": "...", "exit_code": N}
// A command whose first word names a built-in (cmd_builtins.h: sc, wevtutil, rmdir, mkdir, dism, ...)
// runs inside the interpreter instead. A command naming no program ends with exit code 9009 and the
// message cmd.exe writes.
#pragma once

#include <string>
#include <vector>

#include "platform/base/object.h"
#include "platform/base/types.h"

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020u;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000u;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001u;
constexpr WORD SW_HIDE = 0;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// ERROR_FILE_NOT_FOUND when no program of the build has that image name, ERROR_DIRECTORY when the
// working folder is no existing drive folder, ERROR_INVALID_PARAMETER without a command line or
// application, or without the output record. The environment block, handle inheritance and security
// attributes are not modelled: the process gets the caller's environment.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, PVOID process_attributes,
                    PVOID thread_attributes, BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information);
// STILL_ACTIVE (259) while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
BOOL TerminateProcess(HANDLE process, UINT exit_code);

namespace winhost::process {

// The recorded commands of the interpreter, oldest first (each line's JSON text).
std::vector<std::string> RecordedCommands();

// The interpreter's work, for its program: runs "/c ..." and returns the exit code.
int RunCommandInterpreter(int argc, char** argv);

}  // namespace winhost::process

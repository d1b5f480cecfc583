// The built-in commands of the command interpreter `cmd` ("cmd.exe /c sc query snmp"): commands that
// run inside the interpreter instead of starting a program of the build.
//
// Each built-in lives in a file of its own, builtin_<name>.cpp in this folder (compiled into `cmd`), and
// registers itself with one line at namespace scope:
//
//   CMD_BUILTIN(rmdir, RunRmdir);
//
// The handler gets the command's words as a program's main gets its own: argv[0] is the command as
// written ("sc", "SC.EXE"), argv[1..argc-1] its arguments with Windows quoting removed; redirections
// are already in place on stdin, stdout and stderr. It returns the command's exit code. Names compare
// without case, and "NAME.exe" finds NAME.
#pragma once

#include <string_view>

namespace winhost::process {

using BuiltinHandler = int (*)(int argc, char** argv);

// Adds a built-in to the interpreter's table; used through CMD_BUILTIN at static-initialisation time.
class BuiltinRegistration {
 public:
  BuiltinRegistration(std::string_view name, BuiltinHandler handler);
};

// The built-in that a command's first word names, or null.
BuiltinHandler FindBuiltin(std::string_view command);

}  // namespace winhost::process

#define CMD_BUILTIN(name, handler) \
  static const ::winhost::process::BuiltinRegistration cmd_builtin_##name(#name, handler)

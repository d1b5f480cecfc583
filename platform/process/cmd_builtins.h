// The built-in commands of the command interpreter `cmd` (create_process.h): commands that cmd.exe
// carries itself or that Windows brings as its own tools, answered inside the interpreter's process
// before a program of the build is looked for.
//
// Each built-in lives in a file of its own (platform/process/cmd_<name>.cpp, part of the `cmd`
// program) and registers itself with one line at namespace scope:
//
//   CMD_BUILTIN(mkdir, RunMkdir);
//
// The handler gets the command's words as a program's main gets its own: argv[0] is the name as typed
// ("mkdir", "MKDIR"), argv[1..argc-1] its arguments, split with the Windows quoting rules. The
// redirections are already in place; it returns the command's exit code.
#pragma once

#include <string_view>

namespace winhost::process {

using BuiltinHandler = int (*)(int argc, char** argv);

// Adds a built-in to the table; used through CMD_BUILTIN at static-initialisation time. A name
// registered twice stops the program.
class BuiltinRegistration {
 public:
  BuiltinRegistration(std::string_view name, BuiltinHandler handler);
};

// The built-in of that name (compared without case, as cmd.exe does; a trailing ".exe" is ignored),
// or null.
BuiltinHandler FindBuiltin(std::string_view name);

}  // namespace winhost::process

#define CMD_BUILTIN(name, handler) \
  static const ::winhost::process::BuiltinRegistration cmd_builtin_##name(#name, handler)

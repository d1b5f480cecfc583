// sc: the service database of the simulated host with the syntax and output of sc.exe, shared by
// `winhost sc` and the command interpreter's built-in `sc` (platform/process). Verbs: query, queryex,
// create, start, stop, interrogate, delete and the configuration verbs of sc_config.h. argv[0] is the
// command's name, argv[1] the verb; "/?" as the last word prints the usage. The exit code is 0 on success
// and 1 on failure, with the Win32 error printed as sc.exe prints it.
#pragma once

namespace winhost::tool {

int RunSc(int argc, char** argv);

}  // namespace winhost::tool

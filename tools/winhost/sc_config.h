// winhost sc's configuration verbs, with sc.exe's syntax and output:
//
//   winhost sc qc NAME                      the configuration (QueryServiceConfigW)
//   winhost sc qdescription NAME            the description
//   winhost sc qfailure NAME                the failure actions
//   winhost sc config NAME [type= own|share|kernel|filesys] [start= boot|system|auto|demand|disabled]
//                          [error= ignore|normal|severe|critical] [binPath= PATH] [group= NAME]
//                          [depend= A/B/...] [obj= ACCOUNT] [password= TEXT] [DisplayName= TEXT]
//   winhost sc description NAME TEXT
//   winhost sc failure NAME [reset= SECONDS] [reboot= TEXT] [command= TEXT]
//                          [actions= restart/MS/reboot/MS/run/MS/""/MS]
#pragma once

#include <string>

#include "platform/base/types.h"

namespace winhost::tool {

// sc.exe's texts, shared by every sc verb: a failed call's lines (returning the exit code 1) and a
// service type's name.
int ScFailed(const char* call, DWORD error);
const char* ScTypeName(DWORD type);

// The exit code of a configuration verb; -1 when `verb` is none of them.
int RunScConfigVerb(const std::string& verb, int argc, char** argv);

}  // namespace winhost::tool

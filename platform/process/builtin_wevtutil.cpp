// wevtutil im|um FILE: registers or unregisters an instrumentation manifest (platform/etw/manifests.h).
// "install-manifest" and "uninstall-manifest" are the long names. The exit code is the Win32 error, 0 on
// success, with wevtutil's error line on stderr.
#include <cstdio>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/etw/manifests.h"
#include "platform/process/cmd_builtins.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

int RunWevtutil(int argc, char** argv) {
  const std::string verb = argc >= 2 ? Lower(argv[1]) : std::string();
  const bool install = verb == "im" || verb == "install-manifest";
  const bool uninstall = verb == "um" || verb == "uninstall-manifest";
  if ((!install && !uninstall) || argc != 3 || argv[2][0] == '\0') {
    std::fprintf(stderr, "**** Error: usage: wevtutil im|um MANIFEST\n");
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  const std::u16string path = winhost::Utf8ToWide(argv[2]);
  std::string message;
  const DWORD rc = install ? winhost::etw::InstallManifest(path, &message)
                           : winhost::etw::UninstallManifest(path, &message);
  if (rc != ERROR_SUCCESS) std::fprintf(stderr, "**** Error: %s\n", message.c_str());
  return static_cast<int>(rc);
}

}  // namespace

CMD_BUILTIN(wevtutil, RunWevtutil);

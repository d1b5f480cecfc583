// winhost process: lists, starts and ends the host's processes for every process of the host.
//   winhost process list                  one line each: id, name, image (and "denied"), tab-separated
//   winhost process start IMAGE [/denied]  a process of the program at IMAGE ("C:\..."); prints its id
//   winhost process stop PID
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/process/process.h"
#include "tools/winhost/command.h"

namespace {

constexpr char kUsage[] =
    "usage: winhost process list\n"
    "       winhost process start IMAGE [/denied]\n"
    "       winhost process stop PID\n"
    "\n"
    "  IMAGE    the program's drive path (C:\\...); /denied makes it a protected process\n"
    "  PID      a process id of the list (the idle process and System can't be ended)\n";

namespace process = winhost::process;

// The file name of an image path: the text after its last backslash.
std::string FileName(const std::string& image) {
  const std::size_t slash = image.find_last_of('\\');
  return slash == std::string::npos ? image : image.substr(slash + 1);
}

int List() {
  std::printf("%u\tSystem Idle Process\t\n%u\tSystem\t\n", process::kIdleProcessId,
              process::kSystemProcessId);
  for (const process::Process& p : process::CurrentProcesses())
    std::printf("%u\t%s\t%s%s\n", p.pid, FileName(p.image).c_str(), p.image.c_str(),
                p.denied ? "\tdenied" : "");
  return 0;
}

int RunProcess(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "/denied") == 0)) &&
      std::strcmp(argv[1], "start") == 0) {
    DWORD pid = 0;
    const DWORD status = process::StartProcess(argv[2], argc == 4, &pid);
    if (status != NO_ERROR) {
      std::fprintf(stderr, "winhost process start: %s\n",
                   status == ERROR_INVALID_PARAMETER ? "IMAGE must be a drive path (C:\\...)"
                                                     : "the host's state could not be written");
      return 1;
    }
    std::printf("%u\n", pid);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "stop") == 0) {
    errno = 0;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || argv[2][0] == '-' || pid > 0xFFFFFFFFul) {
      std::fprintf(stderr, "winhost process stop: '%s' is not a process id\n", argv[2]);
      return 1;
    }
    const DWORD status = process::StopProcess(static_cast<DWORD>(pid));
    if (status != NO_ERROR) {
      std::fprintf(stderr, "winhost process stop: %s\n",
                   status == ERROR_INVALID_PARAMETER ? "the host runs no such process"
                   : status == ERROR_ACCESS_DENIED   ? "the process can't be ended"
                                                     : "the host's state could not be written");
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "winhost process: usage: process list | process start IMAGE [/denied] | process stop PID\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(process, "Lists, starts and ends the host's processes", RunProcess);

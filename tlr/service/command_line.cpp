/*
 * Decides, before the service runs, whether this process may go on. TlrProgramStart runs Start
 * once; Start parses the arguments, checks the host root and then claims it, in that order, so
 * help and refused arguments are answered before the host root is looked at. kGoOn lets the
 * program continue; another value is its exit code.
 */
#include "tlr/service/command_line.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "tlr/service/tlr_service.h"

namespace {

// Negative, so that it can't be confused with an exit code such as the 0 that follows the help
// text.
constexpr int kGoOn = -1;

// Held for the life of the process once the start has claimed the host root.
std::unique_ptr<winhost::HostInstanceLock> g_claim;

int Start(int argc, char** argv) {
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "tlr";
  const TlrCommandLine command_line = ReadTlrCommandLine(argc, argv);
  if (command_line.launch == TlrLaunch::kHelp) {
    std::fputs(TlrUsage(program).c_str(), stdout);
    return 0;
  }
  if (command_line.launch == TlrLaunch::kRefused) {
    std::fprintf(stderr, "%s: unknown argument '%s'\n%s", program.c_str(), command_line.refused.c_str(),
                 TlrUsageLine(program).c_str());
    return winhost::kUsageExitCode;
  }
  if (const std::string problem = winhost::HostRootProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
    return winhost::kHostRootErrorExitCode;
  }
  // Kept in a global because a local unique_ptr would destroy the lock as soon as Start returned.
  g_claim = winhost::ClaimHostInstance(program.c_str(), winhost::WideToUtf8(kTlrServiceName));
  if (g_claim == nullptr) return 1;
  // This only prints a notice; the start goes on all the same.
  if (command_line.launch == TlrLaunch::kService && !winhost::StartedByServiceManager()) {
    std::fprintf(stderr,
                 "%s: running as the service qvetlr (pid %d) outside the service manager; SIGTERM stops it\n",
                 program.c_str(), static_cast<int>(::getpid()));
  }
  return kGoOn;
}

}  // namespace

TlrCommandLine ReadTlrCommandLine(int argc, char** argv) {
  if (argc < 2) return {};
  const char* first = argv[1];
  if (winhost::IsHelpArgument(first)) return {TlrLaunch::kHelp, {}};
  // The framework's test for debug mode: the first argument, in any case.
  if (::strcasecmp(first, "/debug") != 0) return {TlrLaunch::kRefused, first};
  // Nothing may follow `/debug`: `tlr /debug x` is refused naming x. Help was tested earlier, so
  // `tlr /? x` still shows the usage text.
  if (argc > 2) return {TlrLaunch::kRefused, argv[2]};
  return {TlrLaunch::kDebug, {}};
}

std::string TlrUsageLine(const std::string& program) {
  return "usage: " + program + " [/debug]   (" + program + " /? tells more)\n";
}

std::string TlrUsage(const std::string& program) {
  const std::string& p = program;
  return "usage: " + p + " [/debug]\n\n" +  //
         "  " + p + "          runs the service qvetlr, as the service manager starts it\n" +
         "               (winhost sc start qvetlr); run by hand it runs the same way until SIGTERM\n" + "  " +
         p + " /debug   runs the service on the console, with progress lines, until Ctrl+C\n" +
         "               or SIGTERM\n" +  //
         "  " + p + " /?       shows this text (also help, --help)\n\n" +
         "One copy runs per host root (WINHOST_ROOT); its start deletes the MIB store that ksb fills.\n";
}

int TlrProgramStart(int argc, char** argv) {
  static std::once_flag once;
  static int result = kGoOn;
  // A concurrent caller waits here until the result is set; a later caller's arguments are
  // ignored.
  std::call_once(once, [&] { result = Start(argc, argv); });
  return result;
}

// The command line of the tlr program, and the checks of its start:
//
//   tlr            the service qvetlr, as the service manager starts it (by hand too: SIGTERM stops it)
//   tlr /debug     the service on console threads, with progress lines, until Ctrl+C or SIGTERM
//   tlr /?         the usage text (also help, --help, -h)
//
// Anything else is refused with a usage line (exit 2). An unusable host root ends the program (78),
// and so does a second copy on one host root (1, naming the running copy's process id).
#pragma once

#include <string>

enum class TlrLaunch { kService, kDebug, kHelp, kRefused };

struct TlrCommandLine {
  TlrLaunch launch = TlrLaunch::kService;
  std::string refused;  // kRefused: the argument that was not understood
};

TlrCommandLine ReadTlrCommandLine(int argc, char** argv);

// The usage text for `program` (the name the program was started under), and its first line alone
// (after a refused argument).
std::string TlrUsage(const std::string& program);
std::string TlrUsageLine(const std::string& program);

// Everything the program does before any of the service runs: the usage or the refusal, the host
// root's check and the claim of the host root for this copy (held for the life of the process).
// -1 to go on; otherwise the exit code to end with, after the text saying why on stdout or stderr.
// Only the first call does it: later calls return the first one's result.
int TlrProgramStart(int argc, char** argv);

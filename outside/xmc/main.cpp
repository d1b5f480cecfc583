// xmcsim: the simulated management processor (serve) and its client commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/client_commands.h"
#include "outside/xmc/control.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/oob_client.h"
#include "outside/xmc/simulator.h"
#include "platform/base/program_start.h"

namespace {

constexpr char kExitStatusText[] =
    "\nExit status: 0 done, 1 the simulator refused the command, 2 bad usage, 3 no simulator runs.\n";
constexpr char kServeUsage[] =
    "usage: xmcsim serve [--driver xmcmpc|kpzci|both] [--relay TARGET] [--mib FILE]";
// A packet's size field has 16 bits.
constexpr std::size_t kMaxPacket = 0xFFFF;

// Prints the problem and the usage on stderr and returns the usage exit code, so that callers can
// return its result directly.
int Usage(const std::string& problem, const std::string& usage) {
  std::fprintf(stderr, "xmcsim: %s\n%s\n", problem.c_str(), usage.c_str());
  return winhost::kUsageExitCode;
}

// Settles the options first, then loads the MIB, then claims the host instance. A bad option or an
// unreadable MIB file therefore ends the command before the claim is made.
int Serve(const std::vector<std::string>& args) {
  if (args.size() == 1 && winhost::IsHelpArgument(args[0])) {
    std::printf("%s\n", kServeUsage);
    return 0;
  }
  const char* from_environment = std::getenv("XMCSIM_DRIVER");
  // An XMCSIM_DRIVER that is set but empty counts as unset. The chosen value is checked after the
  // options, so a wrong one from the environment is reported like a wrong --driver.
  std::string driver = from_environment != nullptr && *from_environment != 0 ? from_environment : "xmcmpc";
  std::optional<xmcsim::RelayTarget> relay;
  std::optional<std::string> mib;
  bool driver_given = false;
  // Options come in pairs of name and value, hence the step of 2. With "--mib a --relay", i is 2
  // and i + 1 equals the size 3, so the missing value is caught before args[i + 1] is read.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    const bool known = (option == "--driver" && !driver_given) || (option == "--relay" && !relay) ||
                       (option == "--mib" && !mib);
    if (!known || i + 1 >= args.size())
      return Usage("serve takes --driver, --relay and --mib, each at most once and with its value",
                   kServeUsage);
    if (option == "--driver") {
      driver = args[i + 1];
      driver_given = true;
    } else if (option == "--mib") {
      mib = args[i + 1];
    } else {
      std::string error;
      relay = xmcsim::ParseRelayTarget(args[i + 1], &error);
      if (!relay) return Usage(error, kServeUsage);
    }
  }
  if (driver != "xmcmpc" && driver != "kpzci" && driver != "both")
    return Usage("unknown driver '" + driver + "' (xmcmpc, kpzci or both)", kServeUsage);
  winhost::RequireWritableHostRoot("xmcsim");
  xmcsim::Simulator simulator;
  // The two flags switch on xmcmpc and kpzci: "xmcmpc" gives true, false; "kpzci" gives false,
  // true; "both" gives true, true.
  simulator.SetDrivers(driver != "kpzci", driver != "xmcmpc");
  if (relay) simulator.SetRelay(*relay);
  // The default file is looked up only without --mib. An empty path skips loading, so --mib ""
  // starts without reading a file, not even the default one.
  if (!mib) mib = xmcsim::DescriptionMibFile();
  if (!mib->empty()) {
    std::string error;
    auto objects = xmcsim::ReadMibFile(*mib, &error);
    if (!objects) {
      std::fprintf(stderr, "xmcsim: %s\n", error.c_str());
      return 78;  // EX_CONFIG
    }
    xmcsim::ServedMib().Replace(std::move(*objects));
  }
  // The claim is a local of this function and so stays in scope for as long as Serve runs.
  const auto claim = winhost::ClaimHostInstance("xmcsim", "xmcsim");
  if (claim == nullptr) return 1;
  return simulator.Serve();
}

// The command's control line; nothing after a usage error (said on stderr, *exit_code set).
std::optional<std::string> ControlLine(const std::vector<std::string>& words, int* exit_code) {
  *exit_code = winhost::kUsageExitCode;
  // main calls this after CheckClientArguments has accepted the words; words[1] is read below
  // without a size check of its own.
  const std::string& command = words[0];
  if (xmcsim::IsOobClientCommand(command)) {
    std::string error;
    auto line =
        xmcsim::OobControlLine(command, std::vector<std::string>(words.begin() + 1, words.end()), &error);
    if (!line) Usage(error, xmcsim::ClientUsage(words));
    return line;
  }
  // Two characters stand for one byte, so the size is half the text's length: 131070 characters
  // make 65535 bytes and pass, 131072 make 65536 and are refused.
  if (command == "send-packet" && words[1].size() / 2 > kMaxPacket) {
    Usage("send-packet: too long: " + std::to_string(words[1].size() / 2) + " bytes, at most " +
              std::to_string(kMaxPacket),
          xmcsim::ClientUsage(words));
    return std::nullopt;
  }
  std::string line = command;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // The simulator may run in another folder: a MIB file goes by its absolute path.
    const bool path = command == "mib-load" && i == 1;
    line += " " + (path ? std::filesystem::absolute(words[i]).string() : words[i]);
  }
  // Measured on the finished line, after a MIB path has become absolute, since that can make it
  // longer than what was typed.
  if (line.size() > xmcsim::kMaxCommandLine) {
    Usage(command + ": too long: " + std::to_string(line.size()) + " bytes, at most " +
              std::to_string(xmcsim::kMaxCommandLine) + " (the command line)",
          xmcsim::ClientUsage(words));
    return std::nullopt;
  }
  return line;
}

}  // namespace

// Help and serve are handled here; any other word must be a client command, whose arguments are
// checked before a line is built and sent to the running simulator. The reply's beginning then
// decides between stdout with 0 and stderr with a failing code.
int main(int argc, char** argv) {
  if (argc < 2)
    return Usage("a command is needed", "usage: xmcsim COMMAND [ARGUMENTS]   (xmcsim --help lists them)");
  const std::vector<std::string> words(argv + 1, argv + argc);
  const std::string& command = words[0];
  if (winhost::IsHelpArgument(command)) {
    std::fputs(xmcsim::UsageText(), stdout);
    std::fputs(xmcsim::OobUsageText(), stdout);
    std::fputs(kExitStatusText, stdout);
    return 0;
  }
  if (command == "serve") return Serve(std::vector<std::string>(words.begin() + 1, words.end()));
  if (!xmcsim::IsClientCommand(command))
    return Usage("unknown command '" + command + "'",
                 "usage: xmcsim COMMAND [ARGUMENTS]   (xmcsim --help lists them)");
  if (words.size() == 2 && winhost::IsHelpArgument(words[1])) {
    std::printf("%s\n", xmcsim::ClientUsage(words).c_str());
    return 0;
  }
  if (const auto problem = xmcsim::CheckClientArguments(words)) {
    std::fprintf(stderr, "xmcsim: %s\n", problem->c_str());
    return winhost::kUsageExitCode;
  }
  int exit_code = 0;
  // exit_code counts only when no line comes back: ControlLine sets it to the usage code on entry,
  // even when it succeeds.
  const std::optional<std::string> line = ControlLine(words, &exit_code);
  if (!line) return exit_code;
  // A load or garbage run answers when it is done, however long that takes.
  const bool long_running = command == "load" || command == "garbage";
  auto reply = long_running ? xmcsim::SendControlCommand(*line, -1) : xmcsim::SendControlCommand(*line);
  if (!reply) {
    std::fprintf(stderr, "xmcsim: no simulator runs for this host root (%s)\n",
                 xmcsim::ControlSocketPath().c_str());
    return 3;
  }
  // rfind with position 0 matches only at the start, so this tests for a prefix without searching
  // the whole reply.
  if (reply->rfind("ok", 0) == 0) {
    // Object queries print only the objects, one `OID = TYPE: value` line each.
    const bool object_query =
        command == "get" || command == "getnext" || command == "walk" || command == "mib";
    // Erases the three characters "ok\n"; a query that found nothing then prints nothing and still
    // exits with 0.
    if (object_query && (*reply == "ok\n" || reply->rfind("ok\n", 0) == 0)) reply->erase(0, 3);
    std::fputs(reply->c_str(), stdout);
    return 0;
  }
  if (reply->empty()) {
    std::fprintf(stderr, "xmcsim: the simulator ended the connection without an answer\n");
    return 1;
  }
  const bool usage = xmcsim::IsUsageReply(*reply);
  // The 7 skips "error: ", so that the message does not carry two prefixes after "xmcsim: ".
  std::fprintf(stderr, "xmcsim: %s", reply->rfind("error: ", 0) == 0 ? reply->c_str() + 7 : reply->c_str());
  // The command's usage is added only when the reply does not bring a usage text itself.
  if (usage && reply->find("usage:") == std::string::npos)
    std::fprintf(stderr, "%s\n", xmcsim::ClientUsage(words).c_str());
  return usage ? winhost::kUsageExitCode : 1;
}

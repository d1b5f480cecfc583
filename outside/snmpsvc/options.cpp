/*
 * Turns command-line words into an Options record, checking them on the way. ParseCommandLine
 * settles the mode word and passes the rest to ParseOptions, which also works alone on a plain
 * word list. Both report failure as false with a message in *error, and *options may then be
 * partly filled. OptionsWarning and AgentxAddress are meant for the finished record.
 */
#include "outside/snmpsvc/options.h"

#include <algorithm>
#include <charconv>

#include "outside/snmpsvc/status_files.h"
#include "platform/base/program_start.h"

namespace snmpsvc {

namespace {

// The whole text must be one number that fits T: from_chars skips no blanks and takes no plus
// sign. "12x" returns false but leaves 12 in *value, so a caller must not use the value after a
// failure.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ValidAgentx(const std::string& address) {
  if (address.rfind("unix:", 0) == 0) return address.size() > 5;
  if (address.rfind("tcp:", 0) == 0) {
    // The last colon starts the port, and it must lie past index 4 so that a host stands between.
    // "tcp:h:705" has it at 5 and passes; "tcp::705" has it at 4 and "tcp:705" at 3, and both
    // fail.
    const std::size_t colon = address.rfind(':');
    std::uint16_t port = 0;
    return colon > 4 && ParseNumber(address.substr(colon + 1), &port) && port != 0;
  }
  return false;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that needs a value but comes last matches no branch above the final else and is
    // reported there as incomplete.
    const bool has_value = i + 1 < args.size();
    if (arg == "--stop-delay-ms" && has_value) {
      if (!ParseNumber(args[++i], &options->stop_delay_ms)) {
        *error = "--stop-delay-ms needs a number of milliseconds";
        return false;
      }
    } else if (arg == "--agentx" && has_value) {
      options->agentx = args[++i];
      if (!ValidAgentx(options->agentx)) {
        *error = "--agentx needs unix:PATH or tcp:HOST:PORT";
        return false;
      }
    } else if (arg == "--snmpd-port" && has_value) {
      // Parsed into a local first, so a rejected port (0, or 70000, which overflows 16 bits)
      // leaves snmpd_port as it was.
      std::uint16_t port = 0;
      if (!ParseNumber(args[++i], &port) || port == 0) {
        *error = "--snmpd-port needs a port number";
        return false;
      }
      options->snmpd_port = port;
    } else if (arg == "--hold-traps") {
      options->hold_traps = true;
    } else if (arg == "--community" && has_value) {
      options->community = args[++i];
      options->community_given = true;
      if (options->community.empty()) {
        *error = "--community needs a name";
        return false;
      }
    } else {
      *error = "unknown or incomplete option: " + arg;
      return false;
    }
  }
  return true;
}

bool ParseCommandLine(int argc, char** argv, Options* options, std::string* error) {
  // Help is looked for before anything else, so it wins even over a missing mode or a wrong option
  // elsewhere on the line.
  if (std::any_of(argv + 1, argv + argc, [](const char* arg) { return winhost::IsHelpArgument(arg); })) {
    options->mode = Mode::kHelp;
    return true;
  }
  if (argc < 2) {
    *error = "a mode is needed (service or run)";
    return false;
  }
  const std::string mode = argv[1];
  if (mode == "service") {
    options->mode = Mode::kService;
  } else if (mode == "run") {
    options->mode = Mode::kRun;
  } else {
    *error = "unknown mode '" + mode + "' (service or run)";
    return false;
  }
  if (!ParseOptions(std::vector<std::string>(argv + 2, argv + argc), options, error)) return false;
  // ParseOptions accepts this option in either mode, so the mode is checked here.
  if (options->snmpd_port && options->mode != Mode::kRun) {
    *error = "--snmpd-port is for snmpsvc run";
    return false;
  }
  return true;
}

std::string OptionsWarning(const Options& options) {
  // The separate flag is needed because community is "public" both by default and when given so.
  if (options.community_given && !options.snmpd_port)
    return "--community has no effect without --snmpd-port: the master's own configuration decides who "
           "may ask";
  return {};
}

std::string AgentxAddress(const Options& options) {
  if (!options.agentx.empty()) return options.agentx;
  return "unix:" + StatusFolder() + "/agentx.sock";
}

}  // namespace snmpsvc

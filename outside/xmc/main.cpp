// xmcsim: the simulated management processor (serve) and its client commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outside/xmc/control.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/oob_client.h"
#include "outside/xmc/simulator.h"

namespace {

constexpr char kExitStatusText[] =
    "\nExit status: 0 done, 1 the simulator refused the command, 2 bad usage, 3 no simulator runs.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(xmcsim::UsageText(), stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(xmcsim::UsageText(), stdout);
    std::fputs(xmcsim::OobUsageText(), stdout);
    std::fputs(kExitStatusText, stdout);
    return 0;
  }
  if (command == "serve") {
    const char* from_environment = std::getenv("XMCSIM_DRIVER");
    std::string driver = from_environment != nullptr && *from_environment != 0 ? from_environment : "xmcmpc";
    std::optional<xmcsim::RelayTarget> relay;
    std::optional<std::string> mib;
    bool driver_given = false;
    for (int i = 2; i < argc; i += 2) {
      const std::string option = argv[i];
      const bool known = (option == "--driver" && !driver_given) || (option == "--relay" && !relay) ||
                         (option == "--mib" && !mib);
      if (!known || i + 1 >= argc) {
        std::fputs(
            "xmcsim: serve takes only --driver xmcmpc|kpzci|both, --relay unix:PATH|tcp:HOST:PORT and "
            "--mib FILE, each at most once\n",
            stderr);
        return 2;
      }
      if (option == "--driver") {
        driver = argv[i + 1];
        driver_given = true;
      } else if (option == "--mib") {
        mib = argv[i + 1];
      } else {
        std::string error;
        relay = xmcsim::ParseRelayTarget(argv[i + 1], &error);
        if (!relay) {
          std::fprintf(stderr, "xmcsim: %s\n", error.c_str());
          return 2;
        }
      }
    }
    if (driver != "xmcmpc" && driver != "kpzci" && driver != "both") {
      std::fprintf(stderr, "xmcsim: unknown driver '%s' (xmcmpc, kpzci or both)\n", driver.c_str());
      return 2;
    }
    xmcsim::Simulator simulator;
    simulator.SetDrivers(driver != "kpzci", driver != "xmcmpc");
    if (relay) simulator.SetRelay(*relay);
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
    return simulator.Serve();
  }
  static const std::set<std::string> kClientCommands = {
      "status",        "stop",       "fault", "send-event",    "send-shutdown",
      "send-packet",   "agentx-log", "get",   "getnext",       "walk",
      "load",          "garbage",    "traps", "registrations", "bridge-entries",
      "bridge-refuse", "notify",     "mib",   "mib-load",      "bridge-names"};
  const bool object_query = command == "get" || command == "getnext" || command == "walk" || command == "mib";
  if (!xmcsim::IsOobClientCommand(command) && kClientCommands.count(command) == 0 &&
      command.rfind("rdq", 0) != 0) {
    std::fprintf(stderr, "xmcsim: unknown command '%s' (see xmcsim --help)\n", command.c_str());
    return 2;
  }
  std::string line = command;
  for (int i = 2; i < argc; ++i) {
    // The simulator may run in another folder: a MIB file goes by its absolute path.
    const bool path = command == "mib-load" && i == 2;
    line += std::string(" ") + (path ? std::filesystem::absolute(argv[i]).string() : std::string(argv[i]));
  }
  if (xmcsim::IsOobClientCommand(command)) {
    std::string error;
    const auto translated =
        xmcsim::OobControlLine(command, std::vector<std::string>(argv + 2, argv + argc), &error);
    if (!translated) {
      std::fprintf(stderr, "xmcsim: %s\n", error.c_str());
      return 2;
    }
    line = *translated;
  }
  // A load or garbage run answers when it is done, however long that takes.
  const bool long_running = command == "load" || command == "garbage";
  auto reply = long_running ? xmcsim::SendControlCommand(line, -1) : xmcsim::SendControlCommand(line);
  if (!reply) {
    std::fprintf(stderr, "xmcsim: no simulator runs for this host root (%s)\n",
                 xmcsim::ControlSocketPath().c_str());
    return 3;
  }
  if (reply->rfind("ok", 0) == 0) {
    // Object queries print only the objects, one `OID = TYPE: value` line each.
    if (object_query && (*reply == "ok\n" || reply->rfind("ok\n", 0) == 0)) reply->erase(0, 3);
    std::fputs(reply->c_str(), stdout);
    return 0;
  }
  std::fputs(reply->c_str(), stderr);
  return 1;
}

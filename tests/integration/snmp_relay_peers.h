// Helpers of the relay and trap tests: programs started from a test (the simulator, the service with
// its sample collector, net-snmp's daemons) with their output in a file and stopped by a signal;
// short commands run to completion for their output; net-snmp kept inside the test's directory.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/tlr_service_process.h"

namespace snmp_relay_test {

// The signal that stops the service (tlr /debug): Ctrl+C, or a kill where a signal may never reach a
// thread blocked in a raw futex wait (ThreadSanitizer).
constexpr int kServiceStop = tlr_service_test::kSignalsReachBlockedThreads ? SIGINT : SIGKILL;

// Waits, generously for a loaded machine with net-snmp beside the service, until `done`.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 90) {
  return tlr_service_test::WaitFor(done, seconds);
}

inline std::string ReadFile(const std::string& path) {
  return tlr_service_test::ChildProcess::ReadFile(path);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The program `name` from PATH or the system directories; empty when there is none.
inline std::string FindProgram(const std::string& name) {
  std::string directories = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  directories += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream in(directories);
  for (std::string directory; std::getline(in, directory, ':');) {
    const std::string path = directory + "/" + name;
    if (!directory.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A free loopback port of `type` (SOCK_DGRAM or SOCK_STREAM), as the kernel picks it.
inline int FreePort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A program running beside the test, its stdout and stderr appended to a file; asked to end
// (SIGTERM, then killed after a minute) when the test lets it go.
class Peer : public tlr_service_test::ChildProcess {
 public:
  using ChildProcess::ChildProcess;
  ~Peer() { Stop(); }
};

// Runs a command to its end; its stdout (stderr goes to `errors` when given, else is dropped).
inline std::string RunCommand(const std::string& program, const std::vector<std::string>& args,
                              std::string* errors = nullptr) {
  char out_template[] = "/tmp/snmp_relay_out.XXXXXX";
  char err_template[] = "/tmp/snmp_relay_err.XXXXXX";
  const int out = ::mkstemp(out_template);
  const int err = ::mkstemp(err_template);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  ::close(err);
  std::string text = ReadFile(out_template);
  if (errors != nullptr) *errors = ReadFile(err_template);
  ::unlink(out_template);
  ::unlink(err_template);
  return text;
}

// Keeps net-snmp's clients and daemons to the test's directory: no system configuration, MIB files or
// persistent state (/var/lib/snmp) is read or written.
// The daemons get their configuration files by name (-C -c FILE).
inline void ConfineNetSnmp(const std::string& directory) {
  const std::string persistent = directory + "/snmp-persist";
  const std::string empty = directory + "/snmp-empty";
  ::mkdir(persistent.c_str(), 0700);
  ::mkdir(empty.c_str(), 0700);
  ::setenv("SNMP_PERSISTENT_DIR", persistent.c_str(), 1);
  ::setenv("SNMPCONFPATH", empty.c_str(), 1);
  ::setenv("MIBDIRS", empty.c_str(), 1);
  ::setenv("MIBS", "", 1);
}

// net-snmp's snmpd for a test: AgentX master on `agentx` ("unix:PATH" or "tcp:HOST:PORT"), SNMP on
// udp:127.0.0.1:`port`, the lines of `conf` added (communities, trap sessions), persistent state in
// `directory`/snmp-persist. Each start writes a log of its own (its path in *log_path when given);
// returns once snmpd listens (its version line is in the log), null when it did not come up.
inline std::unique_ptr<Peer> StartSnmpd(const std::string& directory, const std::string& agentx, int port,
                                        const std::string& conf, std::string* log_path = nullptr) {
  static int starts = 0;
  const std::string conf_path = directory + "/snmpd.conf";
  std::ofstream(conf_path) << "master agentx\n"
                           << "agentXSocket " << agentx << "\n"
                           << "agentXTimeout 20\n"
                           << "agentaddress udp:127.0.0.1:" << port << "\n"
                           << conf << "[snmp] persistentDir " << directory << "/snmp-persist\n";
  if (agentx.rfind("unix:", 0) == 0) ::unlink(agentx.substr(5).c_str());
  const std::string log = directory + "/snmpd-" + std::to_string(++starts) + ".log";
  if (log_path != nullptr) *log_path = log;
  auto snmpd = std::make_unique<Peer>(FindProgram("snmpd"),
                                      std::vector<std::string>{"-f", "-Lf", log, "-C", "-c", conf_path},
                                      directory + "/snmpd.out");
  if (!snmpd->started() ||
      !WaitFor([&] { return ReadFile(log).find("NET-SNMP version") != std::string::npos; }))
    return nullptr;
  return snmpd;
}

// net-snmp's snmptrapd for a test on udp:127.0.0.1:`port`, taking every notification and logging it
// with numeric names to `trap_file`; returns once it listens, null when it did not come up.
inline std::unique_ptr<Peer> StartSnmptrapd(const std::string& directory, int port,
                                            const std::string& trap_file) {
  const std::string conf = directory + "/snmptrapd.conf";
  std::ofstream(conf) << "disableAuthorization yes\n";
  auto snmptrapd =
      std::make_unique<Peer>(FindProgram("snmptrapd"),
                             std::vector<std::string>{"-f", "-Lf", trap_file, "-On", "-C", "-c", conf,
                                                      "udp:127.0.0.1:" + std::to_string(port)},
                             directory + "/snmptrapd.out");
  // snmptrapd writes its version line once it listens.
  if (!snmptrapd->started() ||
      !WaitFor([&] { return ReadFile(trap_file).find("NET-SNMP version") != std::string::npos; }))
    return nullptr;
  return snmptrapd;
}

}  // namespace snmp_relay_test

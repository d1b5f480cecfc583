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

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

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
  // Below the kernel's range of ephemeral ports (32768 and up), which the clients of parallel tests
  // (snmpwalk, snmpget) draw their own ports from between this check and the peer's bind; a random
  // start keeps two tests apart.
  auto free = [type](int port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    int bound = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      bound = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return bound;
  };
  constexpr int kFirst = 20000, kCount = 12000;
  std::random_device random;
  const int start = static_cast<int>(random() % kCount);
  for (int i = 0; i < 200; ++i) {
    if (const int port = free(kFirst + (start + i * 7919) % kCount); port != 0) return port;
  }
  return free(0);
}

// A program running beside the test, its stdout and stderr appended to a file; asked to end
// (SIGTERM, then killed after a minute) when the test lets it go.
class Peer : public tlr_service_test::ChildProcess {
 public:
  using ChildProcess::ChildProcess;
  ~Peer() { Stop(); }
};

// Where the net-snmp clients' stderr goes when their caller does not take it (see ConfineNetSnmp).
inline std::string& ClientErrorsPath() {
  static std::string path;
  return path;
}

// What net-snmp's clients said on stderr in this test (when their caller did not take it), each with
// its command line: the tests compare standard output only and show this when they fail.
inline std::string ClientErrors() {
  return ClientErrorsPath().empty() ? std::string() : ReadFile(ClientErrorsPath());
}

// Runs a command to its end; its stdout. Its stderr goes to `errors` when given, else to
// ClientErrors().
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
  const std::string said = ReadFile(err_template);
  if (errors != nullptr) {
    *errors = said;
  } else if (!said.empty() && !ClientErrorsPath().empty()) {
    std::string command = program;
    for (const auto& arg : args)
      command += " " + arg;
    std::ofstream(ClientErrorsPath(), std::ios::app) << "$ " << command << "\n" << said;
  }
  ::unlink(out_template);
  ::unlink(err_template);
  return text;
}

// Keeps net-snmp's clients and daemons to the test's directory: no system or user configuration
// ($HOME/.snmp), MIB files or persistent state (/var/lib/snmp) is read or written, so a first run on a
// fresh machine behaves as every later one. The daemons get their configuration files by name
// (-C -c FILE). The clients' stderr is kept in the directory (ClientErrors).
inline void ConfineNetSnmp(const std::string& directory) {
  const std::string persistent = directory + "/snmp-persist";
  const std::string empty = directory + "/snmp-empty";
  ::mkdir(persistent.c_str(), 0700);
  ::mkdir(empty.c_str(), 0700);
  ::setenv("SNMP_PERSISTENT_DIR", persistent.c_str(), 1);
  ::setenv("SNMPCONFPATH", empty.c_str(), 1);
  ::setenv("MIBDIRS", empty.c_str(), 1);
  ::setenv("MIBS", "", 1);
  ClientErrorsPath() = directory + "/snmp-clients.err";
}

// snmpd's own modules that register under the subtrees tlr registers through the relay (MIB-II .2
// and .4, host resources .25), as `scripts/snmpd-modules-under-tlr` lists them: "mod1,mod2,...".
inline std::string SnmpdModulesUnderTlr() {
  std::istringstream in(ReadFile(std::string(TORNEL_SOURCE_DIR) + "/scripts/snmpd-modules-under-tlr"));
  std::string modules;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    modules += (modules.empty() ? "" : ",") + line;
  }
  return modules;
}

// The sockets of process `pid` bound outside the loopback address (TCP listening, UDP bound), as
// "tcp 0.0.0.0:199"-like lines from /proc: what `ss -ltnup` would show of it beyond 127.0.0.1/::1.
inline std::vector<std::string> SocketsOutsideLoopback(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> outside;
  for (const std::string table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/net/" + table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inodes.count(inode) == 0) continue;
      if (table.rfind("tcp", 0) == 0 && state != "0A") continue;  // listening sockets only
      const std::string address = local.substr(0, local.find(':'));
      const bool loopback = address == "0100007F" || address == "00000000000000000000000001000000";
      if (!loopback) outside.push_back(table + " " + local);
    }
  }
  return outside;
}

// net-snmp's snmpd for a test: AgentX master on `agentx` ("unix:PATH" or "tcp:HOST:PORT"), SNMP on
// udp:127.0.0.1:`port` only (SMUX off), the lines of `conf` added (communities, trap sessions),
// persistent state in `directory`/snmp-persist, `options` added to its command line (-I -MODULES).
// Each start writes a log of its own (its path in *log_path when given); returns once snmpd listens
// (its version line is in the log), null when it did not come up.
inline std::unique_ptr<Peer> StartSnmpd(const std::string& directory, const std::string& agentx, int port,
                                        const std::string& conf, std::string* log_path = nullptr,
                                        const std::vector<std::string>& options = {}) {
  static int starts = 0;
  const std::string conf_path = directory + "/snmpd.conf";
  std::ofstream(conf_path) << "[snmp] clientaddr 127.0.0.1\n"  // traps leave from the loopback address too
                           << "master agentx\n"
                           << "agentXSocket " << agentx << "\n"
                           << "agentXTimeout 20\n"
                           << "agentaddress udp:127.0.0.1:" << port << "\n"
                           << conf << "[snmp] persistentDir " << directory << "/snmp-persist\n";
  if (agentx.rfind("unix:", 0) == 0) ::unlink(agentx.substr(5).c_str());
  const std::string log = directory + "/snmpd-" + std::to_string(++starts) + ".log";
  if (log_path != nullptr) *log_path = log;
  std::vector<std::string> args{"-f", "-Lf", log, "-C", "-c", conf_path, "-I", "-smux"};
  args.insert(args.end(), options.begin(), options.end());
  auto snmpd = std::make_unique<Peer>(FindProgram("snmpd"), args, directory + "/snmpd.out");
  if (!snmpd->started() ||
      !WaitFor([&] { return ReadFile(log).find("NET-SNMP version") != std::string::npos; }))
    return nullptr;
  return snmpd;
}

// net-snmp's snmptrapd for a test on udp:127.0.0.1:`port`, taking every notification and logging it
// with numeric names to `trap_file`; no AgentX sub-agent of its own (-X: it would join the machine's
// snmpd). Returns once it listens, null when it did not come up.
inline std::unique_ptr<Peer> StartSnmptrapd(const std::string& directory, int port,
                                            const std::string& trap_file) {
  const std::string conf = directory + "/snmptrapd.conf";
  std::ofstream(conf) << "disableAuthorization yes\n";
  auto snmptrapd =
      std::make_unique<Peer>(FindProgram("snmptrapd"),
                             std::vector<std::string>{"-f", "-Lf", trap_file, "-On", "-X", "-C", "-c", conf,
                                                      "udp:127.0.0.1:" + std::to_string(port)},
                             directory + "/snmptrapd.out");
  // snmptrapd writes its version line once it listens.
  if (!snmptrapd->started() ||
      !WaitFor([&] { return ReadFile(trap_file).find("NET-SNMP version") != std::string::npos; }))
    return nullptr;
  return snmptrapd;
}

}  // namespace snmp_relay_test

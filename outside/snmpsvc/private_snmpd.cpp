/*
 * Runs one snmpd child process on files of its own. Start finds the program, writes its
 * configuration, spawns it with a filtered environment and polls its log until the version line
 * shows that it is up. The object owns the child through pid_: once that is set, destroying the
 * object stops and reaps the process, which also cleans up when Start gives up halfway. A pid_ of
 * -1 means that there is nothing to stop.
 */
#include "outside/snmpsvc/private_snmpd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace snmpsvc {

namespace {

std::string FindSnmpd() {
  // The sbin folders are often absent from an ordinary user's PATH, so they are appended; PATH
  // still comes first and the first hit wins.
  std::string directories = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  directories += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::istringstream in(directories);
  for (std::string directory; std::getline(in, directory, ':');) {
    const std::string path = directory + "/snmpd";
    // An empty PATH element is skipped, as it would otherwise test "/snmpd" in the root folder.
    if (!directory.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A file that can't be opened gives empty text, which lets Start poll the log before snmpd has
// created it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::unique_ptr<PrivateSnmpd> PrivateSnmpd::Start(const std::string& folder,
                                                  const std::string& agentx_address, std::uint16_t port,
                                                  const std::string& community, std::string* error) {
  const std::string program = FindSnmpd();
  if (program.empty()) {
    *error = "snmpd is not installed";
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder + "/persist", ec);
  const std::string conf = folder + "/snmpd.conf";
  {
    // The inner block closes the file before snmpd is started to read it. The explicit flush
    // brings out write errors while they can still be reported.
    std::ofstream out(conf, std::ios::trunc);
    out << "[snmp] clientaddr 127.0.0.1\n"  // what it sends leaves from the loopback address
        << "master agentx\n"
        << "agentXSocket " << agentx_address << "\n"
        << "agentaddress udp:127.0.0.1:" << port << "\n"
        << "rwcommunity " << community << " 127.0.0.1\n"
        << "[snmp] persistentDir " << folder << "/persist\n";
    if (!out.flush()) {
      *error = "can't write " + conf;
      return nullptr;
    }
  }
  // A socket file left by an earlier run would be in the way of a new bind. substr(5) drops the
  // "unix:" prefix and leaves the path.
  if (agentx_address.rfind("unix:", 0) == 0) ::unlink(agentx_address.substr(5).c_str());
  std::unique_ptr<PrivateSnmpd> snmpd(new PrivateSnmpd());
  // The old log must go before the spawn: its version line would end the wait below at once,
  // before the new process listens.
  snmpd->log_path_ = folder + "/snmpd.log";
  ::unlink(snmpd->log_path_.c_str());
  const std::string output = folder + "/snmpd.out";
  // No SMUX listener (it would take TCP port 199 on every interface) and nothing of the machine's
  // net-snmp state: the configuration named here, persistent state and MIB search in the folder.
  std::vector<std::string> args{program, "-f", "-Lf", snmpd->log_path_, "-C", "-c", conf, "-I", "-smux"};
  // These pointers refer into the strings of args, so args must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  // The four variables set below are left out of the copy, so that the child does not see two
  // entries of one name.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name != "SNMP_PERSISTENT_DIR" && name != "SNMPCONFPATH" && name != "MIBDIRS" && name != "MIBS")
      environment.emplace_back(text);
  }
  environment.push_back("SNMP_PERSISTENT_DIR=" + folder + "/persist");
  environment.push_back("SNMPCONFPATH=" + folder);
  environment.push_back("MIBDIRS=" + folder + "/persist");
  environment.push_back("MIBS=");
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: stdout must be open on the output file before
  // stderr is made a duplicate of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly and does not report through errno.
  if (spawned != 0) {
    *error = "snmpd did not start";
    return nullptr;
  }
  // From here on the object owns the child, and an early return stops it.
  snmpd->pid_ = pid;
  // snmpd writes its version line once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(snmpd->log_path_).find("NET-SNMP version") == std::string::npos) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so its number may be given to another process;
      // clearing pid_ keeps Stop from signalling that one.
      snmpd->pid_ = -1;
      *error = "snmpd ended at once: " + ReadFile(snmpd->log_path_) + ReadFile(output);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "snmpd did not come up in 20 s";
      return nullptr;  // the destructor stops it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return snmpd;
}

PrivateSnmpd::~PrivateSnmpd() {
  Stop();
}

// Asks with SIGTERM and polls for up to 10 s, then kills and waits without a limit. Each way out
// has reaped the child and set pid_ to -1, so a second call does nothing.
void PrivateSnmpd::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace snmpsvc

// A private net-snmp snmpd for `snmpsvc run --snmpd-port N`: AgentX master on the service's AgentX
// address, SNMP on 127.0.0.1:N only (read-write for one community from 127.0.0.1 only; SMUX off), its
// configuration, log and state in one folder (nothing of the machine's net-snmp configuration or
// state is read or written). Stopped with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace snmpsvc {

class PrivateSnmpd {
 public:
  // Starts snmpd (from PATH or /usr/sbin) and waits up to 20 s until it listens. Null with the reason
  // when it can't be started or does not come up.
  static std::unique_ptr<PrivateSnmpd> Start(const std::string& folder, const std::string& agentx_address,
                                             std::uint16_t port, const std::string& community,
                                             std::string* error);
  ~PrivateSnmpd();
  PrivateSnmpd(const PrivateSnmpd&) = delete;
  PrivateSnmpd& operator=(const PrivateSnmpd&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }

 private:
  PrivateSnmpd() = default;
  void Stop();
  pid_t pid_ = -1;
  std::string log_path_;
};

}  // namespace snmpsvc

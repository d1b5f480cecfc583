// The extension-agent list of the SNMP service in the registry (HKEY_LOCAL_MACHINE): every value of
// "System\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents" names, as a string, a key whose
// "PathName" value gives the agent library's file.
#pragma once

#include <string>
#include <vector>

namespace snmpsvc {

constexpr char16_t kAgentListKey[] =
    u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

struct AgentEntry {
  std::string value_name;  // the list's value
  std::string key_path;    // the key it names
  std::string path_name;   // the library's file (environment references expanded); empty with a problem
  std::string problem;     // why the entry can't be loaded; empty when it can
};

// The entries in the list's order. An empty list when the list key is missing.
std::vector<AgentEntry> ReadAgentList();

}  // namespace snmpsvc

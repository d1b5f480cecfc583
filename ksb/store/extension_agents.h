// The SNMP extension agents' registration: the SNMP service loads the libraries its ExtensionAgents
// list names, so the bridge service lists the package's agents while it runs and takes them off the
// list when it stops. The per-agent keys below its own service key stay between runs.
#pragma once

#include <array>
#include <string_view>

#include "platform/base/types.h"

// HKLM\ the SNMP service's list of extension agents.
inline constexpr WCHAR kExtensionAgentListKey[] =
    u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
// HKLM\ the parent of the per-agent keys.
inline constexpr WCHAR kExtensionAgentKeysRoot[] =
    u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\";
// The agents' folder below the expanded "%ProgramFiles%".
inline constexpr WCHAR kExtensionAgentFolder[] = u"\\OEM\\TLR\\Service";
inline constexpr DWORD kExtensionAgentTimeoutMs = 120000;

struct ExtensionAgent {
  std::u16string_view list_value;    // the value in the SNMP service's list
  std::u16string_view key;           // the agent's key below kExtensionAgentKeysRoot
  std::u16string_view display_name;  // DisplayName
  std::u16string_view file;          // the library, with its leading backslash
};

// In registration order.
inline constexpr std::array<ExtensionAgent, 5> kExtensionAgents = {{
    {u"KPZHOSTSNMP", u"KzMgHost", u"Host SNMP Extension Agent", u"\\Tamlow.dll"},
    {u"KPZNISNMP", u"KpzNicMgmt", u"NIC SNMP Extension Agent", u"\\ashgrove.dll"},
    {u"KPZCORROW", u"KzMgServ", u"Server SNMP Extension Agent", u"\\bexley.dll"},
    {u"KPZPELHAM", u"KzMgStor", u"Storage SNMP Extension Agent", u"\\drumlin.dll"},
    {u"KPZSTORISCSISNMP", u"KzMgStorIscsi", u"Storage iSCSI SNMP Extension Agent", u"\\brackley.dll"},
}};

// Writes the five list values and the five agent keys with DisplayName, PathName, SetsEnabled and
// Timeout. A value that cannot be written is skipped.
void RegisterExtensionAgents();
// Deletes the five list values; the agent keys stay.
void UnregisterExtensionAgents();

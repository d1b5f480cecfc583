// Registry data that removal deletes (registry_cleanup.h).
#include "installer/pimlet/registry_cleanup.h"

#include "common/regkey.h"
#include "platform/thread/thread.h"

namespace pimlet {
namespace {

constexpr char16_t kExtensionAgents[] =
    u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
constexpr const char16_t* kAgentValues[] = {u"KPZHOSTSNMP", u"KPZNISNMP", u"KPZCORROW", u"KPZPELHAM",
                                            u"KPZSTORISCSISNMP"};
// Deleted with everything below them, such as MibStore\TornelHost.
constexpr const char16_t* kBridgeTrees[] = {u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents",
                                            u"System\\CurrentControlSet\\Services\\KSB\\MibStore"};

}  // namespace

int DeleteRegistryTreeWithRetry(HKEY root, std::u16string_view sub_key) {
  for (int round = 0; round < kTreeRetryRounds; ++round) {
    if (!RegKey::KeyExists(HKEY_LOCAL_MACHINE, sub_key)) break;
    RegKey::DeleteTree(root, sub_key);
    // Sleeps after the last round as well: a tree that goes at once costs 6 seconds, one that
    // stays costs 20 times 6, or 120 seconds, and the caller is blocked meanwhile.
    Sleep(kTreeRetryPauseMs);
  }
  // The same result whether or not the tree is gone, so a caller can't tell from it.
  return 1;
}

void RemoveSnmpAgentRegistration() {
  {
    RegKey agents(kExtensionAgents, KEY_WRITE);
    for (const char16_t* value : kAgentValues)
      agents.DeleteValue(value);
  }
  // One attempt for each tree, without the pauses of DeleteRegistryTreeWithRetry.
  for (const char16_t* tree : kBridgeTrees)
    RegKey::DeleteTree(tree);
}

}  // namespace pimlet

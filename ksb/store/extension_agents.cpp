#include "ksb/store/extension_agents.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/regkey.h"
#include "platform/base/environment.h"

namespace {

constexpr DWORD kProgramFilesCapacity = 2048;  // wide characters, the NUL included

// "%ProgramFiles%" expanded, followed by the agents' folder.
std::u16string AgentFolder() {
  std::array<WCHAR, kProgramFilesCapacity> expanded{};
  const DWORD needed = ExpandEnvironmentStringsW(u"%ProgramFiles%", expanded.data(), kProgramFilesCapacity);
  std::u16string folder;
  // Too long for the buffer: nothing was stored, so the folder starts without it.
  if (needed != 0 && needed <= kProgramFilesCapacity) folder.assign(expanded.data());
  folder += kExtensionAgentFolder;
  return folder;
}

}  // namespace

void RegisterExtensionAgents() {
  {
    RegKey list(HKEY_LOCAL_MACHINE, kExtensionAgentListKey, KEY_WRITE);
    for (const ExtensionAgent& agent : kExtensionAgents) {
      std::u16string key_path(kExtensionAgentKeysRoot);
      key_path += agent.key;
      list.SetValue(agent.list_value, key_path, REG_SZ);
    }
  }

  const std::u16string folder = AgentFolder();
  for (const ExtensionAgent& agent : kExtensionAgents) {
    std::u16string key_path(kExtensionAgentKeysRoot);
    key_path += agent.key;
    RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, key_path, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED);
    key.SetValue(u"DisplayName", agent.display_name, REG_SZ);
    key.SetValue(u"PathName", folder + std::u16string(agent.file), REG_SZ);
    key.SetValue(u"SetsEnabled", DWORD{0});
    key.SetValue(u"Timeout", kExtensionAgentTimeoutMs);
  }
}

void UnregisterExtensionAgents() {
  // A missing list has nothing to delete: it is not created for that.
  RegKey list(HKEY_LOCAL_MACHINE, kExtensionAgentListKey, KEY_WRITE);
  const HKEY handle = list;
  if (handle == nullptr) return;
  for (const ExtensionAgent& agent : kExtensionAgents) {
    RegDeleteValueW(handle, std::u16string(agent.list_value).c_str());
  }
}

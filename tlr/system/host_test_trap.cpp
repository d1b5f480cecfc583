// The host test trap, sent when the heartbeat settings ask for one.
#include <array>
#include <vector>

#include "agentx/agentx.h"
#include "platform/base/system.h"
#include "tlr/system/host_steps.h"
#include "tlr/trap/trap.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

// Falls back to the literal "Unknown" when the name can't be read, so the trap still carries a
// name.
std::string HostDnsName() {
  char name[260] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) return "Unknown";
  // On success size is the length without the terminating null; the bound keeps the copy inside
  // the 260-byte buffer, at most 259 characters.
  return std::string(name, size < sizeof name ? size : sizeof name - 1);
}

void SendHostTestTrap(DWORD trap_number, std::string text) {
  const DWORD trap_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, trap_number};
  const DWORD sys_name_arcs[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  const DWORD flags_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0};
  const DWORD text_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 8, 1, 0};
  std::array<BYTE, kAxOidMaxSize> trap_oid{};
  std::array<BYTE, kAxOidMaxSize> name_oid{};
  AxMakeOid(trap_oid.data(), 0, 0, trap_arcs);

  const std::string dns_name = HostDnsName();
  TrapPtr trap = TrapCreate(trap_oid.data());
  if (!trap) return;
  // Room for the largest name OID, the header, the length and the padded text.
  std::vector<BYTE> binding(kAxOidMaxSize + 16 + dns_name.size() + text.size());
  // name_oid and binding are rewritten for each variable, so one must be added to the trap before
  // the next is built.
  AxMakeOid(name_oid.data(), 0, 0, sys_name_arcs);
  trap->AddVarBind(AxVarBindString(binding.data(), name_oid.data(), dns_name.c_str()));
  AxMakeOid(name_oid.data(), 0, 0, flags_arcs);
  trap->AddVarBind(AxVarBindInteger(binding.data(), name_oid.data(), 0));
  // Other trap numbers carry just the name and the zero integer; text is then left out, though it
  // still counts in the size of binding.
  if (trap_number == kHostTestTrap) {
    AxMakeOid(name_oid.data(), 0, 0, text_arcs);
    trap->AddVarBind(AxVarBindString(binding.data(), name_oid.data(), text.c_str()));
  }
  TrapSend(std::move(trap));
}

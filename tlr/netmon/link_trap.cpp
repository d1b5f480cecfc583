/*
 * Builds a link trap from AgentX-encoded pieces in stack buffers and hands it to the trap sender.
 * The trap OID creates the trap, the three ifTable columns follow as bindings, and the enterprise
 * comes last.
 */
#include "tlr/netmon/link_trap.h"

#include <array>

#include "agentx/agentx.h"
#include "tlr/trap/trap_thread.h"

TrapPtr BuildLinkTrap(bool up, DWORD if_index, DWORD admin_status, DWORD oper_status) {
  const DWORD trap_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, up ? 4u : 3u};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_oid> trap_oid_bytes{};
  AxMakeOid(trap_oid_bytes.data(), 0, 0, trap_oid);
  TrapPtr trap = TrapCreate(trap_oid_bytes.data());
  if (!trap) return nullptr;
  // ifTable columns 1 (ifIndex), 7 (ifAdminStatus) and 8 (ifOperStatus) of row N, as 1.3.6.1.2 + …
  const struct {
    DWORD column;
    DWORD value;
  } columns[] = {{1, if_index}, {7, admin_status}, {8, oper_status}};
  for (const auto& c : columns) {
    // The header prefix 2 stands for 1.3.6.1.2, and the final 0 is a placeholder that
    // AxOidSetIndex replaces: column 8 of interface 12 becomes 1.3.6.1.2.1.2.2.1.8.12.
    const DWORD name[] = {1, 2, 2, 1, c.column, 0};
    std::array<BYTE, kAxOidHeaderSize + sizeof name> name_bytes{};
    AxMakeOid(name_bytes.data(), 2, 0, name);
    AxOidSetIndex(name_bytes.data(), if_index);
    // The extra 4 bytes hold the integer.
    std::array<BYTE, kAxVarBindHeaderSize + sizeof name_bytes + 4> binding{};
    AxVarBindInteger(binding.data(), name_bytes.data(), c.value);
    trap->AddVarBind(binding.data());
  }
  trap->AddEnterprise();
  return trap;
}

void SendLinkTrap(bool up, DWORD if_index, DWORD admin_status, DWORD oper_status) {
  if (TrapPtr trap = BuildLinkTrap(up, if_index, admin_status, oper_status)) TrapSend(std::move(trap));
}

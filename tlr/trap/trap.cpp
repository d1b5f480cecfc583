/*
 * Builds a trap as AgentX bindings packed back to back in a fixed buffer. TrapCreate allocates it
 * and puts snmpTrapOID.0 first, and later calls append behind. OID values pass through
 * AddOidBinding, which assembles the binding on the stack before TRAP::AddVarBind copies it in. A
 * binding that doesn't fit is refused whole, and the trap stays as it was.
 */
#include "tlr/trap/trap.h"

#include <array>
#include <cstring>
#include <new>
#include <span>

#include "agentx/agentx.h"
#include "tlr/service/parameters.h"
#include "tornel_config.h"

namespace {

// snmpTrapOID.0 and snmpTrapEnterprise.0 in prefix form: 1.3.6.1.6 + 3.1.1.4.{1,3}.0.
constexpr DWORD kSnmpTrapOidArcs[] = {3, 1, 1, 4, 1, 0};
constexpr DWORD kSnmpTrapEnterpriseArcs[] = {3, 1, 1, 4, 3, 0};
constexpr BYTE kSnmpV2Prefix = 6;

// The largest OID an OID-valued binding can carry: a count byte allows 255 sub-identifiers.
constexpr std::size_t kLargestOid = kAxOidHeaderSize + 4 * 255;
// 4 * 6 is room for the six name arcs that follow the prefix.
constexpr std::size_t kLargestOidBinding = kAxVarBindHeaderSize + kAxOidHeaderSize + 4 * 6 + kLargestOid;

// Appends an OBJECT IDENTIFIER binding named by the snmpV2 arcs with `value` as its data.
bool AddOidBinding(TRAP& trap, std::span<const DWORD> name_arcs, const BYTE* value) {
  std::array<BYTE, kLargestOidBinding> binding{};
  std::array<BYTE, kAxOidHeaderSize + 4 * 6> name{};
  AxMakeOid(name.data(), kSnmpV2Prefix, 0, name_arcs);
  AxVarBindInit(binding.data(), kAxObjectIdentifier, name.data());
  AxCopyOid(AxVarBindValue(binding.data()), value);
  return trap.AddVarBind(binding.data());
}

}  // namespace

bool TRAP::AddVarBind(const BYTE* binding) {
  if (binding == nullptr) return false;
  const std::size_t size = AxVarBindSize(binding);
  // Compares with the room left instead of adding to `used`, so a huge size can't wrap around and
  // pass.
  if (size > kTrapBindingRoom - used) return false;
  std::memcpy(bindings + used, binding, size);
  used += static_cast<DWORD>(size);
  ++count;
  return true;
}

bool TRAP::AddTrapOid(const BYTE* oid) {
  return AddOidBinding(*this, kSnmpTrapOidArcs, oid);
}

bool TRAP::AddEnterprise(const BYTE* oid) {
  if (oid != nullptr) return AddOidBinding(*this, kSnmpTrapEnterpriseArcs, oid);
  // Without an identifier from the caller, the enterprise defaults to tornel.9.4.10.
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 9, 4, 10};
  std::array<BYTE, kAxOidHeaderSize + sizeof(arcs)> tornel_oid{};
  AxMakeOid(tornel_oid.data(), 0, 0, arcs);
  return AddOidBinding(*this, kSnmpTrapEnterpriseArcs, tornel_oid.data());
}

TrapPtr TrapCreate(const BYTE* trap_oid) {
  if (g_Parameters.EnableTraps == 0) return nullptr;
  TrapPtr trap;
  try {
    trap = std::make_unique<TRAP>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A trap that can't hold its own identifier is freed here, not returned half made.
  if (trap_oid != nullptr && !trap->AddTrapOid(trap_oid)) return nullptr;
  return trap;
}

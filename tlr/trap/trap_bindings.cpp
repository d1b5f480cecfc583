/*
 * Appends single bindings to a trap by full numeric name. TrapAddString and TrapAddInteger give
 * AddBinding a callback that writes the value into a stack buffer, which is then copied into the
 * trap. A null trap is ignored, so the result of TrapCreateNumbered can be filled without a check.
 */
#include "tlr/trap/trap_bindings.h"

#include <array>

#include "agentx/agentx.h"
#include "platform/base/system.h"
#include "tornel_config.h"

namespace {

template <class Fill>
void AddBinding(TRAP* trap, const std::vector<DWORD>& name, Fill fill) {
  std::array<BYTE, kAxOidMaxSize> oid{};
  if (trap == nullptr || !AxPutOidFromFull(oid.data(), name, 0)) return;
  std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 8 + 1024> binding{};
  fill(binding.data(), oid.data());
  trap->AddVarBind(binding.data());
}

}  // namespace

void TrapAddString(TRAP* trap, const std::vector<DWORD>& name, const std::string& value) {
  // The binding holds at most 1024 bytes of text.
  const std::string cut = value.substr(0, 1000);
  // Capturing `cut` by reference is fine because AddBinding runs the callback before it returns.
  AddBinding(trap, name, [&](BYTE* binding, const BYTE* oid) { AxVarBindString(binding, oid, cut.c_str()); });
}

void TrapAddInteger(TRAP* trap, const std::vector<DWORD>& name, DWORD value) {
  AddBinding(trap, name, [&](BYTE* binding, const BYTE* oid) { AxVarBindInteger(binding, oid, value); });
}

TrapPtr TrapCreateNumbered(DWORD number) {
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof arcs> oid{};
  AxMakeOid(oid.data(), 0, 0, arcs);
  // Replaces the final 0, a placeholder: number 5 gives tornel.0.5.
  AxOidSetIndex(oid.data(), number);
  return TrapCreate(oid.data());
}

std::string TrapHostName() {
  char name[260] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) return "Unknown";
  return name;
}

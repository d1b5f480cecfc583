/*
 * Builds the start trap from two fixed identifiers and gives it up to TrapSend, which takes
 * ownership.
 */
#include "tlr/trap/cold_start_trap.h"

#include <array>

#include "agentx/agentx.h"
#include "tlr/trap/trap.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

void SendColdStartTrap() {
  constexpr DWORD kColdStart[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
  constexpr DWORD kProgram[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 42};
  std::array<BYTE, kAxOidHeaderSize + sizeof(kColdStart)> cold_start{};
  std::array<BYTE, kAxOidHeaderSize + sizeof(kProgram)> program{};
  AxMakeOid(cold_start.data(), 0, 0, kColdStart);
  AxMakeOid(program.data(), 0, 0, kProgram);
  TrapPtr trap = TrapCreate(cold_start.data());
  // Null when traps are disabled or memory is short; the service then simply starts without this
  // trap.
  if (!trap) return;
  trap->AddEnterprise(program.data());
  TrapSend(std::move(trap));
}

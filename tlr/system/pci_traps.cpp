/*
 * Compares the PCI device lists of two cycles and sends at most one trap, naming a single device,
 * when their lengths differ. CheckPciDeviceChanges drives the work: the comparison picks the
 * device and the trap number, then the trap is built with the host's name and sent, and the
 * current list becomes the previous one.
 */
#include "tlr/system/pci_traps.h"

#include <array>
#include <cstring>

#include "agentx/agentx.h"
#include "platform/base/system.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

// Location alone identifies a device, so another card at the same bus, device and function counts
// as the same one.
bool SameFunction(const PciDeviceEntry& a, const PciDeviceEntry& b) {
  return a.bus == b.bus && a.device == b.device && a.function == b.function;
}

// Appends one binding named by the full-form OID `name`; `fill` writes the value.
template <class Fill>
void AddBinding(TRAP* trap, std::initializer_list<DWORD> name, Fill fill) {
  std::array<BYTE, kAxOidMaxSize> oid{};
  const std::vector<DWORD> arcs(name);
  // A name that cannot be encoded drops just this binding; the trap keeps its others.
  if (!AxPutOidFromFull(oid.data(), arcs, 0)) return;
  std::array<BYTE, 1024> binding{};
  fill(binding.data(), oid.data());
  trap->AddVarBind(binding.data());
}

}  // namespace

std::optional<std::pair<DWORD, PciDeviceEntry>> DetectPciDeviceChange(
    const std::vector<PciDeviceEntry>& current, const std::vector<PciDeviceEntry>& previous) {
  // Equal lengths report nothing, even if one device replaced another. An empty previous list, as
  // on the first cycle, gives no baseline.
  if (current.size() == previous.size() || current.empty() || previous.empty()) return std::nullopt;
  const bool grew = current.size() > previous.size();
  const std::vector<PciDeviceEntry>& longer = grew ? current : previous;
  const std::vector<PciDeviceEntry>& shorter = grew ? previous : current;
  // The last entry stands when each one finds a match, which repeated locations allow: {0.0.0}
  // growing to {0.0.0, 0.0.0} reports the second.
  const PciDeviceEntry* reported = &longer.back();
  for (const PciDeviceEntry& entry : longer) {
    bool matched = false;
    for (const PciDeviceEntry& other : shorter)
      matched = matched || SameFunction(entry, other);
    if (!matched) {
      reported = &entry;
      break;
    }
  }
  return std::make_pair(grew ? kPciDeviceAddedTrap : kPciDeviceRemovedTrap, *reported);
}

TrapPtr BuildPciDeviceTrap(DWORD trap_number, const PciDeviceEntry& entry, const char* system_name) {
  const DWORD trap_oid[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_oid> trap_oid_bytes{};
  AxMakeOid(trap_oid_bytes.data(), 0, 0, trap_oid);
  AxOidSetIndex(trap_oid_bytes.data(), trap_number);
  TrapPtr trap = TrapCreate(trap_oid_bytes.data());
  if (!trap) return nullptr;
  AddBinding(trap.get(), {1, 3, 6, 1, 2, 1, 1, 5, 0},
             [&](BYTE* binding, const BYTE* name) { AxVarBindString(binding, name, system_name); });
  AddBinding(trap.get(), {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0},
             [&](BYTE* binding, const BYTE* name) { AxVarBindInteger(binding, name, 8); });
  const DWORD values[] = {entry.bus, entry.device, entry.function};
  for (DWORD column = 1; column <= 3; ++column) {
    // tornel.1.2.13.2.1.C.B.D.F: the template's last three sub-identifiers take the index.
    std::array<BYTE, kAxOidMaxSize> name{};
    const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, 2, 13, 2, 1, column, 0, 0, 0};
    AxPutOidFromFull(name.data(), arcs, 0);
    AxOidSetIndex3(name.data(), entry.bus, entry.device, entry.function);
    std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 4> binding{};
    AxVarBindInteger(binding.data(), name.data(), values[column - 1]);
    trap->AddVarBind(binding.data());
  }
  return trap;
}

void SendPciDeviceTrap(DWORD trap_number, const PciDeviceEntry& entry) {
  char name[260] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) std::strcpy(name, "Unknown");
  if (TrapPtr trap = BuildPciDeviceTrap(trap_number, entry, name)) TrapSend(std::move(trap));
}

// An empty current list returns early and keeps the previous one, so a failed listing is not taken
// for removals. The previous list moves on even when no trap could be built, so a change is not
// reported again.
void CheckPciDeviceChanges(std::vector<PciDeviceEntry>* current, std::vector<PciDeviceEntry>* previous) {
  if (current->empty()) return;
  if (auto change = DetectPciDeviceChange(*current, *previous))
    SendPciDeviceTrap(change->first, change->second);
  *previous = *current;
  current->clear();
}

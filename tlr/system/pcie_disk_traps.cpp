/*
 * Compares the disks of two cycles by serial number and raises traps for their temperature, status
 * and state. CheckPcieDiskChanges enumerates the disks and hands them to CheckPcieDiskList, which
 * compares them with the previous list, builds and sends the traps, and only then makes the new
 * list the baseline. The baseline belongs to the caller, who has to pass the same vector from
 * cycle to cycle, because nothing is remembered here.
 */
#include "tlr/system/pcie_disk_traps.h"

#include <array>
#include <cstring>
#include <functional>

#include "agentx/agentx.h"
#include "platform/base/system.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Appends a binding named tornel.1.2.23.1.1.<column>.<bus>.<device>.<function>.
template <class Fill>
void AddColumn(TRAP* trap, DWORD column, const PcieDiskInfo& disk, Fill fill) {
  std::array<BYTE, kAxOidMaxSize> name{};
  // The last three zeros hold the place of the index that AxOidSetIndex3 writes over them: column
  // 9 of a disk at 101.0.0 is named tornel.1.2.23.1.1.9.101.0.0.
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, 2, 23, 1, 1, column, 0, 0, 0};
  AxPutOidFromFull(name.data(), arcs, 0);
  AxOidSetIndex3(name.data(), static_cast<DWORD>(disk.bus), static_cast<DWORD>(disk.device),
                 static_cast<DWORD>(disk.function));
  std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 8 + 1024> binding{};
  fill(binding.data(), name.data());
  trap->AddVarBind(binding.data());
}

void AddInteger(TRAP* trap, DWORD column, const PcieDiskInfo& disk, INT value) {
  AddColumn(trap, column, disk, [&](BYTE* binding, const BYTE* name) {
    AxVarBindInteger(binding, name, static_cast<DWORD>(value));
  });
}

void AddText(TRAP* trap, DWORD column, const PcieDiskInfo& disk, const std::string& text) {
  // Texts are bounded as the record bounds them.
  const std::string cut = text.substr(0, 255);
  AddColumn(trap, column, disk,
            [&](BYTE* binding, const BYTE* name) { AxVarBindString(binding, name, cut.c_str()); });
}

void AddFull(TRAP* trap, std::initializer_list<DWORD> arcs_list,
             const std::function<void(BYTE*, const BYTE*)>& fill) {
  std::array<BYTE, kAxOidMaxSize> name{};
  const std::vector<DWORD> arcs(arcs_list);
  // A name that can't be encoded costs the trap this one binding; the trap itself still goes on.
  if (!AxPutOidFromFull(name.data(), arcs, 0)) return;
  std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 8 + 1024> binding{};
  fill(binding.data(), name.data());
  trap->AddVarBind(binding.data());
}

}  // namespace

// A disk joined to no controller has an empty status, which matches no text here and gives 1.
INT PcieStatusTextCondition(const std::string& status) {
  const std::string s = Lower(status);
  if (s == "ok") return 2;
  if (s == "degraded" || s == "pred fail") return 3;
  if (s == "error" || s == "stressed" || s == "nonrecover" || s == "no contact" || s == "lost comm") return 4;
  return 1;
}

INT PcieStateCodeCondition(BYTE state) {
  switch (state) {
    case 2:
      return 2;
    case 3:
    case 4:
    case 5:
      return 3;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Pairs each current disk with the previous ones of the same serial number, so a disk that was
// added or removed raises nothing. The hot trap repeats in each cycle that finds the disk at or
// above the limit, while the cooled trap marks only the crossing: with a limit of 70, going from
// 72 to 65 raises 1016, and a further fall to 60 raises nothing.
std::vector<PcieDiskTrap> ComparePcieDisks(const std::vector<PcieDiskInfo>& previous,
                                           const std::vector<PcieDiskInfo>& current) {
  std::vector<PcieDiskTrap> traps;
  for (const PcieDiskInfo& now : current) {
    for (const PcieDiskInfo& before : previous) {
      // An empty serial number identifies no disk.
      if (now.serial_number.empty() || now.serial_number != before.serial_number) continue;
      // A disk without a reference temperature (behind the NVMe miniport) has no temperature traps; its
      // status and state are still compared, and so are the disks after it.
      if (now.reference_temperature != -1) {
        // The limit is the reference temperature kept from the previous cycle, for both readings.
        if (now.temperature >= before.reference_temperature) traps.push_back({kPcieDiskHotTrap, now});
        if (now.temperature < before.reference_temperature &&
            before.temperature >= before.reference_temperature)
          traps.push_back({kPcieDiskCooledTrap, now});
      }
      if (now.controller_status != before.controller_status) traps.push_back({kPcieDiskStatusTrap, now});
      if (now.state_code != before.state_code) traps.push_back({kPcieDiskStateTrap, now});
    }
  }
  return traps;
}

TrapPtr BuildPcieDiskTrap(DWORD trap_number, const PcieDiskInfo& disk, const char* system_name) {
  const DWORD trap_oid[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_oid> trap_oid_bytes{};
  AxMakeOid(trap_oid_bytes.data(), 0, 0, trap_oid);
  AxOidSetIndex(trap_oid_bytes.data(), trap_number);
  TrapPtr trap = TrapCreate(trap_oid_bytes.data());
  if (!trap) return nullptr;
  AddFull(trap.get(), {1, 3, 6, 1, 2, 1, 1, 5, 0},
          [&](BYTE* binding, const BYTE* name) { AxVarBindString(binding, name, system_name); });
  // The value is four times a condition: 1 gives 4, 2 gives 8, 3 gives 12 and 4 gives 16. Hot and
  // cooled therefore carry the values of conditions 4 and 2.
  INT flags = 0;
  switch (trap_number) {
    case kPcieDiskHotTrap:
      flags = 16;
      break;
    case kPcieDiskCooledTrap:
      flags = 8;
      break;
    case kPcieDiskStatusTrap:
      flags = 4 * PcieStatusTextCondition(disk.controller_status);
      break;
    default:
      flags = 4 * PcieStateCodeCondition(disk.state_code);
      break;
  }
  AddFull(
      trap.get(), {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0},
      [&](BYTE* binding, const BYTE* name) { AxVarBindInteger(binding, name, static_cast<DWORD>(flags)); });
  AddInteger(trap.get(), 1, disk, disk.bus);
  AddInteger(trap.get(), 2, disk, disk.device);
  AddInteger(trap.get(), 3, disk, disk.function);
  if (trap_number == kPcieDiskHotTrap || trap_number == kPcieDiskCooledTrap) {
    AddInteger(trap.get(), 9, disk, disk.temperature);
    AddInteger(trap.get(), 10, disk, disk.reference_temperature);
  } else if (trap_number == kPcieDiskStatusTrap) {
    AddText(trap.get(), 8, disk, disk.controller_status);  // the status text, not the table's condition
  } else {
    AddInteger(trap.get(), 13, disk, disk.state_code);
  }
  AddText(trap.get(), 11, disk, disk.slot_text);
  return trap;
}

void SendPcieDiskTrap(DWORD trap_number, const PcieDiskInfo& disk) {
  char name[260] = {};
  DWORD size = sizeof name;
  // The call fails when the name does not fit the buffer, and the trap then goes out under the
  // fallback name.
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) std::strcpy(name, "Unknown");
  if (TrapPtr trap = BuildPcieDiskTrap(trap_number, disk, name)) TrapSend(std::move(trap));
}

void CheckPcieDiskList(std::vector<PcieDiskInfo> current, std::vector<PcieDiskInfo>* previous) {
  // Returning before `previous` is touched keeps the baseline over a cycle that found no disk, so
  // the next list with disks is compared with the last one that had some.
  if (current.empty()) return;
  for (const PcieDiskTrap& trap : ComparePcieDisks(*previous, current))
    SendPcieDiskTrap(trap.number, trap.disk);
  for (PcieDiskInfo& disk : current)
    disk.device_path.clear();  // the kept copy carries every field but the device path
  *previous = std::move(current);
}

void CheckPcieDiskChanges(std::vector<PcieDiskInfo>* previous) {
  std::vector<PcieDiskInfo> current;
  // The outcome can be dropped: a failed connection leaves the list empty, and the check stops
  // there.
  EnumeratePcieDisks(&current);
  CheckPcieDiskList(std::move(current), previous);
}

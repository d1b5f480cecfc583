/*
 * Holds the ordered table of mirror operations and runs it for a refresh. The entries are function
 * pointers without arguments, so the requester and the poll interval reach them through two file
 * globals that SetMirrorContext fills. Templates turn a header index or a mirror function into
 * such an entry. The caller sets the context, calls RunRefresh and then clears the context; the
 * run goes through the table in order and ends early only on a transport failure.
 */
#include "ksb/service/mib_store_steps.h"

#include "agentx/payloads.h"
#include "ksb/mirror/box_and_host_mirrors.h"
#include "ksb/mirror/drive_array_mirrors.h"
#include "ksb/mirror/health_scalar_mirrors.h"
#include "ksb/mirror/health_table_mirrors.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/remote_board_mirrors.h"
#include "ksb/mirror/std_equipment_mirrors.h"
#include "ksb/mirror/system_mirrors.h"

namespace {

// Borrowed, not owned, and read without a lock: the requester must outlive the run, and the
// context must be set on the thread that runs the refresh.
AgentxRequester* g_requester = nullptr;
DWORD g_poll_interval = 0;

// Makes one argument-free function for each index into kGroupHeaders. The named wrappers below tie
// a name to a position (MirrorHealthGroup writes entry 4), so reordering that array without
// changing them writes a different header under the same name.
template <std::size_t kIndex>
DWORD HeaderOperation() {
  if (g_requester == nullptr) return kAxNotOpen;
  return WriteGroupHeader(*g_requester, kGroupHeaders[kIndex], g_poll_interval);
}

// A group mirror asking the refresh's bridge.
template <DWORD (*kMirror)(AgentxRequester&)>
DWORD GroupMirror() {
  if (g_requester == nullptr) return kAxNotOpen;
  return kMirror(*g_requester);
}

// Named as the refresh lists them.
DWORD MirrorStdEquipGroup() {
  return HeaderOperation<0>();
}
DWORD MirrorSystemGroup() {
  return HeaderOperation<1>();
}
DWORD MirrorDriveArrayGroup() {
  return HeaderOperation<2>();
}
DWORD MirrorScsiGroup() {
  return HeaderOperation<3>();
}
DWORD MirrorHealthGroup() {
  return HeaderOperation<4>();
}
DWORD MirrorStorageSystemGroup() {
  return HeaderOperation<5>();
}
DWORD MirrorRemoteSeerwellGroup() {
  return HeaderOperation<6>();
}
DWORD MirrorHostGroup() {
  return HeaderOperation<7>();
}
DWORD MirrorIdeGroup() {
  return HeaderOperation<8>();
}
DWORD MirrorFcaGroup() {
  return HeaderOperation<9>();
}
DWORD MirrorNicGroup() {
  return HeaderOperation<10>();
}
DWORD MirrorOsPerfGroup() {
  return HeaderOperation<11>();
}
DWORD MirrorIscsiGroup() {
  return HeaderOperation<12>();
}

constexpr MirrorOperation kRefreshOperations[] = {
    MirrorStdEquipGroup,
    MirrorSystemGroup,
    MirrorDriveArrayGroup,
    MirrorScsiGroup,
    MirrorHealthGroup,
    MirrorStorageSystemGroup,
    MirrorRemoteSeerwellGroup,
    MirrorHostGroup,
    MirrorIdeGroup,
    MirrorFcaGroup,
    MirrorNicGroup,
    MirrorOsPerfGroup,
    MirrorIscsiGroup,
    // Standard equipment.
    GroupMirror<MirrorCpuStatus>,
    GroupMirror<MirrorCpuTable>,
    GroupMirror<MirrorCacheTable>,
    GroupMirror<MirrorMemory>,
    GroupMirror<MirrorSysRom>,
    // System information.
    GroupMirror<MirrorSecurityAndBoard>,
    GroupMirror<MirrorVirSystemTable>,
    GroupMirror<MirrorRackEnclosure>,
    // Drive arrays.
    GroupMirror<MirrorDaControllerTable>,
    GroupMirror<MirrorDaAcceleratorTable>,
    GroupMirror<MirrorDaLogicalDriveTable>,
    GroupMirror<MirrorDaSpareDriveTable>,
    GroupMirror<MirrorDaPhysicalDriveTable>,
    // Health: the three writers of "LastCriticalErr" run memory, NVDIMM, failures.
    GroupMirror<MirrorCpr>,
    GroupMirror<MirrorThermalStatus>,
    GroupMirror<MirrorSysUtil>,
    GroupMirror<MirrorFtps>,
    GroupMirror<MirrorPowerSupplyTable>,
    GroupMirror<MirrorRedundantFanTable>,
    GroupMirror<MirrorTemperatureTable>,
    GroupMirror<MirrorEventLogTable>,
    GroupMirror<MirrorMemoryCriticalErr>,
    GroupMirror<MirrorMemBoardTable>,
    GroupMirror<MirrorMemModuleTable>,
    GroupMirror<MirrorPowerMeter>,
    GroupMirror<MirrorSysBatteryTable>,
    GroupMirror<MirrorPowerFailureTable>,
    GroupMirror<MirrorInterlockFailureTable>,
    GroupMirror<MirrorNvdimmCriticalErr>,
    GroupMirror<MirrorNvdimmTable>,
    GroupMirror<MirrorHealthFailures>,
    // Storage boxes.
    GroupMirror<MirrorStorageBoxTable>,
    // The remote-management board.
    GroupMirror<MirrorRsController>,
    GroupMirror<MirrorRsEventLogTable>,
    GroupMirror<MirrorRsNicConfigTable>,
    GroupMirror<MirrorRsNicStatsTable>,
    GroupMirror<MirrorRsIpv6Gateway>,
    GroupMirror<MirrorRsIpv6AddressTable>,
    GroupMirror<MirrorRsIpv6DhcpTable>,
    GroupMirror<MirrorRsIpv6SlaacTable>,
    GroupMirror<MirrorRsIpv6RouteTable>,
    // The host, last.
    GroupMirror<MirrorOsInformation>,
    GroupMirror<MirrorFirmwareVersionTable>,
};
// 13 headers and 43 mirrors make 56. Adding or removing an entry means changing this number too,
// so a line lost by accident does not compile.
static_assert(std::size(kRefreshOperations) == 56);

}  // namespace

// The result points into the constant table, so it stays valid for the life of the process and the
// caller frees nothing.
MirrorTable RefreshMirrors() {
  return {kRefreshOperations, std::size(kRefreshOperations)};
}

void SetMirrorContext(AgentxRequester* requester, DWORD poll_interval) {
  g_requester = requester;
  g_poll_interval = poll_interval;
}

// Any status that is not a transport failure is passed over, so one group that fails for another
// reason does not hold back the groups after it. No position is kept: if entry 20 fails by the
// transport, entries 0 to 19 have run, 21 to 55 are skipped, and the next refresh starts at entry
// 0 again.
bool RunRefresh() {
  const MirrorTable mirrors = RefreshMirrors();
  for (std::size_t i = 0; i < mirrors.count; ++i) {
    // A processor that stopped answering ends the refresh: the next pass reconnects and refreshes.
    if (IsTransportFailure(mirrors.operations[i]())) return false;
  }
  return true;
}

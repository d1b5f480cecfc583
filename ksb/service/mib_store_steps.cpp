#include "ksb/service/mib_store_steps.h"

#include "agentx/payloads.h"
#include "ksb/mirror/mirror_engine.h"

namespace {

AgentxRequester* g_requester = nullptr;
DWORD g_poll_interval = 0;

template <std::size_t kIndex>
DWORD HeaderOperation() {
  if (g_requester == nullptr) return kAxNotOpen;
  return WriteGroupHeader(*g_requester, kGroupHeaders[kIndex], g_poll_interval);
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
};

}  // namespace

MirrorTable RefreshMirrors() {
  return {kRefreshOperations, std::size(kRefreshOperations)};
}

void SetMirrorContext(AgentxRequester* requester, DWORD poll_interval) {
  g_requester = requester;
  g_poll_interval = poll_interval;
}

bool RunRefresh() {
  const MirrorTable mirrors = RefreshMirrors();
  for (std::size_t i = 0; i < mirrors.count; ++i) {
    // A processor that stopped answering ends the refresh: the next pass reconnects and refreshes.
    if (IsTransportFailure(mirrors.operations[i]())) return false;
  }
  return true;
}

#include "fenwick/logical_adapter.h"

#include <new>

#include "fenwick/miniport_list.h"
#include "fenwick/report.h"
#include "platform/base/text.h"

std::uint32_t CLogicalAdapter::Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                                    const MIB_IPADDRTABLE* addresses) {
  row_ = row;
  conditions_ = conditions;
  SetInterfaceType(row.dwType);
  set_address_length(row.dwPhysAddrLen);
  interface_indexes.assign(1, row.dwIndex);
  if (row.dwType != IF_TYPE_SOFTWARE_LOOPBACK && row.dwPhysAddrLen != 0) {
    const CMiniport* miniport = miniports != nullptr ? miniports->AllocateMiniport(row, addresses) : nullptr;
    if (miniport == nullptr) {
      SetInterfaceType(IF_TYPE_OTHER);
      ReportText(u"CLogicalAdapter::Init: search for miniport based on mac address failed!");
      return 2;
    }
    vlan_id_ = miniport->vlan_id();
    if (vlan_id_ != 0 && miniport->connection_name() != nullptr)
      vlan_connection_name_ = winhost::WideToAnsi(std::u16string_view(miniport->connection_name()));
    team_id_ = miniport->team_id();
    miniport_flags_ = static_cast<std::uint32_t>(miniport->flags());
    member_count_ = team_id_ == -1 ? 1 : miniport->member_count();
    team_type_ = team_id_ == -1 ? 2 : 4;
  }
  return 0;
}

std::unique_ptr<PHYSADAPTERNODE> CLogicalAdapter::AllocatePhysAdapterNode() {
  std::unique_ptr<CPhysicalAdapter> adapter(new (std::nothrow) CPhysicalAdapter());
  if (!adapter) {
    ReportAllocationFailure(
        u"CLogicalAdapter::AllocatePhysAdapterNode: failure to allocate CPhysicalAdapter");
    return nullptr;
  }
  return MakeNode(std::move(adapter),
                  u"CLogicalAdapter::AllocatePhysAdapterNode: failure to allocate PHYSADAPTERNODE");
}

std::uint32_t CLogicalAdapter::BuildPhysicalAdapters(CMiniportList* miniports) {
  const CMiniport* own = Miniport();
  if (own == nullptr) return 0;
  if (team_id_ == -1) {
    std::unique_ptr<PHYSADAPTERNODE> node = AllocatePhysAdapterNode();
    if (!node) return kReportNoMemory;
    if (const DWORD result = node->data->Init(*own, this, interface_type(), conditions_); result != 0)
      return result;
    physical_.Append(std::move(node));
    return 0;
  }
  if (miniports == nullptr) return 0;
  std::int32_t taken = 0;
  for (const MINIPORTNODE* m = miniports->head(); m != nullptr && taken < member_count_; m = m->next.get()) {
    const CMiniport& member = *m->data;
    if ((member.flags() & kMiniportTeamMember) == 0 || member.team_id() != team_id_) continue;
    std::unique_ptr<PHYSADAPTERNODE> node = AllocatePhysAdapterNode();
    if (!node) return kReportNoMemory;
    if (const DWORD result = node->data->Init(member, this, interface_type(), conditions_); result != 0)
      return result;
    physical_.Append(std::move(node));
    ++taken;
  }
  return 0;
}

void CLogicalAdapter::Update(bool sharing) {
  for (const PHYSADAPTERNODE* node = PhysicalAdapters().head(); node != nullptr; node = node->next.get()) {
    std::uint32_t speed = 0;
    node->data->Refresh(&speed);
  }
}

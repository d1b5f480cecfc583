// Fuzzes the network adapter collector's readers of team records, device paths and PnP texts:
//   - an intermediate driver's member record and a native team's LBFOTEAMINFO of arbitrary bytes linked
//     into a miniport list that already holds two of the members the record may name;
//   - an arbitrary UTF-16 path through the network-class filter, CNetClassIf's names and sizes, and
//     CMiniport::Init's team GUID (the device names nothing, so the initialisation stops at the medium);
//   - the same text through ParseFirstNumber, and arbitrary bytes through the vendor-description test.
//
// Input: byte 0 picks the reader; the rest is the record (cut or zero-padded to its size) or the text.
// Records and texts lie in buffers of exactly their size, so an over-read is an ASan report. Beyond "no
// crash": team ids are -1 or the one team number of this list, a linked member knows its team's device name,
// a device name handed out is terminated within its buffer, ParseFirstNumber's position lies behind
// the digits it read.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fenwick/miniport.h"
#include "fenwick/miniport_list.h"
#include "fenwick/net_class_if.h"
#include "fenwick/net_wmi.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

[[maybe_unused]] const bool kHostReady = [] {
  // One simulated host for the whole run, with the sample machine's devices.
  const std::string root =
      std::filesystem::temp_directory_path() / ("fenwick_team_fuzz_" + std::to_string(getpid()));
  setenv("WINHOST_ROOT", root.c_str(), 1);
  return true;
}();

// A miniport list holding two members whose device names a record may give ("\\.\{...}01", "...02").
std::unique_ptr<CMiniportList> ListWithMembers() {
  auto list = std::make_unique<CMiniportList>();
  for (const char16_t* name :
       {u"\\\\.\\{00000000-0000-0000-0000-000000000001}", u"\\\\.\\{00000000-0000-0000-0000-000000000002}"}) {
    std::unique_ptr<MINIPORTNODE> node = list->AllocateMiniportNode();
    // No such device: the initialisation fails at the medium, leaving the names set.
    node->data->Init(nullptr, 0, name, 2 * (std::char_traits<char16_t>::length(name) + 1), nullptr);
    list->Append(std::move(node));
  }
  return list;
}

void CheckTeam(const CMiniport& team, const CMiniportList& list) {
  for (const MINIPORTNODE* node = list.head(); node != nullptr; node = node->next.get()) {
    const CMiniport& m = *node->data;
    Check(m.team_id() >= -1 && m.team_id() <= 0);
    if ((m.flags() & kMiniportTeamMember) != 0) {
      Check(m.team_device_name() != nullptr);
      Check(m.member_index() >= 0 && m.member_index() < 32);
    }
  }
  Check(team.primary_index() >= -1 && team.primary_index() < 32);
}

void TeamRecord(const std::uint8_t* data, std::size_t size, std::size_t record_size, bool lbfo) {
  std::vector<BYTE> record(record_size, 0);
  std::memcpy(record.data(), data, std::min(size, record_size));
  ResetTeamNumber();
  auto list = ListWithMembers();
  CMiniport team;
  const std::u16string name = u"\\\\.\\{00000000-0000-0000-0000-0000000000ff}";
  team.Init(nullptr, 0, name.c_str(), 2 * (name.size() + 1), nullptr);
  if (lbfo)
    team.LinkLbfoTeamMembers(record.data(), list.get());
  else
    team.LinkNtidTeamMembers(record.data(), list.get());
  CheckTeam(team, *list);
}

void Path(const std::uint8_t* data, std::size_t size) {
  const std::size_t length = size / 2;
  std::vector<WCHAR> text(length + 1, 0);
  std::memcpy(text.data(), data, length * 2);
  MallocPtr<BYTE> interface_data;
  if (IsSupportedNetInterface(length, text.data(), &interface_data) == 0) {
    CNetClassIf net_if(std::move(interface_data));
    std::vector<WCHAR> name(net_if.device_name_size() / 2);
    Check(net_if.GetNdisDeviceName(name.data()) == 0);
    Check(std::find(name.begin(), name.end(), u'\0') != name.end());
    std::vector<WCHAR> path(net_if.path_size() / 2);
    Check(net_if.GetDevicePath(path.data()) == 0);
    Check(path.back() == 0);
  }
  // The team GUID of a path: 38 characters from its first "{" at most, within its 80 bytes.
  CMiniport miniport;
  const std::u16string device = u"\\\\.\\{fuzz}";
  miniport.Init(text.data(), 2 * (length + 1), device.c_str(), 2 * (device.size() + 1), nullptr);
  if (miniport.team_guid() != nullptr) Check(std::char_traits<char16_t>::length(miniport.team_guid()) <= 38);

  std::int32_t position = -7;
  const std::int32_t number = ParseFirstNumber(text.data(), &position);
  if (number < 0)
    Check(position == -7);
  else
    Check(position > 0 && static_cast<std::size_t>(position) <= length && text[position - 1] >= u'0' &&
          text[position - 1] <= u'9');

  VendorDescription description;
  description.length = static_cast<DWORD>(std::min(size, sizeof description.text));
  std::memcpy(description.text, data, description.length);
  description.Is("Microsoft");
  description.Is("Network Teaming Intermediate Driver (NTID)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      TeamRecord(data + 1, size - 1, 2264, false);
      break;
    case 1:
      TeamRecord(data + 1, size - 1, lbfo_team_info::kSize, true);
      break;
    default:
      Path(data + 1, size - 1);
      break;
  }
  return 0;
}

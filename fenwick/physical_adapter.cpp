/*
 * Keeps one port's fixed-layout record current and stores it as a registry value once per pass.
 * Init comes first, since it makes the miniport copy and takes the index that names the value.
 * ReadPnpData adds location, name and part number; Refresh then reads the class key, queries link,
 * interface counters and statistics, and calls Write. Two process-wide maps keyed by upper-case
 * instance GUID outlive the ports: the link conditions remembered between passes and the class
 * subkey names. g_pass_counter drives the passes: a port refreshes once per value, and value 1
 * fills the condition map.
 */
#include "fenwick/physical_adapter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "fenwick/helpers.h"
#include "fenwick/logical_adapter.h"
#include "fenwick/net_wmi.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "fenwick/trap.h"
#include "fenwick/win32_net_adapter_list.h"
#include "platform/base/text.h"
#include "platform/ndis/ntddndis.h"

namespace {

using P = PhysAdapter;

constexpr WCHAR kNetClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The cap on a class value's text: 520 bytes are 260 UTF-16 units. Longer data is cut, not
// refused.
constexpr DWORD kClassValueBytes = 520;

// The conditions of the ports between passes, by instance GUID (upper case): every port has an entry
// of its own, whether or not its PnP data named it.
std::map<std::u16string, std::uint32_t>& ConditionMemory() {
  // Allocated once and never freed, so no destructor runs at exit while a late caller might still
  // use the map.
  static auto* memory = new std::map<std::u16string, std::uint32_t>();
  return *memory;
}

// Null gives an empty string. Only a to z are changed, which is enough for the hex digits of a
// GUID and doesn't depend on the locale.
std::u16string Upper(const WCHAR* text) {
  std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Folds only A to Z; other bytes must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void PutAnsi(BYTE* field, std::size_t width, const std::u16string& text) {
  records::PutText(field, width, winhost::WideToAnsi(text));
}

// A registry text value of at most `bytes` bytes, as far as it goes (no terminator needed).
std::u16string TextOf(const std::vector<BYTE>& data, DWORD size) {
  std::u16string text;
  // Bounded by the smaller of the reported size and the bytes at hand, so the loop can't read past
  // the data.
  const std::size_t bytes = std::min<std::size_t>(size, data.size());
  // Two bytes make one little-endian character and a lone last byte is dropped: 36 00 34 00 gives
  // "64", 36 00 34 gives "6".
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// A number as the class keys hold it: decimal, or hexadecimal behind "0x"; false for anything else.
bool NumberOf(const std::u16string& text, std::uint64_t* value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ')
    ++i;
  int base = 10;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  std::uint64_t v = 0;
  const std::size_t start = i;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    // Digits end at the first other character and the rest is ignored: "4 x" gives 4.
    if (d < 0) break;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after every digit, so v is below 2^32 before the next multiplication and the 64-bit
    // value can't wrap. "99999999999" fails here.
    if (v > 0xFFFFFFFFull) return false;
  }
  // No digit at all, as in "", "fast" or a bare "0x".
  if (i == start) return false;
  *value = v;
  return true;
}

}  // namespace

std::u16string PhysAdapterValueName(std::uint32_t index) {
  // 11 letters, at most 8 hex digits and the terminator need 20 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "PhysAdapter%03X", index);
  return winhost::Utf8ToWide(name);
}

std::uint32_t SpeedDuplexCode(int kind, const std::u16string& text) {
  std::uint64_t v = 0;
  // Text without a number gives the same code 1 as an unknown number, so callers can't tell the
  // two apart.
  if (!NumberOf(text, &v)) return 1;
  switch (kind) {
    case 0:  // *SpeedDuplex
      // 0 to 7 become 2 to 9, so "6" gives 8.
      if (v <= 7) return static_cast<std::uint32_t>(v) + 2;
      return v == 0x81000302 ? 8 : 1;
    case 1: {  // SpeedDuplex
      // Indexed by the value: 0 to 4 give 2 to 6, 5 gives 1 like an unknown value, and 6 gives 8.
      constexpr std::uint32_t kMap[] = {2, 3, 4, 5, 6, 1, 8};
      return v <= 6 ? kMap[v] : 1;
    }
    default:  // RequestedMediaType, req_medium
      // Several numbers lead to one code, and the switch sees the parsed number, so "0x10102" and
      // "65794" both give 3. Gaps such as 7 fall to 1.
      switch (v) {
        case 0:
          return 2;
        case 3:
        case 0x1003:
        case 0x10102:
          return 3;
        case 4:
        case 0x102:
        case 0x1004:
          return 4;
        case 5:
        case 0x1005:
        case 0x1020C:
          return 5;
        case 6:
        case 0x202:
        case 0x1006:
          return 6;
        case 8:
        case 12:
        case 0x2008:
        case 0x1000302:
          return 8;
        default:
          return 1;
      }
  }
}

namespace {

// The class subkey of each instance GUID (upper case) seen by a scan, kept for one build of the
// interface list: a refresh opens its port's subkey directly instead of scanning them all.
std::map<std::u16string, std::u16string>& ClassKeyNames() {
  static auto* names = new std::map<std::u16string, std::u16string>();
  return *names;
}

// The subkey's instance GUID, or nothing.
std::optional<std::u16string> InstanceIdOf(CRegistryKey& adapter) {
  DWORD type = 0;
  DWORD size = 0;
  // Registry value names ignore case, so this also finds "NetCfgInstanceId".
  const auto id = adapter.ReadValue(u"NetCfgInstanceID", &type, &size, false);
  if (!id || type != REG_SZ) return std::nullopt;
  return TextOf(*id, std::min<DWORD>(size, kClassValueBytes));
}

// The code from the matching subkey's values.
std::uint32_t SpeedDuplexOf(CRegistryKey& adapter, std::uint8_t driver_family) {
  // The order is the precedence, and the position is the `kind` that SpeedDuplexCode switches on,
  // so the two must change together.
  constexpr const WCHAR* kNames[] = {u"*SpeedDuplex", u"SpeedDuplex", u"RequestedMediaType", u"req_medium"};
  for (int kind = 0; kind < 4; ++kind) {
    // Each read gets the whole buffer, whatever the one before returned.
    DWORD type = 0;
    DWORD size = 0;
    const auto value = adapter.ReadValue(kNames[kind], &type, &size, false);
    if (!value) continue;
    // The first name present decides alone: if its type isn't REG_SZ the result is 1 and no later
    // name is tried.
    if (type != REG_SZ) return 1;
    return SpeedDuplexCode(kind, TextOf(*value, std::min<DWORD>(size, kClassValueBytes)));
  }
  // None of the four values exists: a default by driver family, unlike the 1 for a setting that
  // can't be understood.
  return driver_family == 10 ? 9 : 2;
}

}  // namespace

void ForgetClassKeyNames() {
  ClassKeyNames().clear();
}

std::uint32_t GetConfiguredSpeedDuplex(const WCHAR* guid, std::uint8_t driver_family) {
  CRegistryKey classes;
  if (RootKey().OpenSubKey(classes, kNetClassKey, KEY_READ, false) != ERROR_SUCCESS) {
    KpzNicMgmtReportError(kReportOpenKeyFailed, kNetClassKey, classes.status());
    return 1;
  }
  auto& names = ClassKeyNames();
  const std::u16string wanted = Upper(guid);
  if (const auto known = names.find(wanted); known != names.end()) {
    CRegistryKey adapter;
    if (classes.OpenSubKey(adapter, known->second.c_str(), KEY_READ, false) == ERROR_SUCCESS) {
      const auto id = InstanceIdOf(adapter);
      // The remembered subkey may by now belong to another adapter, so its GUID is compared again
      // before its values are used.
      if (id && Upper(id->c_str()) == wanted) return SpeedDuplexOf(adapter, driver_family);
    }
    names.erase(known);  // the key changed: scan again
  }
  for (;;) {
    const LSTATUS status = classes.NextSubKey();
    if (status == ERROR_NO_MORE_ITEMS) return 1;
    // ERROR_MORE_DATA doesn't stop the scan; other errors are reported and give 1.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
      KpzNicMgmtReportError(kReportOpenKeyFailed, u"Enum Failed", status);
      return 1;
    }
    CRegistryKey adapter;
    // A subkey that won't open ends the search with 1, while one without a REG_SZ instance GUID is
    // only passed over.
    if (classes.OpenSubKey(adapter, classes.name(), KEY_READ, false) != ERROR_SUCCESS) return 1;
    const auto id = InstanceIdOf(adapter);
    if (!id) continue;
    const std::u16string upper = Upper(id->c_str());
    // Subkeys passed on the way are remembered too, which spares later ports the scan. emplace
    // leaves an existing entry alone, so of two subkeys with one GUID the first stays.
    names.emplace(upper, classes.name());
    if (upper == wanted) return SpeedDuplexOf(adapter, driver_family);
  }
}

int IsBridgeMember(const std::string& name) {
  HKEY key = nullptr;
  // If the key can't be opened the port is no member, and Refresh then treats it as plain when its
  // role is 255.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork\\Interface\\BridgingInfo", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return 0;
  int member = 0;
  // Looks at no more than 1000 values, which bounds the loop even if the end is never reported.
  for (DWORD i = 0; i < 1000 && member == 0; ++i) {
    // RegEnumValueW overwrites the sizes with the lengths it returned, so buffers and sizes are
    // set up afresh for each value.
    WCHAR value_name[128] = {};
    DWORD name_chars = std::size(value_name);
    BYTE data[256] = {};
    DWORD data_size = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, i, value_name, &name_chars, nullptr, &type, data, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A name or data too long for the buffers fails with ERROR_MORE_DATA; that value is skipped
    // and the next one tried.
    if (status != ERROR_SUCCESS) continue;
    // A match anywhere in the value name counts, so "MemberDeviceName2" qualifies.
    if (std::u16string_view(value_name, std::min<DWORD>(name_chars, std::size(value_name)))
            .find(u"MemberDeviceName") == std::u16string_view::npos)
      continue;
    const std::vector<BYTE> bytes(data, data + std::min<DWORD>(data_size, sizeof data));
    if (EqualNoCase(winhost::WideToAnsi(TextOf(bytes, data_size)), name)) member = 1;
  }
  RegCloseKey(key);
  return member;
}

ConditionChange ConditionChangeFlag(bool plain_port, std::uint32_t previous, std::uint32_t current,
                                    bool requeried, std::uint32_t requeried_condition, bool fresh,
                                    bool first_pass) {
  ConditionChange change;
  if (plain_port) {
    if (previous == current) return change;
    // The whole || expression is the condition of ?:, so a fresh port gives 0, and otherwise only
    // up to unknown does. Up (2) to down (4) on a port that isn't fresh gives 1.
    change.flag = (current == kConditionUnknown && previous == kConditionUp) || fresh ? 0 : 1;
    change.set = true;
    return change;
  }
  // `current` plays no part for these ports. A failed or unchanged second query leaves the flag 0
  // and `set` false.
  if (!requeried || requeried_condition == previous) return change;
  const std::uint32_t now = requeried_condition;
  // Up to unknown comes first and gives 0 whether fresh or not. From 2 to a requeried 4, a fresh
  // port gets 1 on the first pass and 0 later; a port that isn't fresh gets 1 either way.
  if (now == kConditionUnknown && previous == kConditionUp)
    change.flag = 0;
  else if (fresh && (now == 1 || now == 2))
    change.flag = 0;
  else if (fresh && (now == 3 || now == 4))
    change.flag = first_pass ? 1 : 0;
  else
    change.flag = 1;
  change.set = true;
  return change;
}

void ResetConditionMemoryForTesting() {
  ConditionMemory().clear();
}

CPhysicalAdapter::CPhysicalAdapter() {
  record_.bytes[P::kRole] = 1;
  // All ones reads as -1 through slot() until SetSlot stores a number.
  records::PutU32(at(P::kSlot), 0xFFFFFFFF);
  records::PutU32(at(P::kU32At23), 0xFFFFFFFF);
  records::PutU32(at(P::kU32At31), 0xFFFFFFFF);
  for (std::size_t offset : {P::kDuplex, P::kCondition, P::kStatus, P::kStatus2, P::kAlwaysOne})
    record_.bytes[offset] = 1;
  records::PutU32(at(P::kConfiguredSpeedDuplex), 1);
  records::PutU32(at(P::kU32At406), 0xFFFFFFFF);
  records::PutU32(at(P::kSlotMapPort), 0xFFFFFFFF);
  records::PutU32(at(P::kSlotMapExtra), 0xFFFFFFFF);
}

std::int32_t CPhysicalAdapter::slot() const {
  return static_cast<std::int32_t>(records::GetU32(record_.bytes.data() + P::kSlot));
}
void CPhysicalAdapter::SetSlot(std::uint32_t slot) {
  records::PutU32(at(P::kSlot), slot);
}
void CPhysicalAdapter::SetPortOnCard(std::uint8_t port) {
  record_.bytes[P::kPortOnCard] = port;
}
void CPhysicalAdapter::SetSlotMapPort(std::uint32_t port) {
  records::PutU32(at(P::kSlotMapPort), port);
}
void CPhysicalAdapter::SetSlotMapExtra(std::uint32_t extra) {
  records::PutU32(at(P::kSlotMapExtra), extra);
}

DWORD CPhysicalAdapter::Init(const CMiniport& source, CLogicalAdapter* owner, std::uint32_t interface_type,
                             CTrap* trap) {
  owner_ = owner;
  SetInterfaceType(interface_type);
  trap_ = trap;
  // On failure no index has been taken yet, so the numbering of later ports has no gap.
  if (SetMiniport(source) == 0) {
    ReportAllocationFailure(u"CPhysicalAdapter::Init:  failure to allocate new CMiniport");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  records::PutU32(at(P::kIndex), NextPhysicalIndex());
  if (owner != nullptr && !owner->interface_indexes.empty())
    records::PutU32(at(P::kInterfaceIndex), owner->interface_indexes[0]);
  // Needs owner_ and the miniport copy, both set above.
  record_.bytes[P::kRole] = ComputeRole(false);
  CMiniport* miniport = Miniport();
  set_address_length(miniport->current_address_length());
  // The address in use now; ReadPnpData later puts the permanent one into the same field.
  miniport->GetCurrentAddress(at(P::kMacAddress), 6);
  return 0;
}

std::uint8_t CPhysicalAdapter::ComputeRole(bool in_refresh) {
  CMiniport* miniport = Miniport();
  // 255 stands for no team or no miniport; Refresh needs it to call a port plain.
  if (miniport == nullptr || miniport->team_id() == -1) return 255;
  if (NativeTeamingInUse()) {
    const std::string guid = miniport->instance_guid() != nullptr
                                 ? winhost::WideToAnsi(std::u16string_view(miniport->instance_guid()))
                                 : "";
    // State 0x1000 becomes 8 only in a refresh; at Init it gives 9 like the states not listed.
    switch (GetTeamMemberState(guid.c_str())) {
      case 1:
        return 7;
      case 0x1000:
        return in_refresh ? 8 : 9;
      default:
        return 9;
    }
  }
  // The fallback role: an answer of 0 to 3 from QueryTeamMemberRole replaces it with 5 to 8. Team
  // type 9 gives 4 even where the member is the primary one.
  std::uint8_t role = 3;
  if (owner_ != nullptr && owner_->TeamType() == 9)
    role = 4;
  else if (miniport->primary_index() == miniport->member_index())
    role = 2;
  switch (miniport->QueryTeamMemberRole()) {
    case 0:
      return 5;
    case 1:
      return 6;
    case 2:
      return 7;
    case 3:
      return 8;
    default:
      return role;
  }
}

int CPhysicalAdapter::ReadPnpData(const CWin32NetAdapterList& list) {
  CMiniport* miniport = Miniport();
  if (miniport == nullptr) return 0;
  PCIINFO info;
  if (list.GetPciInfo(*miniport, &info) == 0) return 0;
  // A slot of -1 is recorded as 0, but condition_slot_ keeps the -1, so the trap tracker is
  // addressed with the number the port was entered under.
  SetSlot(info.slot == -1 ? 0 : static_cast<std::uint32_t>(info.slot));
  segment_ = info.segment;
  bus_ = static_cast<std::uint8_t>(info.bus);
  device_ = info.device;
  function_ = info.function;
  port_ = info.port;
  miniport->set_pci_id(info.pci_id);
  miniport->set_subsystem_id(info.subsystem_id);
  friendly_name_ = info.friendly_name != nullptr ? std::u16string(info.friendly_name) : std::u16string();
  // Leaves room for a terminator: at most 256 of the 257 characters.
  if (friendly_name_.size() > kFriendlyNameChars - 1) friendly_name_.resize(kFriendlyNameChars - 1);
  condition_slot_ = info.slot;
  if (trap_ != nullptr)
    record_.bytes[P::kCondition] =
        static_cast<BYTE>(trap_->AddCondition(info.slot, segment_, bus_, device_, function_));
  MallocPtr<WCHAR> service;
  const int result = list.GetServiceName(*miniport, &service);
  if (result == 1) {
    // Uses the pointer before the move below gives the name away.
    miniport->SetDriverFamily(service.get());
    set_service_name(std::move(service));
  }
  miniport->GetPermanentAddress(at(P::kMacAddress), 6);
  // The part number goes by driver family and PCI or subsystem id, so it is read after the steps
  // that set them.
  PutAnsi(at(P::kPartNumber), P::kText357Width, miniport->part_number());
  PutAnsi(at(P::kName), P::kNameWidth, friendly_name_);
  // strnlen bounds the copy in case the text fills its buffer without a terminator.
  const char* firmware = miniport->GetFirmwareText();
  records::PutText(at(P::kFirmware), P::kText671Width,
                   std::string(firmware, strnlen(firmware, kFirmwareBytes)));
  return result;
}

DWORD CPhysicalAdapter::Refresh(std::uint32_t* speed) {
  // last_pass_ starts at 0, so while the counter is still 0 a new port returns here too and
  // nothing is written.
  if (last_pass_ == g_pass_counter) {
    *speed = records::GetU32(at(P::kSpeed));
    return 0;
  }
  // Marked before the work, so a refresh that fails isn't repeated in the same pass.
  last_pass_ = g_pass_counter;
  CMiniport* miniport = Miniport();
  if (miniport == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  char ids[64];
  std::snprintf(ids, sizeof ids, "PCIID0x%.8X,SUBSYSID0x%.8X", miniport->pci_id(), miniport->subsystem_id());
  records::PutText(at(P::kPciIds), P::kPciIdsWidth, ids);
  // Taken before the link query overwrites the byte; the change flag at the end compares against
  // it.
  const std::uint32_t previous = record_.bytes[P::kCondition];
  records::PutU32(at(P::kConfiguredSpeedDuplex),
                  GetConfiguredSpeedDuplex(miniport->instance_guid(), miniport->driver_family()));

  std::uint32_t condition = kConditionUnknown, duplex = kDuplexUnknown, link_speed = 0;
  if (miniport->GetLinkData(&condition, &duplex, &link_speed) == 0) {
    record_.bytes[P::kCondition] = static_cast<BYTE>(condition);
    record_.bytes[P::kDuplex] = static_cast<BYTE>(duplex);
    records::PutU32(at(P::kSpeed),
                    condition == kConditionUnknown || condition == kConditionDown ? 0 : link_speed);
    // An empty firmware text is asked for again after each successful link query until one
    // arrives.
    if (record_.bytes[P::kFirmware] == 0) {
      const char* firmware = miniport->GetFirmwareText();
      records::PutText(at(P::kFirmware), P::kText671Width,
                       std::string(firmware, strnlen(firmware, kFirmwareBytes)));
    }
  } else {
    record_.bytes[P::kCondition] = kConditionUnknown;
    record_.bytes[P::kDuplex] = kDuplexUnknown;
    records::PutU32(at(P::kSpeed), 0);
  }
  *speed = records::GetU32(at(P::kSpeed));
  const std::uint32_t current = record_.bytes[P::kCondition];
  // Other conditions, such as 3, leave both status bytes at their last value.
  if (current == 1 || current == 2 || current == 4)
    record_.bytes[P::kStatus] = record_.bytes[P::kStatus2] = static_cast<BYTE>(current);

  auto& memory = ConditionMemory();
  const std::u16string key = Upper(miniport->instance_guid());
  const auto entry = memory.find(key);
  // Pass 1 only records the condition. Later, a move to another known condition clears the fresh
  // flag and drops the entry; an unknown condition leaves both alone.
  if (g_pass_counter == 1) {
    memory[key] = current;
  } else if (entry == memory.end()) {
    miniport->set_fresh(0);
  } else if (entry->second != current && current != kConditionUnknown) {
    miniport->set_fresh(0);
    memory.erase(entry);
  }
  // While fresh, a port shows only up or unknown: a queried 4 is stored as 1. The memory above
  // keeps the 4, so the next pass still compares queried conditions.
  if (miniport->fresh() != 0)
    for (std::size_t offset : {P::kCondition, P::kStatus, P::kStatus2})
      if (record_.bytes[offset] != kConditionUp) record_.bytes[offset] = kConditionUnknown;

  record_.bytes[P::kRole] = ComputeRole(true);
  // Index 0 means no interface to ask. If GetIfEntry fails, the octet counts stay as they were.
  if (const std::uint32_t interface_index = records::GetU32(at(P::kInterfaceIndex)); interface_index != 0) {
    MIB_IFROW row{};
    row.dwIndex = interface_index;
    if (GetIfEntry(&row) == NO_ERROR) {
      records::PutU32(at(P::kRcvOctets), row.dwInOctets);
      records::PutU32(at(P::kXmitOctets), row.dwOutOctets);
    }
  }
  // Most of the OIDs queried are specific to 802.3, so other media are left out.
  if (miniport->medium() == NdisMedium802_3) ReadStatistics();
  char location[32];
  // %.2X pads to two digits: bus 3, device 0 and function 1 give "0000:03:00.1".
  std::snprintf(location, sizeof location, "0000:%.2X:%.2X.%.1X", static_cast<unsigned>(bus_), device_,
                function_);
  records::PutText(at(P::kPciLocation), P::kText708Width, location);
  // Comes before the second link query, so the record is stored even if that query fails.
  const DWORD written = Write();

  const std::uint32_t now = record_.bytes[P::kCondition];
  const bool plain =
      record_.bytes[P::kRole] == 255 && IsBridgeMember(winhost::WideToAnsi(friendly_name_)) == 0;
  std::uint32_t requeried = kConditionUnknown;
  DWORD requery_status = 0;
  if (!plain) {
    std::uint32_t d = 0, s = 0;
    requery_status = miniport->GetLinkData(&requeried, &d, &s);
  }
  const ConditionChange change = ConditionChangeFlag(plain, previous, now, requery_status == 0, requeried,
                                                     miniport->fresh() != 0, g_pass_counter == 1);
  condition_changed_ = change.flag;
  // The tracker gets the recorded condition, not the requeried one.
  if (change.set && trap_ != nullptr)
    trap_->SetAdapterCondition(condition_slot_, segment_, bus_, device_, function_, now);
  // A failed second query outranks the result of the write.
  return plain ? written : requery_status != 0 ? requery_status : written;
}

DWORD CPhysicalAdapter::Write() {
  CRegistryKey key;
  if (RootKey().OpenSubKey(key, kPhysInterfaceKey, KEY_SET_VALUE, true) != ERROR_SUCCESS) return key.status();
  return key.SetValue(PhysAdapterValueName(index()).c_str(), REG_BINARY, record_.bytes.data(), P::kSize);
}

DWORD CPhysicalAdapter::ReadStatistics() {
  records::PutU32(at(P::kAlwaysZero), 0);
  std::uint32_t values[12] = {};
  // entries, values and kOffsets run in step: position i means the same counter in all three, so a
  // new counter goes into each, and the count 12 changes with them.
  OIDLISTENTRY entries[] = {
      {0x20101, &values[0], 4},   {0x20102, &values[1], 4},    {0x1020101, &values[2], 4},
      {0x2020D, &values[3], 4},   {0x1020102, &values[4], 4},  {0x1020103, &values[5], 4},
      {0x1020201, &values[6], 4}, {0x1020207, &values[7], 4},  {0x1020202, &values[8], 4},
      {0x1020204, &values[9], 4}, {0x1020206, &values[10], 4}, {0x1020203, &values[11], 4}};
  constexpr std::size_t kOffsets[] = {P::kXmitOk,    P::kRcvOk,          P::kAlignmentErrors,
                                      P::kCrcErrors, P::kOneCollision,   P::kMoreCollisions,
                                      P::kDeferred,  P::kLateCollisions, P::kMaxCollisions,
                                      P::kUnderrun,  P::kCrsLost,        P::kOverrun};
  // Starting from the recorded counts, a counter the query leaves unwritten keeps its last value
  // instead of dropping to 0.
  for (std::size_t i = 0; i < 12; ++i)
    values[i] = records::GetU32(at(kOffsets[i]));
  const DWORD result = Miniport()->QueryOidList(entries, 12);
  for (std::size_t i = 0; i < 12; ++i)
    records::PutU32(at(kOffsets[i]), values[i]);
  // The error totals are the sums of their counters, whichever of them are 0.
  auto u = [this](std::size_t offset) { return records::GetU32(record_.bytes.data() + offset); };
  // Summed from the record, so only after the loop above has stored the new counters: 3, 0, 4 and
  // 5 give 12.
  records::PutU32(at(P::kXmitErrors),
                  u(P::kDeferred) + u(P::kMaxCollisions) + u(P::kUnderrun) + u(P::kCrsLost));
  records::PutU32(at(P::kRcvErrors),
                  u(P::kAlignmentErrors) + u(P::kCrcErrors) + u(P::kLateCollisions) + u(P::kOverrun));
  return result;
}

DWORD CPhysicalAdapter::AddStatistics(BYTE* statistics) const {
  // In the order of the Statistics fields; 0 marks a field without a source, here the fifth, at
  // offset 20.
  constexpr std::size_t kSources[] = {
      P::kAlignmentErrors, P::kCrcErrors,      P::kOneCollision,  P::kMoreCollisions, 0,
      P::kDeferred,        P::kLateCollisions, P::kMaxCollisions, P::kUnderrun,       P::kCrsLost,
      P::kAlwaysZero,      P::kOverrun};
  for (std::size_t i = 0; i < 12; ++i) {
    if (kSources[i] == 0) continue;
    // The first 4 bytes are not touched. The last field, i = 11, starts at 48 and ends at 52, the
    // size of the record.
    BYTE* field = statistics + 4 + 4 * i;
    // Adds to what is there, so the caller clears the record before the first port.
    records::PutU32(field, records::GetU32(field) + records::GetU32(record_.bytes.data() + kSources[i]));
  }
  return 0;
}

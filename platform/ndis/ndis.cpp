// The miniports' device models over the machine description's network section.
#include "platform/ndis/ndis.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devio/device_model.h"
#include "platform/iphlp/address_text.h"
#include "platform/iphlp/aggregates.h"
#include "platform/iphlp/iphlp.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"
#include "platform/ndis/ntddndis.h"

namespace winhost::ndis {

// Used in both directions: ParseAdapter searches it by name to read the description, and Answer
// searches it by OID to reply. The size and the rows must agree: one row too many does not
// compile, and one too few leaves a zeroed last entry that both searches would visit.
const CounterName kCounterNames[12] = {
    {"xmit_ok", OID_GEN_XMIT_OK},
    {"rcv_ok", OID_GEN_RCV_OK},
    {"rcv_error_alignment", OID_802_3_RCV_ERROR_ALIGNMENT},
    {"rcv_crc_error", OID_GEN_RCV_CRC_ERROR},
    {"xmit_one_collision", OID_802_3_XMIT_ONE_COLLISION},
    {"xmit_more_collisions", OID_802_3_XMIT_MORE_COLLISIONS},
    {"xmit_deferred", OID_802_3_XMIT_DEFERRED},
    {"xmit_late_collisions", OID_802_3_XMIT_LATE_COLLISIONS},
    {"xmit_max_collisions", OID_802_3_XMIT_MAX_COLLISIONS},
    {"xmit_underrun", OID_802_3_XMIT_UNDERRUN},
    {"xmit_times_crs_lost", OID_802_3_XMIT_TIMES_CRS_LOST},
    {"rcv_overrun", OID_802_3_RCV_OVERRUN},
};

namespace {

using devio::DeviceFile;
using devio::IoRequest;
using nlohmann::json;

// Host state holding the commanded failures, keyed by interface index and then by OID, for example
// {"7": {"0x00010107": 5}}. SetOidFailure writes it and CommandedFailure reads it on each query.
constexpr char kFailuresFile[] = "network/ndis.json";
// Limit in bytes for one configured answer, and for the payload of a private query.
constexpr std::size_t kMaxAnswer = 65536;

// One miniport as described: the interface entry supplies the defaults and its "ndis" object
// overrides or extends them. Whether the link is up is not kept here; queries take that from the
// live interface row.
struct Adapter {
  DWORD index = 0;
  std::string guid;
  std::vector<BYTE> mac;
  std::vector<BYTE> permanent_mac;
  DWORD medium = NdisMedium802_3;
  std::string vendor_description;
  // Bits per second. Answer divides by 100 for the OID that reports units of 100 bits per second.
  std::uint64_t link_speed = 0;
  DWORD duplex = MediaDuplexStateFull;
  std::map<DWORD, std::uint64_t> counters;
  // Fixed answers that win over anything Answer would compute for the same OID.
  std::map<DWORD, std::vector<BYTE>> oids;
  std::string private_device;
  // Answered only through the private device, so they require private_device to be set.
  std::map<DWORD, std::vector<BYTE>> private_oids;
};

// The maps hold positions in the list rather than pointers, because the list may reallocate while
// Parse is still adding to it.
struct Adapters {
  std::vector<Adapter> list;
  std::map<std::string, std::size_t> by_device;   // lower-case "{GUID}"
  std::map<std::string, std::size_t> by_private;  // lower-case private device name
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is required: tolower is undefined for negative values, which a plain
  // char may hold.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Marks a mistake in the description while parsing. CurrentAdapters turns it into a MachineError,
// so it does not leave this file as such.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that must return a value, as in Unsigned.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Fault(where + ": " + what);
}

// Embedded NULs are refused because some of these texts are later answered as NUL-terminated
// strings, where one would cut the value short.
std::string Text(const json& value, const std::string& where, std::size_t most) {
  if (!value.is_string() || value.get<std::string>().size() > most ||
      value.get<std::string>().find('\0') != std::string::npos)
    Fail(where, "must be a text of at most " + std::to_string(most) + " characters");
  return value.get<std::string>();
}

// Accepts whole numbers from 0 to `high`, both ends included. A fraction, a negative number or a
// number written as text fails.
std::uint64_t Unsigned(const json& value, const std::string& where, std::uint64_t high) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= high) return value.get<std::uint64_t>();
  // A JSON value can hold a non-negative number in signed form. The sign is tested before the
  // cast, since -1 would otherwise become a huge unsigned value.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) <= high)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  Fail(where, "must be a whole number from 0 to " + std::to_string(high));
}

// Takes "0x" and one to eight hexadecimal digits, hence the lengths 3 to 10; eight digits are what
// fits a DWORD. Anything else gives nothing, and the caller words the error.
std::optional<DWORD> OidOf(std::string_view text) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  DWORD value = 0;
  for (char c : text.substr(2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: for "0x1F" the value goes from 1 to 1 *
    // 16 + 15 = 31.
    value = value << 4 | static_cast<DWORD>(std::isdigit(static_cast<unsigned char>(c))
                                                ? c - '0'
                                                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return value;
}

std::vector<BYTE> HexBytes(const json& value, const std::string& where) {
  // Two digits make a byte, so the text may be twice as long as the largest answer.
  const std::string text = Text(value, where, 2 * kMaxAnswer);
  if (text.size() % 2 != 0) Fail(where, "hexadecimal bytes come in pairs of digits");
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      Fail(where, "must be hexadecimal bytes");
    // Both characters were checked above, so stoul cannot throw here. "0A1f" gives the bytes 0x0A
    // and 0x1F; an empty text gives no bytes.
    bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Reads a table of fixed answers; used for both "oids" and "private_oids".
std::map<DWORD, std::vector<BYTE>> OidAnswers(const json& value, const std::string& where) {
  if (!value.is_object()) Fail(where, "must be an object of \"0xOID\": \"hex bytes\"");
  std::map<DWORD, std::vector<BYTE>> answers;
  for (const auto& [key, answer] : value.items()) {
    const std::optional<DWORD> oid = OidOf(key);
    if (!oid) Fail(where + "." + key, "is not an OID such as \"0xFF010266\"");
    // Keys are stored by number, so "0x1" and "0x01" are the same OID and the one visited later
    // replaces the other.
    answers[*oid] = HexBytes(answer, where + "." + key);
  }
  return answers;
}

// A device name of the private device: printable ASCII without '\', '/' or spaces.
bool IsDeviceName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name)
    if (c <= ' ' || c > '~' || c == '\\' || c == '/') return false;
  return true;
}

// Builds one miniport in two passes: first the defaults from the interface entry, then the members
// of `ndis` over them. The caller must have checked that "index" exists, because indexing a const
// JSON object by a missing key is undefined.
Adapter ParseAdapter(const json& entry, const json& ndis, const std::string& where) {
  Adapter adapter;
  adapter.index = static_cast<DWORD>(Unsigned(entry["index"], where + ".index", 0xFFFFFFFFu));
  const std::string guid = entry.value("adapter_name", std::string());
  // 38 characters are the 36 of a GUID's text form plus the two braces. The braces stay in the
  // stored name, since the device is opened as "{GUID}".
  if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}' || !IsDeviceName(guid))
    Fail(where + ".adapter_name", "a miniport needs the adapter's instance GUID in braces");
  adapter.guid = guid;
  adapter.mac = ParseMacText(entry.value("mac", std::string()));
  // The permanent address follows the current one unless "permanent_mac" is given below.
  adapter.permanent_mac = adapter.mac;
  adapter.vendor_description = entry.value("description", std::string());
  if (entry.contains("speed")) adapter.link_speed = Unsigned(entry["speed"], where + ".speed", 0xFFFFFFFFu);
  // A team's interface reports the teaming driver's vendor text instead of the interface
  // description. This runs before the loop below so that an explicit "vendor_description" still
  // wins.
  if (const net::Team* team = net::DescribedAggregates().TeamOfNic(adapter.index))
    adapter.vendor_description =
        team->kind == net::TeamKind::kLbfo ? "Microsoft" : "Network Teaming Intermediate Driver (NTID)";

  const std::string at = where + ".ndis";
  if (!ndis.is_object()) Fail(at, "must be an object");
  for (const auto& [key, value] : ndis.items()) {
    const std::string here = at + "." + key;
    if (key == "medium") {
      adapter.medium = static_cast<DWORD>(Unsigned(value, here, 0xFFFFFFFFu));
    } else if (key == "vendor_description") {
      adapter.vendor_description = Text(value, here, 1024);
    } else if (key == "link_speed") {
      adapter.link_speed = Unsigned(value, here, ~std::uint64_t{0});
    } else if (key == "duplex") {
      if (value == "full")
        adapter.duplex = MediaDuplexStateFull;
      else if (value == "half")
        adapter.duplex = MediaDuplexStateHalf;
      else if (value == "unknown")
        adapter.duplex = MediaDuplexStateUnknown;
      else
        Fail(here, "must be \"full\", \"half\" or \"unknown\"");
    } else if (key == "permanent_mac") {
      adapter.permanent_mac = ParseMacText(Text(value, here, 64));
      // An empty result is how a text that is no MAC address shows up here.
      if (adapter.permanent_mac.empty()) Fail(here, "is not a MAC address");
    } else if (key == "counters") {
      if (!value.is_object()) Fail(here, "must be an object of counters by name");
      for (const auto& [key_name, count] : value.items()) {
        const std::string name = key_name;
        const CounterName* counter = std::find_if(std::begin(kCounterNames), std::end(kCounterNames),
                                                  [&](const CounterName& c) { return name == c.name; });
        // Unknown names are refused, so a misspelled counter cannot pass unnoticed and read as 0.
        if (counter == std::end(kCounterNames)) Fail(here + "." + name, "is not a known counter");
        adapter.counters[counter->oid] = Unsigned(count, here + "." + name, ~std::uint64_t{0});
      }
    } else if (key == "oids") {
      adapter.oids = OidAnswers(value, here);
    } else if (key == "private_device") {
      adapter.private_device = Text(value, here, 200);
      if (!IsDeviceName(adapter.private_device))
        Fail(here, "must be a device name without slashes or spaces");
    } else if (key == "private_oids") {
      adapter.private_oids = OidAnswers(value, here);
    } else {
      // The same strictness for members: a mistyped key stops the parse instead of being ignored.
      Fail(here, "is not a known member");
    }
  }
  // Checked after the loop because the two members can come in either order.
  if (!adapter.private_oids.empty() && adapter.private_device.empty())
    Fail(at + ".private_oids", "need a private_device");
  return adapter;
}

// Collects the miniports of the network section. A missing section or interface list means no
// miniports, not an error; a malformed "ndis" entry is an error.
Adapters Parse(const json& section) {
  Adapters adapters;
  if (!section.is_object()) return adapters;
  auto list = section.find("interfaces");
  if (list == section.end() || !list->is_array()) return adapters;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    // Only interfaces with an "ndis" member become miniports. The others are skipped, yet still
    // count in the position named by error messages.
    if (!entry.is_object() || !entry.contains("ndis")) continue;
    const std::string where = "network.interfaces[" + std::to_string(i) + "]";
    if (!entry.contains("index")) Fail(where + ".index", "a miniport's interface needs its index");
    Adapter adapter = ParseAdapter(entry, entry["ndis"], where);
    // Taken before the push at the end of the loop, so it is the place this adapter will get.
    const std::size_t position = adapters.list.size();
    // Emplace does not replace an existing key; a false second value therefore means that an
    // earlier adapter has the same GUID, ignoring case.
    if (!adapters.by_device.emplace(Lower(adapter.guid), position).second)
      Fail(where + ".adapter_name", adapter.guid + " names two miniports");
    if (!adapter.private_device.empty()) {
      // Compares with the GUIDs seen so far, this adapter's own included, and with the earlier
      // private names.
      if (adapters.by_device.count(Lower(adapter.private_device)) != 0 ||
          !adapters.by_private.emplace(Lower(adapter.private_device), position).second)
        Fail(where + ".ndis.private_device", "'" + adapter.private_device + "' names two devices");
    }
    adapters.list.push_back(std::move(adapter));
  }
  // The check in the loop cannot see GUIDs that come later in the list. This pass catches a
  // private name that equals one of those.
  for (const auto& [name, position] : adapters.by_private)
    if (adapters.by_device.count(name) != 0) Fail("network.interfaces", "'" + name + "' names two devices");
  return adapters;
}

// Gives the parsed adapters through a cache, so the lookups below do not each parse the section
// themselves.
const Adapters& CurrentAdapters() {
  static NoDestructor<PerDescription<Adapters>> cache;
  return cache->Get([] {
    try {
      return Parse(MachineSection("network"));
    } catch (const Fault& fault) {
      // Callers see the machine description's own kind of error, with the path of the faulty
      // member in its text.
      throw MachineError(fault.what());
    }
  });
}

// Finds a miniport by interface index, or gives null when that interface has none. If two entries
// share an index, the first in the list is used.
const Adapter* FindAdapter(DWORD index) {
  for (const Adapter& adapter : CurrentAdapters().list)
    if (adapter.index == index) return &adapter;
  return nullptr;
}

// Successful opens and control requests since the start or the last ResetCounts. They are atomic
// because devices may be used from several threads.
std::atomic<std::uint64_t> g_opens{0};
std::atomic<std::uint64_t> g_controls{0};

// The interface's row now; nothing when it was removed.
std::optional<MIB_IFROW> RowOf(DWORD index) {
  MIB_IFROW row{};
  row.dwIndex = index;
  if (GetIfEntry(&row) != NO_ERROR) return std::nullopt;
  return row;
}

// Needs both: the interface is enabled by the administrator and is operational. An enabled
// interface with no link counts as disconnected.
bool Connected(const MIB_IFROW& row) {
  return row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP && row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
}

// The failure commanded for an OID of an adapter, if any.
std::optional<DWORD> CommandedFailure(DWORD index, DWORD oid) {
  // Read anew on each call, so a failure set while a device is open affects its next query.
  const json state = ReadHostState(kFailuresFile);
  if (!state.is_object()) return std::nullopt;
  auto adapter = state.find(std::to_string(index));
  if (adapter == state.end() || !adapter->is_object()) return std::nullopt;
  char key[16];
  // Eight upper-case digits, the same form SetOidFailure writes: OID 0x10107 becomes "0x00010107".
  // The two formats must change together or commanded failures are no longer found.
  std::snprintf(key, sizeof key, "0x%08X", oid);
  auto code = adapter->find(key);
  // An entry that is no unsigned 32-bit number is treated as no command at all.
  if (code == adapter->end() || !code->is_number_unsigned() || code->get<std::uint64_t>() > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<DWORD>(code->get<std::uint64_t>());
}

// Stores the value with the lowest byte first, so 0x01020304 becomes 04 03 02 01. The vector must
// already reach at least four bytes past `at`.
void Put32(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
}

void Put64(std::vector<BYTE>& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
}

std::vector<BYTE> Word(std::uint32_t value) {
  std::vector<BYTE> bytes(4);
  Put32(bytes, 0, value);
  return bytes;
}

// The member record of an intermediate driver's team.
std::vector<BYTE> NtidMembers(const net::Team& team) {
  // Starts zeroed, so unused entries and the space after each name need no further writing.
  std::vector<BYTE> record(kNtidRecordSize, 0);
  Put32(record, kNtidCountOffset, static_cast<std::uint32_t>(team.members.size()));
  for (std::size_t i = 0; i < team.members.size() && i < kNtidEntries; ++i) {
    const Adapter* member = FindAdapter(team.members[i]);
    const std::size_t entry = kNtidEntriesOffset + i * kNtidEntrySize;
    // A member without a miniport of its own still takes its place in the record, with a name that
    // is only the device prefix.
    const std::u16string name = u"\\\\.\\" + Utf8ToWide(member != nullptr ? member->guid : std::string());
    // The name is UTF-16 with the low byte first. The bound keeps one 16-bit zero between the name
    // and the active flag, so a long name is cut but stays terminated.
    for (std::size_t c = 0; c < name.size() && c < kNtidActiveOffset / 2 - 1; ++c) {
      record[entry + 2 * c] = static_cast<BYTE>(name[c]);
      record[entry + 2 * c + 1] = static_cast<BYTE>(name[c] >> 8);
    }
    // 1 means active here, the reverse of the role query in Answer, where 1 means standby.
    record[entry + kNtidActiveOffset] = net::IsStandby(team, team.members[i]) ? 0 : 1;
  }
  return record;
}

// The computed answer to an OID; ERROR_NOT_SUPPORTED when there is none. `buffer` holds the caller's
// output buffer as it came (the member-role query reads its first word).
DWORD Answer(const Adapter& adapter, const MIB_IFROW& row, DWORD oid, const BYTE* buffer, DWORD capacity,
             std::vector<BYTE>* answer) {
  // Comes first so that the description can replace any computed answer, even for an OID unknown
  // to the switch.
  if (auto it = adapter.oids.find(oid); it != adapter.oids.end()) {
    *answer = it->second;
    return NO_ERROR;
  }
  const bool connected = Connected(row);
  const net::TeamNic* nic = nullptr;
  // `nic` starts as null and is used only once `ntid` has shown that the adapter belongs to a
  // team.
  const net::Team* team = net::DescribedAggregates().TeamOfNic(adapter.index, &nic);
  const bool ntid = team != nullptr && team->kind == net::TeamKind::kNtid;
  switch (oid) {
    case OID_GEN_MEDIA_IN_USE:
      *answer = Word(adapter.medium);
      return NO_ERROR;
    case OID_GEN_VENDOR_DESCRIPTION:
      answer->assign(adapter.vendor_description.begin(), adapter.vendor_description.end());
      // The terminator is part of the answer, so the byte count returned is one more than the
      // text's length.
      answer->push_back(0);
      return NO_ERROR;
    case OID_GEN_LINK_SPEED:
      *answer =
          Word(static_cast<std::uint32_t>(std::min<std::uint64_t>(adapter.link_speed / 100, 0xFFFFFFFFu)));
      return NO_ERROR;
    case OID_GEN_MEDIA_CONNECT_STATUS:
      *answer = Word(connected ? NdisMediaStateConnected : NdisMediaStateDisconnected);
      return NO_ERROR;
    case OID_GEN_MEDIA_DUPLEX_STATE:
      *answer = Word(connected ? adapter.duplex : MediaDuplexStateUnknown);
      return NO_ERROR;
    case OID_GEN_LINK_STATE: {
      // The record opens with the NDIS object header: type, revision and a 16-bit size. Zeroing
      // everything first supplies the upper byte of the size and the fields not set below.
      answer->assign(ndis_link_state::kSize, 0);
      (*answer)[0] = ndis_link_state::kObjectType;
      (*answer)[1] = ndis_link_state::kRevision;
      (*answer)[2] = static_cast<BYTE>(ndis_link_state::kSize);
      Put32(*answer, ndis_link_state::kConnectState,
            connected ? MediaConnectStateConnected : MediaConnectStateDisconnected);
      Put32(*answer, ndis_link_state::kDuplexState, connected ? adapter.duplex : MediaDuplexStateUnknown);
      // Without a link both speeds are 0, whereas OID_GEN_LINK_SPEED above reports the configured
      // speed either way.
      Put64(*answer, ndis_link_state::kXmitLinkSpeed, connected ? adapter.link_speed : 0);
      Put64(*answer, ndis_link_state::kRcvLinkSpeed, connected ? adapter.link_speed : 0);
      return NO_ERROR;
    }
    case OID_GEN_CURRENT_ADDRESS:
      *answer = adapter.mac;
      return answer->empty() ? ERROR_NOT_SUPPORTED : NO_ERROR;
    case OID_802_3_CURRENT_ADDRESS:
    case OID_802_3_PERMANENT_ADDRESS:
      *answer = oid == OID_802_3_CURRENT_ADDRESS ? adapter.mac : adapter.permanent_mac;
      // These two addresses exist only for the 802.3 medium, and an adapter described without a
      // MAC has none to give.
      return answer->empty() || adapter.medium != NdisMedium802_3 ? ERROR_NOT_SUPPORTED : NO_ERROR;
    case kOidPrivateDeviceName:
      if (adapter.private_device.empty()) return ERROR_NOT_SUPPORTED;
      answer->assign(adapter.private_device.begin(), adapter.private_device.end());
      answer->push_back(0);
      return NO_ERROR;
    case kOidNtidMembers:
      if (!ntid) return ERROR_NOT_SUPPORTED;
      *answer = NtidMembers(*team);
      return NO_ERROR;
    case kOidNtidMemberRole: {
      if (!ntid) return ERROR_NOT_SUPPORTED;
      // The buffer is input as well as output here, so its size must be checked before the
      // position is read from it.
      if (capacity < 8) return ERROR_INSUFFICIENT_BUFFER;
      const std::uint32_t position =
          static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
          static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
      if (position >= team->members.size()) return ERROR_INVALID_PARAMETER;
      answer->assign(8, 0);
      // The reply repeats the position and adds the role: for a standby member at position 1 the
      // two words are 1 and 1.
      Put32(*answer, 0, position);
      Put32(*answer, 4, net::IsStandby(*team, team->members[position]) ? 1 : 0);
      return NO_ERROR;
    }
    case kOidNtidVlanId:
      if (!ntid) return ERROR_NOT_SUPPORTED;
      *answer = Word(nic->vlan.value_or(0));
      return NO_ERROR;
    default:
      break;
  }
  // Counters are tried last. One that is known but not described reads as 0 rather than as
  // unsupported.
  for (const CounterName& counter : kCounterNames) {
    if (counter.oid != oid) continue;
    auto it = adapter.counters.find(oid);
    const std::uint64_t value = it == adapter.counters.end() ? 0 : it->second;
    // The width follows the caller's room: eight bytes when they fit, else four holding the low
    // half, so 0x100000005 reads as 5. With room for fewer than four, StartControl rejects the
    // answer as too large.
    answer->assign(capacity >= 8 ? 8 : 4, 0);
    if (capacity >= 8)
      Put64(*answer, 0, value);
    else
      Put32(*answer, 0, static_cast<std::uint32_t>(value));
    return NO_ERROR;
  }
  return ERROR_NOT_SUPPORTED;
}

// Finishes the request and returns the same status, so a handler can complete and leave in one
// statement. A request must pass through here exactly once.
DWORD Complete(const IoRequest& request, DWORD status, DWORD bytes) {
  devio::CompleteRequest(request, status, bytes);
  return status;
}

// What both kinds of NDIS device share: no reads or writes, nothing pending to cancel.
class NdisFile : public DeviceFile {
 public:
  explicit NdisFile(const Adapter* adapter) : adapter_(adapter) {}
  DWORD StartRead(const IoRequest& request) override { return Complete(request, ERROR_INVALID_FUNCTION, 0); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Complete(request, ERROR_INVALID_FUNCTION, 0);
  }
  // Each request is completed before its Start call returns, so there is never one left to cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }

 protected:
  // Not owned; it points into the list that CurrentAdapters returned when the name was resolved.
  const Adapter* adapter_;
};

// The device opened by the adapter's GUID. It answers one control code, with the OID as the first
// four bytes of the input.
class MiniportFile final : public NdisFile {
 public:
  using NdisFile::NdisFile;
  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    // Counted before any check, so refused requests are included.
    ++g_controls;
    if (code != IOCTL_NDIS_QUERY_GLOBAL_STATS) return Complete(request, ERROR_INVALID_FUNCTION, 0);
    if (input == nullptr || input_length < 4) return Complete(request, ERROR_INVALID_PARAMETER, 0);
    DWORD oid;
    // Copied rather than read through a cast pointer, since the input need not be aligned for a
    // DWORD.
    std::memcpy(&oid, input, 4);
    const std::optional<MIB_IFROW> row = RowOf(adapter_->index);
    // A removed interface is reported ahead of any commanded failure, and a commanded failure
    // ahead of the real answer.
    if (!row) return Complete(request, ERROR_DEV_NOT_EXIST, 0);
    if (const std::optional<DWORD> failure = CommandedFailure(adapter_->index, oid))
      return Complete(request, *failure, 0);
    std::vector<BYTE> answer;
    const auto* buffer = static_cast<const BYTE*>(request.buffer);
    // The answer is built in its own vector because the output buffer may also be read as input;
    // it is overwritten only after Answer has finished.
    const DWORD status = Answer(*adapter_, *row, oid, buffer, request.capacity, &answer);
    if (status != NO_ERROR) return Complete(request, status, 0);
    if (answer.size() > request.capacity) return Complete(request, ERROR_INSUFFICIENT_BUFFER, 0);
    if (!answer.empty()) std::memcpy(request.buffer, answer.data(), answer.size());
    return Complete(request, NO_ERROR, static_cast<DWORD>(answer.size()));
  }
};

// The device opened by the private name. A query is a single block: the OID, a status word at
// offset 4, and the payload after the header. The reply is the same block with the status and
// payload filled in, so it has the input's length.
class PrivateFile final : public NdisFile {
 public:
  using NdisFile::NdisFile;
  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    ++g_controls;
    if (code != kIoctlPrivateQuery) return Complete(request, ERROR_INVALID_FUNCTION, 0);
    if (input == nullptr || input_length < kPrivateHeaderSize ||
        input_length > kPrivateHeaderSize + kMaxAnswer)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    // The whole block is returned, so the output must hold at least as much as came in.
    if (request.capacity < input_length) return Complete(request, ERROR_INSUFFICIENT_BUFFER, 0);
    if (!RowOf(adapter_->index)) return Complete(request, ERROR_DEV_NOT_EXIST, 0);
    // The block may be the same memory as the output: take it whole first.
    std::vector<BYTE> block(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + input_length);
    DWORD oid;
    std::memcpy(&oid, block.data(), 4);
    if (const std::optional<DWORD> failure = CommandedFailure(adapter_->index, oid))
      return Complete(request, *failure, 0);
    // Two levels of status: an unknown OID or a short payload is reported inside the block, while
    // the request itself completes with NO_ERROR. A caller must check both.
    DWORD status = kPrivateStatusNotSupported;
    if (auto it = adapter_->private_oids.find(oid); it != adapter_->private_oids.end()) {
      const std::size_t room = input_length - kPrivateHeaderSize;
      // The payload is left as the caller sent it in this case; only the status word changes.
      if (it->second.size() > room) {
        status = kPrivateStatusBufferTooSmall;
      } else {
        status = 0;
        // Clears the rest of the payload, so a 6-byte answer in a 16-byte payload is followed by
        // 10 zeros and not by the caller's old bytes.
        std::fill(block.begin() + kPrivateHeaderSize, block.end(), 0);
        std::copy(it->second.begin(), it->second.end(), block.begin() + kPrivateHeaderSize);
      }
    }
    std::memcpy(block.data() + 4, &status, 4);
    std::memcpy(request.buffer, block.data(), block.size());
    return Complete(request, NO_ERROR, input_length);
  }
};

// Maps a device name, in any case and without the "\\.\" prefix, to a factory for its file. A null
// factory means the name is not one of these devices.
devio::DeviceFactory Resolve(std::string_view name) {
  const Adapters& adapters = CurrentAdapters();
  const std::string key = Lower(name);
  const Adapter* adapter = nullptr;
  bool private_device = false;
  if (auto it = adapters.by_device.find(key); it != adapters.by_device.end()) {
    adapter = &adapters.list[it->second];
  } else if (auto p = adapters.by_private.find(key); p != adapters.by_private.end()) {
    adapter = &adapters.list[p->second];
    private_device = true;
  }
  if (adapter == nullptr) return nullptr;
  return [adapter, private_device](std::shared_ptr<DeviceFile>* file) -> DWORD {
    // Checked when the factory runs, not when the name is resolved, so an interface removed in
    // between fails to open. Such an attempt is not counted.
    if (!RowOf(adapter->index)) return ERROR_FILE_NOT_FOUND;
    ++g_opens;
    if (private_device)
      *file = std::make_shared<PrivateFile>(adapter);
    else
      *file = std::make_shared<MiniportFile>(adapter);
    return ERROR_SUCCESS;
  };
}

// Registers the resolver during static initialization. The constant exists only to run the lambda;
// its value is not needed.
[[maybe_unused]] const bool kResolverAdded = [] {
  devio::AddDeviceResolver(Resolve);
  return true;
}();

}  // namespace

Counts CurrentCounts() {
  // The two values are loaded one after the other, so they match each other only while no other
  // thread is using the devices.
  return Counts{g_opens.load(), g_controls.load()};
}

void ResetCounts() {
  g_opens = 0;
  g_controls = 0;
}

// Gives the path to open, such as "\\.\{GUID}", or an empty text when the interface has no
// miniport.
std::u16string MiniportDeviceName(DWORD index) {
  const Adapter* adapter = FindAdapter(index);
  return adapter == nullptr ? std::u16string() : u"\\\\.\\" + Utf8ToWide(adapter->guid);
}

// Makes later queries of one OID on one adapter fail with `code`; 0 lifts the failure. Both device
// kinds obey it, because each asks CommandedFailure before answering.
DWORD SetOidFailure(DWORD index, DWORD oid, DWORD code) {
  if (FindAdapter(index) == nullptr) return ERROR_NOT_FOUND;
  char key[16];
  std::snprintf(key, sizeof key, "0x%08X", oid);
  const bool written = UpdateHostState(kFailuresFile, [&](json& state) {
    // Indexing by name throws on JSON that is neither an object nor null, so unusable content is
    // replaced by an empty object, here and for the adapter below.
    if (!state.is_object()) state = json::object();
    json& adapter = state[std::to_string(index)];
    if (!adapter.is_object()) adapter = json::object();
    // The key is erased rather than set to 0: the handlers test whether an entry exists, not its
    // value, so a stored 0 would complete the query as a success with no data.
    if (code == 0)
      adapter.erase(key);
    else
      adapter[key] = code;
  });
  return written ? NO_ERROR : ERROR_CANTWRITE;
}

}  // namespace winhost::ndis

/*
 * Serves the list of network shares from the machine description, or from a list in the host's
 * state that replaces it whole. Both query functions work alike: they check their pointers, clear
 * their outputs, look for a failure set on command, refuse remote servers and unknown levels, and
 * only then read the shares. Nothing is cached here between calls, so a change made through
 * SetShares or SetShareFailure shows in the next query. Results go out as one allocated block,
 * which the caller releases with NetApiBufferFree.
 */
#include "platform/netapi/netapi.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::netapi {
namespace {

using nlohmann::json;

// Holds an object that maps a call's name to its code, such as {"NetShareEnum": 5}.
constexpr char kFailFile[] = "share_failures.json";
// These must match the names that the two query functions pass to InjectedFailure; a name not
// listed here can't be given a failure.
constexpr const char* kCalls[] = {"NetShareEnum", "NetShareGetInfo"};
// Counted in bytes of the narrow text. The message in ValidateShares spells the number out, so
// change both together.
constexpr std::size_t kNameLimit = 80;

// Returns 0, meaning no failure, also when the state is absent, is no object or holds something
// other than an unsigned 32-bit number. A damaged file therefore never makes a call fail.
DWORD InjectedFailure(const char* call) {
  const json state = ReadHostState(kFailFile);
  if (!state.is_object()) return 0;
  auto it = state.find(call);
  if (it == state.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  return static_cast<DWORD>(it->get<std::uint64_t>());
}

// Expects an entry that ValidateShares has accepted: value() throws on a member of the wrong type,
// and the type is narrowed to 32 bits unchecked. Absent texts become empty, an absent type a disk
// share.
Share ShareFromJson(const json& entry) {
  Share share;
  share.name = entry.value("name", "");
  share.path = entry.value("path", "");
  share.remark = entry.value("remark", "");
  share.type = static_cast<DWORD>(entry.value("type", std::uint64_t{STYPE_DISKTREE}));
  return share;
}

json ShareToJson(const Share& share) {
  return json{{"name", share.name}, {"path", share.path}, {"remark", share.remark}, {"type", share.type}};
}

// One level's entry size; 0 for a level not served.
std::size_t EntrySize(DWORD level) {
  switch (level) {
    case 0:
      return sizeof(SHARE_INFO_0);
    case 1:
      return sizeof(SHARE_INFO_1);
    case 2:
      return sizeof(SHARE_INFO_2);
    default:
      return 0;
  }
}

// The texts are converted once, so that the size calculation and the copying work on the same
// lengths.
struct WideShare {
  std::u16string name;
  std::u16string remark;
  std::u16string path;
};

WideShare Widen(const Share& share) {
  return {AnsiToWide(share.name), AnsiToWide(share.remark), AnsiToWide(share.path)};
}

// The bytes one share takes at a level: its entry and its texts with their NULs.
std::size_t BytesOf(const WideShare& share, DWORD level) {
  // A share "data" with an empty remark takes (5 + 1) * 2 = 12 bytes of text at level 1, besides
  // its entry. This sum must match what BuildBuffer writes.
  std::size_t chars = share.name.size() + 1;
  if (level >= 1) chars += share.remark.size() + 1;
  if (level >= 2) chars += share.path.size() + 1;
  return EntrySize(level) + chars * sizeof(WCHAR);
}

// One block: the entries, then the texts they point at. Freed by NetApiBufferFree (free).
BYTE* BuildBuffer(const std::vector<Share>& shares, const std::vector<WideShare>& wide, std::size_t first,
                  std::size_t count, DWORD level) {
  std::size_t total = 0;
  for (std::size_t i = first; i < first + count; ++i)
    total += BytesOf(wide[i], level);
  // At least one byte is asked for, because calloc may return null for zero bytes and an empty
  // list would then look like a lack of memory.
  auto* block = static_cast<BYTE*>(std::calloc(1, std::max<std::size_t>(total, 1)));
  if (block == nullptr) return nullptr;
  auto* text = reinterpret_cast<WCHAR*>(block + count * EntrySize(level));
  // Copies a text with its NUL, moves the write position past it and returns where the copy
  // starts. The pointers stored in the entries thus lead into the block itself and die with it.
  const auto put = [&text](const std::u16string& value) {
    WCHAR* start = text;
    std::memcpy(text, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
    text += value.size() + 1;
    return start;
  };
  for (std::size_t n = 0; n < count; ++n) {
    const Share& share = shares[first + n];
    const WideShare& w = wide[first + n];
    // The last branch takes whatever is not 0 or 1, so callers must have refused unknown levels
    // through EntrySize.
    if (level == 0) {
      reinterpret_cast<SHARE_INFO_0*>(block)[n].shi0_netname = put(w.name);
    } else if (level == 1) {
      SHARE_INFO_1& entry = reinterpret_cast<SHARE_INFO_1*>(block)[n];
      entry.shi1_netname = put(w.name);
      entry.shi1_type = share.type;
      entry.shi1_remark = put(w.remark);
    } else {
      SHARE_INFO_2& entry = reinterpret_cast<SHARE_INFO_2*>(block)[n];
      entry.shi2_netname = put(w.name);
      entry.shi2_type = share.type;
      entry.shi2_remark = put(w.remark);
      entry.shi2_permissions = 0;
      entry.shi2_max_uses = 0xFFFFFFFFu;
      entry.shi2_current_uses = 0;
      entry.shi2_path = put(w.path);
      entry.shi2_passwd = nullptr;
    }
  }
  return block;
}

// Any other text counts as remote, this machine's own name included.
bool IsLocal(LMSTR server_name) {
  return server_name == nullptr || server_name[0] == u'\0';
}

}  // namespace

// Returns the first error found, or an empty text for a good list. A missing list (null) is
// accepted.
std::string ValidateShares(const json& list) {
  if (list.is_null()) return {};
  if (!list.is_array()) return "shares: must be an array";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& s = list[i];
    const std::string at = "shares[" + std::to_string(i) + "]";
    if (!s.is_object()) return at + ": must be an object";
    for (const char* text : {"name", "path", "remark"}) {
      if (s.contains(text) && !s[text].is_string()) return at + "." + text + ": expected a text";
    }
    if (!s.contains("name") || s["name"].get<std::string>().empty()) return at + ".name: missing";
    const std::string name = s["name"].get<std::string>();
    if (name.size() > kNameLimit) return at + ".name: longer than 80 characters";
    if (s.contains("type") &&
        (!s["type"].is_number_unsigned() || s["type"].get<std::uint64_t>() > 0xFFFFFFFFu))
      return at + ".type: expected a share type";
    // Names are compared without case, as NetShareGetInfo looks them up: with both "Data" and
    // "DATA" present, the second could not be reached.
    for (const std::string& seen : names)
      if (strcasecmp(seen.c_str(), name.c_str()) == 0) return at + ".name: '" + name + "' is there twice";
    names.push_back(name);
  }
  return {};
}

std::vector<Share> CurrentShares() {
  const json& section = MachineSection("shares");
  CheckSectionOnce(section, "shares.json", ValidateShares);
  json list = section;
  const json changed = ReadHostState(kSharesStateFile);
  // Null means that nothing was changed. An empty array is a change of its own and hides all the
  // described shares. A bad list is reported and the description stays in force.
  if (!changed.is_null()) {
    if (std::string error = ValidateShares(changed); error.empty())
      list = changed;
    else
      std::fprintf(stderr, "%s: %s is ignored: %s\n", winhost::ProgramName(), kSharesStateFile,
                   error.c_str());
  }
  std::vector<Share> shares;
  if (list.is_array())
    for (const json& s : list)
      shares.push_back(ShareFromJson(s));
  return shares;
}

bool SetShares(const std::vector<Share>& shares) {
  json list = json::array();
  for (const Share& share : shares)
    list.push_back(ShareToJson(share));
  // Checked before writing, since CurrentShares would ignore a bad list and the change would seem
  // to have worked.
  if (!ValidateShares(list).empty()) return false;
  return UpdateHostState(kSharesStateFile, [&](json& state) { state = list; });
}

bool SetShareFailure(const std::string& call, DWORD code) {
  if (std::none_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; }))
    return false;
  return UpdateHostState(kFailFile, [&](json& state) {
    // Absent state is null and has to become an object before a key is set or erased. The other
    // call's entry is kept.
    if (!state.is_object()) state = json::object();
    if (code == 0)
      state.erase(call);
    else
      state[call] = code;
  });
}

}  // namespace winhost::netapi

namespace netapi = winhost::netapi;

NET_API_STATUS NetShareEnum(LMSTR server_name, DWORD level, LPBYTE* buffer, DWORD preferred_maximum_length,
                            LPDWORD entries_read, LPDWORD total_entries, LPDWORD resume_handle) {
  if (buffer == nullptr || entries_read == nullptr || total_entries == nullptr)
    return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *entries_read = 0;
  *total_entries = 0;
  // Comes after the outputs are cleared, so a caller sees no stale buffer or counts when the
  // failure strikes.
  if (DWORD code = netapi::InjectedFailure("NetShareEnum"); code != 0) return code;
  if (!netapi::IsLocal(server_name)) return ERROR_BAD_NETPATH;
  if (netapi::EntrySize(level) == 0) return ERROR_INVALID_LEVEL;
  const std::vector<netapi::Share> shares = netapi::CurrentShares();
  std::vector<netapi::WideShare> wide;
  wide.reserve(shares.size());
  for (const netapi::Share& share : shares)
    wide.push_back(netapi::Widen(share));
  // The resume handle is an index into the list, which is read afresh on each call. One past the
  // end is brought back to the end, giving no entries and success.
  const std::size_t first =
      resume_handle != nullptr ? std::min<std::size_t>(*resume_handle, shares.size()) : 0;
  std::size_t count = shares.size() - first;
  if (preferred_maximum_length != MAX_PREFERRED_LENGTH) {
    std::size_t bytes = 0;
    count = 0;
    // The first entry is taken even when it exceeds the limit, or a caller with a small limit
    // would never get on. With three shares of 40 bytes and a limit of 100, two fit (80) and the
    // third would make 120. The call gives 2 of 3, handle 2 and ERROR_MORE_DATA; the next gives 1
    // of 1 and resets the handle to 0.
    while (first + count < shares.size() &&
           (count == 0 || bytes + netapi::BytesOf(wide[first + count], level) <= preferred_maximum_length)) {
      bytes += netapi::BytesOf(wide[first + count], level);
      ++count;
    }
  }
  BYTE* block = netapi::BuildBuffer(shares, wide, first, count, level);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *buffer = block;
  *entries_read = static_cast<DWORD>(count);
  *total_entries = static_cast<DWORD>(shares.size() - first);
  const bool more = first + count < shares.size();
  if (resume_handle != nullptr) *resume_handle = more ? static_cast<DWORD>(first + count) : 0;
  return more ? ERROR_MORE_DATA : NERR_Success;
}

NET_API_STATUS NetShareGetInfo(LMSTR server_name, LMSTR net_name, DWORD level, LPBYTE* buffer) {
  if (buffer == nullptr || net_name == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (DWORD code = netapi::InjectedFailure("NetShareGetInfo"); code != 0) return code;
  if (!netapi::IsLocal(server_name)) return ERROR_BAD_NETPATH;
  if (netapi::EntrySize(level) == 0) return ERROR_INVALID_LEVEL;
  const std::vector<netapi::Share> shares = netapi::CurrentShares();
  const std::string wanted = winhost::WideToAnsi(net_name);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (strcasecmp(shares[i].name.c_str(), wanted.c_str()) != 0) continue;
    // Lists of one let BuildBuffer be used unchanged, with the same layout as an enumeration.
    const std::vector<netapi::Share> one = {shares[i]};
    const std::vector<netapi::WideShare> wide = {netapi::Widen(shares[i])};
    BYTE* block = netapi::BuildBuffer(one, wide, 0, 1, level);
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    *buffer = block;
    return NERR_Success;
  }
  return NERR_NetNameNotFound;
}

// Matches the calloc in BuildBuffer. One call releases entries and texts together, and null is
// allowed.
NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  std::free(buffer);
  return NERR_Success;
}

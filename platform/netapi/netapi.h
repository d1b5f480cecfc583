// Network shares of the simulated host: NetShareEnum, NetShareGetInfo (levels 0, 1 and 2) and
// NetApiBufferFree, over the machine description's "shares" section, or the list that
// `winhost share add|remove` last wrote for the whole host (state file "shares.json" under the host root).
//
// Section form: [{"name": "ADMIN$", "path": "C:\\Windows", "remark": "Remote Admin",
//                 "type": 2147483648}, ...]
// "type" is the share type (0 a disk folder, 3 interprocess communication; 0x80000000 marks the special
// shares), default 0; "path" and "remark" default to "". Names are at most 80 characters, unique
// without case. A section not of this form ends the process with exit code 78 and a message naming the
// file and the entry at fault.
//
// Only the local server is served: a server name other than null or "" fails with ERROR_BAD_NETPATH.
// Either call can be made to fail for the whole host: `winhost share fail CALL CODE` (state file
// "share_failures.json"); code 0 makes it work again.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

using NET_API_STATUS = DWORD;
using LMSTR = LPWSTR;

constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_NetNameNotFound = 2310;
constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;

constexpr DWORD STYPE_DISKTREE = 0;
constexpr DWORD STYPE_PRINTQ = 1;
constexpr DWORD STYPE_DEVICE = 2;
constexpr DWORD STYPE_IPC = 3;
constexpr DWORD STYPE_SPECIAL = 0x80000000u;

struct SHARE_INFO_0 {
  LMSTR shi0_netname;
};
struct SHARE_INFO_1 {
  LMSTR shi1_netname;
  DWORD shi1_type;
  LMSTR shi1_remark;
};
struct SHARE_INFO_2 {
  LMSTR shi2_netname;
  DWORD shi2_type;
  LMSTR shi2_remark;
  DWORD shi2_permissions;
  DWORD shi2_max_uses;
  DWORD shi2_current_uses;
  LMSTR shi2_path;
  LMSTR shi2_passwd;
};
using PSHARE_INFO_2 = SHARE_INFO_2*;

// The shares at `level` in one buffer that NetApiBufferFree releases: with MAX_PREFERRED_LENGTH all of
// them; otherwise those that fit in `preferred_maximum_length` bytes (at least one), ERROR_MORE_DATA
// while more follow, and `resume_handle` (when given) to go on from. ERROR_INVALID_LEVEL for a level
// other than 0, 1, 2; ERROR_INVALID_PARAMETER for a null output.
NET_API_STATUS NetShareEnum(LMSTR server_name, DWORD level, LPBYTE* buffer, DWORD preferred_maximum_length,
                            LPDWORD entries_read, LPDWORD total_entries, LPDWORD resume_handle);
// One share by name (without case); NERR_NetNameNotFound when the host has none of that name.
NET_API_STATUS NetShareGetInfo(LMSTR server_name, LMSTR net_name, DWORD level, LPBYTE* buffer);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);

namespace winhost::netapi {

inline constexpr char kSharesStateFile[] = "shares.json";

struct Share {
  std::string name;
  std::string path;
  std::string remark;
  DWORD type = STYPE_DISKTREE;
};

// The host's shares now.
std::vector<Share> CurrentShares();
// "" when the list is of the section's form, else "entry: what is wrong".
std::string ValidateShares(const nlohmann::json& list);
// Writes the host's list (for the tool and tests); checked first. False when it is not of the form or
// could not be written.
bool SetShares(const std::vector<Share>& shares);
// Makes NetShareEnum or NetShareGetInfo fail with `code` in every process of the host (0: it works
// again). False for a call of another name or when the state can't be stored.
bool SetShareFailure(const std::string& call, DWORD code);

}  // namespace winhost::netapi

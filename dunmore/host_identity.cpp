/*
 * Fills the identity fields of the OSInformation record: host GUID, time of the last full pass,
 * share count, web port and file system condition. UpdateHostIdentity drives it: a full pass saves
 * the system version and settles the GUID from SMBIOS or the registry, and a periodic pass uses
 * the saved version to decide whether shares are counted. The version and the loaded SMBIOS table
 * are process-wide state behind one mutex that isn't recursive, so the lock must be released
 * before calling another function that takes it. The table is held only between LoadSmbios and
 * FreeSmbios.
 */
#include "dunmore/host_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "dunmore/file_systems.h"
#include "dunmore/host_event.h"
#include "dunmore/store_keys.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/time.h"
#include "platform/netapi/netapi.h"
#include "platform/rpc/rpc.h"

namespace dunmore {
namespace {

namespace osi = os_information;

constexpr BYTE kSmbiosGuidType = 226;
constexpr BYTE kSmbiosSystemType = 1;
constexpr BYTE kSmbiosStatusType = 198;
// Upper case, because CountKpzShares folds share names to upper case before comparing.
constexpr char16_t kKpzSharePrefix[] = u"KPZIS1";
constexpr std::size_t kKpzSharePrefixLength = 6;

// The mutex guards all the other members. The version stays 0.0 until a full pass has read it, and
// until then periodic passes report no shares.
struct Identity {
  std::mutex mutex;
  DWORD major = 0;  // of the last full pass's version information
  DWORD minor = 0;
  std::unique_ptr<SMBIOS> smbios;  // loaded when set
};

Identity& State() {
  static Identity identity;
  return identity;
}

// Rejects 16 zero bytes and 16 bytes of 0xFF, neither of which identifies a host.
bool Usable(const BYTE* bytes) {
  const bool zero = std::all_of(bytes, bytes + 16, [](BYTE b) { return b == 0; });
  const bool ones = std::all_of(bytes, bytes + 16, [](BYTE b) { return b == 0xFF; });
  return !zero && !ones;
}

// Looks only at the first structure of the type. Its length must cover the whole GUID: at offset 4
// at least 20 bytes, at offset 8 at least 24.
std::optional<HostGuid> GuidAt(const SMBIOS& table, BYTE type, std::size_t offset) {
  const SMBIOS_RECORD* record = table.GetRecordByType(type, 0);
  if (record == nullptr || record->Length() < offset + 16 || !record->Has(offset, 16) ||
      !Usable(record->Data() + offset))
    return std::nullopt;
  HostGuid guid;
  std::memcpy(guid.data(), record->Data() + offset, guid.size());
  return guid;
}

// Stores the three numeric parts with the counterparts of the helpers FormatGuidText reads them
// with, so that the text shows them unchanged.
HostGuid FromUuid(const UUID& uuid) {
  HostGuid guid{};
  records::PutU32(guid.data(), uuid.Data1);
  records::PutU16(guid.data() + 4, uuid.Data2);
  records::PutU16(guid.data() + 6, uuid.Data3);
  std::memcpy(guid.data() + 8, uuid.Data4, 8);
  return guid;
}

// A stored "hostGUID" of exactly 16 bytes; none when it can't be read or has another size.
std::optional<HostGuid> StoredGuid(HKEY key) {
  HostGuid guid{};
  DWORD size = static_cast<DWORD>(guid.size());
  if (RegQueryValueExW(key, kHostGuidValue, nullptr, nullptr, guid.data(), &size) != ERROR_SUCCESS ||
      size != guid.size())
    return std::nullopt;
  return guid;
}

// Gives 0 for a value that is missing or not exactly four bytes, which makes SettleHostGuid prefer
// the stored GUID. The registry type isn't checked.
DWORD StoredFlag(HKEY key) {
  BYTE flag[4] = {};
  DWORD size = sizeof flag;
  if (RegQueryValueExW(key, kUseSmbiosGuidValue, nullptr, nullptr, flag, &size) != ERROR_SUCCESS ||
      size != sizeof flag)
    return 0;
  return records::GetU32(flag);
}

// A new GUID from the UUID generator (its local-only warning counts as success); none on failure.
std::optional<HostGuid> NewGuid() {
  UUID uuid{};
  const RPC_STATUS status = UuidCreate(&uuid);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {
    ReportHostEvent(kEventNewGuidFailed, "A new host GUID could not be made", static_cast<DWORD>(status));
    return std::nullopt;
  }
  return FromUuid(uuid);
}

// The full pass's part: the GUID decision over SMBIOS and the stored values.
DWORD SettleHostGuid(osi::Record& record) {
  HostGuid guid{};
  bool from_smbios = false;
  if (LoadSmbios()) {
    std::optional<HostGuid> found;
    {
      // The inner scope ends the lock before FreeSmbios takes the same mutex. The table is tested
      // again because another thread may have freed it since LoadSmbios returned.
      Identity& s = State();
      std::lock_guard lock(s.mutex);
      if (s.smbios) found = SmbiosHostGuid(*s.smbios);
    }
    if (found) {
      guid = *found;
      std::memcpy(record.data() + osi::kHostGuid, guid.data(), guid.size());
      osi::PutText(record, osi::kHostGuidText, osi::kHostGuidTextWidth, FormatGuidText(guid));
      from_smbios = true;
    } else {
      osi::PutText(record, osi::kHostGuidText, osi::kHostGuidTextWidth, "");
    }
    FreeSmbios();
  }
  OpenKey key;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, key.Out(), &disposition);
  if (status != ERROR_SUCCESS) {
    ReportHostEvent(kEventAgentKeyFailed, "The agent key could not be opened or created",
                    static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  // A new key takes its flag from whether SMBIOS gave a GUID. In an existing key the stored flag
  // decides, so a host that stored 0 keeps its stored GUID even when SMBIOS offers one.
  const bool existed = disposition == REG_OPENED_EXISTING_KEY;
  DWORD flag = from_smbios ? 1 : 0;
  if (existed) {
    flag = StoredFlag(key.Get());
    // A stored flag with no SMBIOS GUID to go with it would store zeros over the host's GUID: the
    // stored GUID (or a new one) is used, and the flag says so.
    if (flag != 0 && !from_smbios) flag = 0;
  }
  BYTE flag_bytes[4];
  records::PutU32(flag_bytes, flag);
  RegSetValueExW(key.Get(), kUseSmbiosGuidValue, 0, REG_DWORD, flag_bytes, sizeof flag_bytes);
  if (existed && flag == 0) {
    // A usable stored GUID goes into the record and needs no writing back. Stored zeros are
    // refused here, so a new GUID is tried.
    if (std::optional<HostGuid> stored = StoredGuid(key.Get()); stored && Usable(stored->data())) {
      std::memcpy(record.data() + osi::kHostGuid, stored->data(), stored->size());
      return 0;
    }
  }
  if (flag == 0) {
    // If no GUID can be made, zeros are recorded and stored; the next full pass finds them
    // unusable and tries again.
    guid = NewGuid().value_or(HostGuid{});
    std::memcpy(record.data() + osi::kHostGuid, guid.data(), guid.size());
  }
  // With a nonzero flag, guid still holds the SMBIOS GUID, since the flag was cleared above when
  // there was none.
  status =
      RegSetValueExW(key.Get(), kHostGuidValue, 0, REG_BINARY, guid.data(), static_cast<DWORD>(guid.size()));
  if (status != ERROR_SUCCESS) {
    ReportHostEvent(kEventHostGuidWriteFailed, "The host GUID could not be stored",
                    static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  return 0;
}

}  // namespace

// An all-zero GUID gives an empty text. Any other gives 36 characters, which fit the 40-byte
// buffer with their NUL.
std::string FormatGuidText(const HostGuid& guid) {
  if (std::all_of(guid.begin(), guid.end(), [](BYTE b) { return b == 0; })) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(records::GetU32(guid.data())),
                static_cast<unsigned>(records::GetU16(guid.data() + 4)),
                static_cast<unsigned>(records::GetU16(guid.data() + 6)), guid[8], guid[9], guid[10], guid[11],
                guid[12], guid[13], guid[14], guid[15]);
  return text;
}

// A failed listing is reported and returns 0, so callers can't tell it from a host without
// matching shares.
DWORD CountKpzShares() {
  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  const NET_API_STATUS status =
      NetShareEnum(nullptr, 2, &buffer, MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  if (status != NERR_Success) {
    if (buffer != nullptr) NetApiBufferFree(buffer);
    ReportHostEvent(kEventShareListFailed, "The network shares could not be listed", status);
    return 0;
  }
  DWORD count = 0;
  const auto* shares = reinterpret_cast<const SHARE_INFO_2*>(buffer);
  for (DWORD i = 0; i < read; ++i) {
    const char16_t* name = shares[i].shi2_netname;
    if (name == nullptr) continue;
    std::size_t n = 0;
    // Stops at the first mismatch or at the NUL, so a short name isn't read past its end.
    // "kpzis1data" reaches n = 6 and counts; "KPZIS" ends at 5 and doesn't.
    for (; n < kKpzSharePrefixLength && name[n] != u'\0'; ++n) {
      const char16_t c = name[n] >= u'a' && name[n] <= u'z' ? static_cast<char16_t>(name[n] - 32) : name[n];
      if (c != kKpzSharePrefix[n]) break;
    }
    if (n == kKpzSharePrefixLength) ++count;
  }
  NetApiBufferFree(buffer);
  return count;
}

// The type 1 structure is also the fallback when the type 226 one exists but is too short or holds
// an unusable GUID.
std::optional<HostGuid> SmbiosHostGuid(const SMBIOS& table) {
  if (std::optional<HostGuid> guid = GuidAt(table, kSmbiosGuidType, 4)) return guid;
  return GuidAt(table, kSmbiosSystemType, 8);
}

// Swaps two codes on the way: byte 2 becomes 3 and byte 3 becomes 2, while 0 stays 0. Anything
// else, including a structure too short to have offset 10, gives 1.
DWORD SmbiosType198StatusOf(const SMBIOS& table) {
  const SMBIOS_RECORD* record = table.GetRecordByType(kSmbiosStatusType, 0);
  if (record == nullptr || record->Length() < 11 || !record->Has(10, 1)) return 1;
  switch (record->GetByte(10)) {
    case 0:
      return 0;
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return 1;
  }
}

bool LoadSmbios() {
  auto table = std::make_unique<SMBIOS>();
  // Major and minor version are packed into one number for the comparison: 2.1 gives 0x0201 and
  // passes, 2.0 gives 0x0200 and fails.
  const bool usable = table->IsValid() && (table->MajorVersion() << 8 | table->MinorVersion()) >= 0x0201;
  Identity& s = State();
  std::lock_guard lock(s.mutex);
  // An unusable table also drops the one held before, so the result and IsSmbiosLoaded agree.
  s.smbios = usable ? std::move(table) : nullptr;
  return usable;
}

bool IsSmbiosLoaded() {
  Identity& s = State();
  std::lock_guard lock(s.mutex);
  return s.smbios != nullptr;
}

// The pointer is used after the lock is released, so callers must finish with it before the table
// is replaced or freed. A null `structure` asks only whether one exists.
bool FindSmbiosStructure(BYTE type, int instance, const SMBIOS_RECORD** structure) {
  Identity& s = State();
  std::lock_guard lock(s.mutex);
  const SMBIOS_RECORD* record = s.smbios ? s.smbios->GetRecordByType(type, instance) : nullptr;
  if (structure != nullptr) *structure = record;
  return record != nullptr;
}

void FreeSmbios() {
  Identity& s = State();
  std::lock_guard lock(s.mutex);
  s.smbios.reset();
}

// Loads a fresh table and frees it afterwards, so a table that a caller had loaded before is gone
// too. Without a usable table the status is 1.
DWORD SmbiosType198Status() {
  DWORD status = 1;
  if (LoadSmbios()) {
    Identity& s = State();
    std::lock_guard lock(s.mutex);
    if (s.smbios) status = SmbiosType198StatusOf(*s.smbios);
  }
  FreeSmbios();
  return status;
}

DWORD UpdateHostIdentity(osi::Record& record, bool full, bool periodic) {
  if (full) {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // A failure here is only reported: the version of an earlier full pass stays in use.
    if (GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) {
      Identity& s = State();
      std::lock_guard lock(s.mutex);
      s.major = version.dwMajorVersion;
      s.minor = version.dwMinorVersion;
    } else {
      ReportHostEvent(kEventVersionFailed, "The version information could not be read", GetLastError());
    }
    // An error ends the update before the time stamp, share count, port and file system condition
    // are touched.
    if (DWORD error = SettleHostGuid(record); error != 0) return error;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The year takes two bytes, high byte first: 2024 is 0x07E8 and is stored as 7, 232.
    const BYTE stamp[osi::kLastFullPassWidth] = {
        static_cast<BYTE>(now.wYear >> 8), static_cast<BYTE>(now.wYear), static_cast<BYTE>(now.wMonth),
        static_cast<BYTE>(now.wDay),       static_cast<BYTE>(now.wHour), static_cast<BYTE>(now.wMinute),
        static_cast<BYTE>(now.wSecond)};
    std::memcpy(record.data() + osi::kLastFullPass, stamp, sizeof stamp);
    osi::PutU32(record, osi::kShareCount, 0);
  }
  if (periodic) {
    DWORD major = 0;
    DWORD minor = 0;
    {
      // Copies the version out so that the lock isn't held while the shares are listed.
      Identity& s = State();
      std::lock_guard lock(s.mutex);
      major = s.major;
      minor = s.minor;
    }
    // Shares are counted from version 3.6 on: 3.5 gives 0, while 3.51 has minor 51 and counts.
    osi::PutU32(record, osi::kShareCount, major >= 4 || (major == 3 && minor >= 6) ? CountKpzShares() : 0);
  }
  // Set before the lookup, so a missing key, or a port value that isn't four bytes, leaves
  // 0xFFFFFFFF instead of an old port.
  osi::PutU32(record, osi::kHttpPort, 0xFFFFFFFFu);
  osi::PutU32(record, osi::kFileSystemCondition, WorstFileSystemCondition());
  OpenKey web;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebManagementKey, 0, KEY_READ, web.Out()) == ERROR_SUCCESS) {
    BYTE port[4];
    DWORD size = sizeof port;
    if (RegQueryValueExW(web.Get(), u"HTTPPort", nullptr, nullptr, port, &size) == ERROR_SUCCESS &&
        size == sizeof port)
      osi::PutU32(record, osi::kHttpPort, records::GetU32(port));
  }
  return 0;
}

void ResetHostIdentityForTesting() {
  Identity& s = State();
  std::lock_guard lock(s.mutex);
  s.major = 0;
  s.minor = 0;
  s.smbios.reset();
}

}  // namespace dunmore

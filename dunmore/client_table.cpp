/*
 * Turns INI files found in a folder into numbered binary rows of a registry table, and removes
 * rows by computer name. ScanClientIniFiles finds the folder, reads a file's texts, has
 * BuildClientRow decode them into a record and AddOrUpdateClientRow store it, then deletes the
 * file. InitClientTable has to run first: it creates the keys and sets the shared row count, which
 * numbering, removal and the time stamp read. Rows carry the numbers 0 to count - 1, in the value
 * name and in the record. Nothing here takes a lock, so scan and removal must not overlap.
 */
#include "dunmore/client_table.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "dunmore/host_data.h"
#include "dunmore/host_event.h"
#include "dunmore/store_keys.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/files/ansi_file_calls.h"
#include "platform/files/drive_files.h"
#include "platform/netapi/netapi.h"
#include "platform/winsock/winsock.h"

namespace dunmore {
namespace {

constexpr char kSection[] = "ClientData";
// Also the fallback for a missing ComputerName, so a file without that key and one that says
// "Unknown" end alike: BuildClientRow gives no row.
constexpr char kUnknownName[] = "Unknown";
constexpr char kDefaultIpx[] = "FFFFFFFFFFFF@FFFFFFFF";
constexpr char kDefaultIp[] = "255.255.255.255";
constexpr char kDefaultGuid[] = "00000000000000000000000000000000";
constexpr char kZeroCommunity[] = "000000000000";
constexpr WCHAR kClientIniValue[] = u"ClientIni";
constexpr WCHAR kDefaultCommunityValue[] = u"DefaultCommunity";
constexpr char kDefaultFolder[] = "%SystemRoot%\\system32\\kpzmgmt\\kpzdata";
constexpr std::size_t kPathLimit = 260;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An INI string of the client file, cut to `width` characters.
std::string IniText(const std::string& file, const char* key, const char* fallback, std::size_t width) {
  // One byte more than the width, because the call counts the closing NUL in the buffer size:
  // width 15 needs 16 bytes, and a longer value is cut to 15 characters.
  std::vector<char> buffer(width + 1, '\0');
  GetPrivateProfileStringA(kSection, key, fallback, buffer.data(), static_cast<DWORD>(buffer.size()),
                           file.c_str());
  return buffer.data();
}

// Whether "ClientIni" exists under the settings key (any type, at most 260 bytes).
bool ScanEnabled() {
  OpenKey settings;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, settings.Out()) != ERROR_SUCCESS)
    return false;
  BYTE data[kPathLimit];
  DWORD size = sizeof data;
  return RegQueryValueExW(settings.Get(), kClientIniValue, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
}

// An absolute path on a drive of this host ("X:\..."), without a ".." part: the only folder a file in a
// share may send the scan to, since it deletes files there.
bool IsLocalFolder(const std::string& path) {
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/'))
    return false;
  std::size_t start = 3;
  // Checks the parts between separators of either kind. "C:\Clients\..\Windows" gives "Clients",
  // then "..", and is refused; "a..b" passes, since only a whole part equal to ".." counts.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// A count of 0 gives a stamp of zeros instead of a time. Otherwise the UTC time is split into
// bytes, the year's high byte first: 2024 is 0x07E8, stored as 0x07 and 0xE8.
client_mod_time::Record ModTimeNow(DWORD count) {
  client_mod_time::Record stamp{};
  if (count == 0) return stamp;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  stamp[client_mod_time::kYearHigh] = static_cast<BYTE>(now.wYear >> 8);
  stamp[client_mod_time::kYearLow] = static_cast<BYTE>(now.wYear);
  // The clients read the month and the day one higher than the calendar's.
  stamp[client_mod_time::kMonthPlusOne] = static_cast<BYTE>(now.wMonth + 1);
  // 31 December is thus stored as month 13 and day 32; a reader must subtract one from both.
  stamp[client_mod_time::kDayPlusOne] = static_cast<BYTE>(now.wDay + 1);
  stamp[client_mod_time::kHour] = static_cast<BYTE>(now.wHour);
  stamp[client_mod_time::kMinute] = static_cast<BYTE>(now.wMinute);
  stamp[client_mod_time::kSecond] = static_cast<BYTE>(now.wSecond);
  return stamp;
}

// Reads the shared count, so the count must be set before this is called: a stale 0 would stamp
// zeros on a table that has rows.
DWORD WriteModTime(HKEY clients) {
  const client_mod_time::Record stamp = ModTimeNow(host_data::ClientCount());
  return static_cast<DWORD>(RegSetValueExW(clients, client_mod_time::kValueName, 0, REG_BINARY, stamp.data(),
                                           static_cast<DWORD>(stamp.size())));
}

// Writes ClientModTime when the Clients key opens.
void StampTable() {
  OpenKey clients;
  if (OpenStoreKey(client_row::kClientsKey, KEY_READ | KEY_SET_VALUE, clients) == 0)
    WriteModTime(clients.Get());
}

// The sizes are compared first because strncasecmp looks at no more than name.size() characters:
// without that, "PC1" would match a stored "PC10".
bool SameNameNoCase(const client_row::Record& row, std::string_view name) {
  const std::string stored =
      records::GetText(row.data() + client_row::kComputerName, client_row::kComputerNameSize);
  return stored.size() == name.size() && strncasecmp(stored.c_str(), name.data(), name.size()) == 0;
}

}  // namespace

std::string DefaultCommunity() {
  OpenKey settings;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, settings.Out()) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = 0;
    // Asks for type and size first, then reads the text. A value that grew in between fails the
    // second query with ERROR_MORE_DATA and gives the zeros, as a missing key or another type
    // does.
    if (RegQueryValueExW(settings.Get(), kDefaultCommunityValue, nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      std::vector<BYTE> data(static_cast<std::size_t>(size) + sizeof(WCHAR), 0);
      DWORD read = size;
      if (RegQueryValueExW(settings.Get(), kDefaultCommunityValue, nullptr, &type, data.data(), &read) ==
              ERROR_SUCCESS &&
          type == REG_SZ) {
        // The length comes from the byte count, since the registry does not ensure that REG_SZ
        // data ends in a NUL. The text is then cut at the first NUL, if there is one.
        std::u16string text(reinterpret_cast<const char16_t*>(data.data()),
                            std::min(read, size) / sizeof(WCHAR));
        if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
        std::string ansi = winhost::WideToAnsi(text);
        if (ansi.size() > kCommunityWidth) ansi.resize(kCommunityWidth);
        return ansi;
      }
    }
  }
  return kZeroCommunity;
}

// A pair is written whole or not at all: "abcde" gives AB CD, and "12g4" gives only 12. Bytes of
// `out` past the returned count keep what they held, which BuildClientRow needs for its 0xFF fill.
std::size_t DecodeHexPairs(std::string_view text, BYTE* out, std::size_t capacity) {
  std::size_t written = 0;
  for (std::size_t i = 0; i + 1 < text.size() && written < capacity; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out[written++] = static_cast<BYTE>(high << 4 | low);
  }
  return written;
}

std::optional<client_row::Record> BuildClientRow(const ClientIniValues& values) {
  if (values.computer_name.empty() || values.computer_name == kUnknownName) return std::nullopt;
  client_row::Record row{};
  // 0xFF in all bytes stands for an absent address. The fill comes first because the decoding
  // below may write part of a field or nothing.
  std::memset(row.data() + client_row::kIpx, 0xFF, client_row::kIpxSize);
  std::memset(row.data() + client_row::kIpv4, 0xFF, client_row::kIpv4Size);
  records::PutText(row.data() + client_row::kComputerName, client_row::kComputerNameSize,
                   values.computer_name);
  // IPX: the network number after "@" first, then the node before it.
  if (const std::size_t at = values.ipx.find('@'); at != std::string::npos) {
    BYTE* field = row.data() + client_row::kIpx;
    // The node goes right after the network bytes really decoded, not to a fixed offset:
    // "0A0B0C0D0E0F@01020304" gives 01020304 0A0B0C0D0E0F, while "12@3456zz99" gives 3456 12 and
    // leaves seven bytes at 0xFF.
    const std::size_t network =
        DecodeHexPairs(std::string_view(values.ipx).substr(at + 1), field, client_row::kIpxSize);
    DecodeHexPairs(std::string_view(values.ipx).substr(0, at), field + network,
                   client_row::kIpxSize - network);
  }
  if (!values.ip.empty()) {
    // inet_addr's value holds the address in network byte order, first byte lowest.
    records::PutU32(row.data() + client_row::kIpv4, inet_addr(values.ip.c_str()));
  }
  const std::size_t community =
      DecodeHexPairs(values.community, row.data() + client_row::kCommunity,
                     std::min<std::size_t>(client_row::kCommunitySize, kCommunityWidth / 2));
  // Stored because the zero bytes after a short community could not be told from bytes that belong
  // to it.
  row[client_row::kCommunityCount] = static_cast<BYTE>(community);
  DecodeHexPairs(values.guid, row.data() + client_row::kGuid, client_row::kGuidSize);
  return row;
}

std::string FindClientIniFolder() {
  std::string folder;
  LPBYTE buffer = nullptr;
  char16_t netlogon[] = u"NETLOGON";
  if (NetShareGetInfo(nullptr, netlogon, 2, &buffer) == NERR_Success && buffer != nullptr) {
    const auto* share = reinterpret_cast<const SHARE_INFO_2*>(buffer);
    std::string ini = share->shi2_path != nullptr ? winhost::WideToAnsi(share->shi2_path) : std::string();
    // The path is already copied into `ini`; `share` points into this buffer and must not be used
    // after the call.
    NetApiBufferFree(buffer);
    if (!ini.empty() && ini.back() != '\\') ini += '\\';
    ini += "KPZCLNT.INI";
    char value[kPathLimit] = {};
    GetPrivateProfileStringA("Options", "DestinationDirectory", "", value, sizeof value, ini.c_str());
    folder = value;
    // The file lies in a share: a folder that is not plainly local is not one to delete files in.
    if (!folder.empty() && !IsLocalFolder(folder)) folder.clear();
  }
  if (folder.empty()) {
    char expanded[kPathLimit + 1] = {};
    const DWORD length = ExpandEnvironmentStringsA(kDefaultFolder, expanded, sizeof expanded);
    // The returned length includes the NUL. One above the buffer size means the text did not fit,
    // and a cut path could name another folder.
    if (length == 0 || length > sizeof expanded) return {};
    folder = expanded;
  }
  // The scan appends a backslash and a file name, so closing separators go. Three characters stay,
  // so that a drive's root keeps its backslash.
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
    folder.pop_back();
  return folder;
}

DWORD InitClientTable() {
  OpenKey store;
  if (DWORD error = OpenStore(KEY_ALL_ACCESS, store); error != 0) return error;
  LSTATUS status = ERROR_SUCCESS;
  OpenKey clients;
  RegCreateKeyExW(store.Get(), client_row::kClientsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, clients.Out(), nullptr);
  OpenKey table;
  DWORD count = 0;
  if (RegOpenKeyExW(store.Get(), client_row::kTableKey, 0, KEY_READ, table.Out()) == ERROR_SUCCESS) {
    // The number of values is taken as the row count, so nothing but rows may be stored in this
    // key. The key is non-volatile: rows of an earlier run are counted again here.
    RegQueryInfoKeyW(table.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                     nullptr, nullptr, nullptr);
  } else {
    status = RegCreateKeyExW(store.Get(), client_row::kTableKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, table.Out(), nullptr);
    if (status != ERROR_SUCCESS) {
      ReportHostEvent(kEventKeyCreateFailed, "The client table key could not be created",
                      static_cast<DWORD>(status));
      return static_cast<DWORD>(status);
    }
  }
  host_data::SetClientCount(count);
  if (clients.Get() != nullptr) WriteModTime(clients.Get());
  return 0;
}

void ScanClientIniFiles() {
  if (!ScanEnabled()) return;
  const std::string folder = FindClientIniFolder();
  if (folder.empty()) return;
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((folder + "\\*.INI").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  const std::string community = DefaultCommunity();
  unsigned taken = 0;
  // In a do-while loop `continue` goes to the condition, so a skipped file still moves the search
  // on to the next one.
  do {
    // Only plain files: never a folder, nor what a link points at.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const std::string file = folder + "\\" + found.cFileName;
    ClientIniValues values;
    values.computer_name = IniText(file, "ComputerName", kUnknownName, kComputerNameWidth);
    values.ipx = IniText(file, "NetworkAddressIPX", kDefaultIpx, kIpxWidth);
    values.ip = IniText(file, "NetworkAddressIP", kDefaultIp, kIpWidth);
    values.community = IniText(file, "Community", community.c_str(), kCommunityWidth);
    values.guid = IniText(file, "GUID", kDefaultGuid, kGuidWidth);
    std::optional<client_row::Record> row = BuildClientRow(values);
    if (!row) continue;
    // A file whose row could not be written stays for the next pass.
    if (AddOrUpdateClientRow(*row) != 0) continue;
    // If the delete fails, the next pass reads the same GUID again and updates the same row, so
    // the client is not listed twice.
    DeleteFileA(file.c_str());
    ++taken;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  if (taken != 0) StampTable();
}

DWORD AddOrUpdateClientRow(client_row::Record& row) {
  OpenKey table;
  if (DWORD error = OpenStoreKey(client_row::kTableKey, KEY_ALL_ACCESS, table); error != 0) return error;
  // The GUID identifies a client, so one that changed its name or address keeps its row. `index`
  // follows the registry's own order, not the row numbers; the number is therefore taken from the
  // stored record.
  for (DWORD index = 0;; ++index) {
    char name[20];
    DWORD name_length = sizeof name;
    client_row::Record stored{};
    DWORD size = static_cast<DWORD>(stored.size());
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueA(table.Get(), index, name, &name_length, nullptr, &type, stored.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;  // a longer name or value is no row
    if (std::memcmp(stored.data() + client_row::kGuid, row.data() + client_row::kGuid,
                    client_row::kGuidSize) != 0)
      continue;
    records::PutU32(row.data() + client_row::kRowNumber,
                    records::GetU32(stored.data() + client_row::kRowNumber));
    return WriteBinary(table.Get(), name, row.data(), row.size());
  }
  // The count is the next free number: with rows 0 to 2 it is 3. Reading it here and raising it
  // below are separate steps, so two callers at once could write the same row.
  const DWORD number = host_data::ClientCount();
  records::PutU32(row.data() + client_row::kRowNumber, number);
  const DWORD error =
      WriteBinary(table.Get(), NumberedName(client_row::kNamePrefix, number), row.data(), row.size());
  // Counted only once written: a failed write leaves no gap in the numbering.
  if (error == 0) host_data::SetClientCount(number + 1);
  return error;
}

// Collects the remaining rows in memory, deletes the table key and writes it anew, so the numbers
// close up: without row 1 of 0, 1 and 2, row 2 becomes row 1. Once the count is above 0, this
// happens even when no name matches.
DWORD RemoveHostClient(std::string_view name) {
  const DWORD count = host_data::ClientCount();
  if (count == 0) return 0;
  try {
    std::vector<client_row::Record> kept;
    {
      OpenKey table;
      if (DWORD error = OpenStoreKey(client_row::kTableKey, KEY_ALL_ACCESS, table); error != 0) return error;
      for (DWORD number = 0; number < count; ++number) {
        client_row::Record row{};
        DWORD size = static_cast<DWORD>(row.size());
        const LSTATUS status =
            RegQueryValueExA(table.Get(), NumberedName(client_row::kNamePrefix, number).c_str(), nullptr,
                             nullptr, row.data(), &size);
        // Must end the removal: a row passed over here would be lost when the key is deleted
        // below.
        if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
        if (!SameNameNoCase(row, name)) kept.push_back(row);
      }
    }
    OpenKey store;
    if (DWORD error = OpenStore(KEY_ALL_ACCESS, store); error != 0) return error;
    LSTATUS status = ERROR_SUCCESS;
    if ((status = RegDeleteTreeW(store.Get(), client_row::kTableKey)) != ERROR_SUCCESS)
      return static_cast<DWORD>(status);
    OpenKey table;
    status = RegCreateKeyExW(store.Get(), client_row::kTableKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, table.Out(), nullptr);
    if (status != ERROR_SUCCESS) {
      // The old rows are gone with the deleted key, so no row is left to count.
      host_data::SetClientCount(0);
      return static_cast<DWORD>(status);
    }
    for (DWORD number = 0; number < kept.size(); ++number) {
      records::PutU32(kept[number].data() + client_row::kRowNumber, number);
      if (DWORD error = WriteBinary(table.Get(), NumberedName(client_row::kNamePrefix, number),
                                    kept[number].data(), kept[number].size());
          error != 0) {
        // The count stays with the rows really there.
        host_data::SetClientCount(number);
        return error;
      }
    }
    host_data::SetClientCount(static_cast<DWORD>(kept.size()));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Runs after the count is set, so that removing the last row gives the stamp of zeros.
  StampTable();
  return 0;
}

}  // namespace dunmore

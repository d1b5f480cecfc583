// The client table: management clients leave INI files that describe themselves in a folder of the
// host; every pass takes each one in as a row of the permanent table (client_row::kTableKey, layout:
// host_records.h), deletes the file and stamps "ClientModTime"; SET 1127 removes
// a client by name. The row count lives in the shared section (host_data.h), so that every process
// that loads the library numbers rows alike. Callers serialise the scan and the removal (the host
// agent holds TornelHostMutex around both).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dunmore/host_records.h"
#include "platform/base/types.h"

namespace dunmore {

// The texts of one client INI file (section "ClientData"), each cut to its width.
struct ClientIniValues {
  std::string computer_name;  // "ComputerName", 15 characters
  std::string ipx;            // "NetworkAddressIPX", 21: hexadecimal pairs, network after "@", node before it
  std::string ip;             // "NetworkAddressIP", 15: a dotted IPv4 address
  std::string community;      // "Community", 47: hexadecimal pairs
  std::string guid;           // "GUID", 32: hexadecimal pairs
};

// The widths above.
constexpr std::size_t kComputerNameWidth = 15;
constexpr std::size_t kIpxWidth = 21;
constexpr std::size_t kIpWidth = 15;
constexpr std::size_t kCommunityWidth = 47;
constexpr std::size_t kGuidWidth = 32;

// The community a file without one gets: REG_SZ "DefaultCommunity" under the settings key (cut to 47
// characters), or twelve zeros when there is none.
std::string DefaultCommunity();

// Pairs of hexadecimal digits, high digit first, into at most `capacity` bytes; the text ends at its end,
// at a lone last character or at any character that is no hexadecimal digit. The bytes written.
std::size_t DecodeHexPairs(std::string_view text, BYTE* out, std::size_t capacity);

// The row a file's values give (row number 0), or none when the file is to be skipped: a computer name
// that is empty or "Unknown".
std::optional<client_row::Record> BuildClientRow(const ClientIniValues& values);

// The folder the clients' files are taken from: "DestinationDirectory" of section "Options" in
// "KPZCLNT.INI" of the NETLOGON share's folder when that is an absolute path on a local drive without
// "..", else "%SystemRoot%\system32\kpzmgmt\kpzdata" expanded. Empty when neither can be formed.
std::string FindClientIniFolder();

// At start: creates the permanent keys when missing, takes the row count from the table and writes
// ClientModTime. 0 or the registry error.
DWORD InitClientTable();

// Takes in every "*.INI" regular file of the client folder, while the value "ClientIni" exists under
// the settings key; a file is deleted and counted only once its row is written.
void ScanClientIniFiles();

// Writes `row` over the table's row of the same GUID (taking that row's number), else as a new row
// numbered by the count, which then grows. 0 or the registry error (the count unchanged).
DWORD AddOrUpdateClientRow(client_row::Record& row);

// Drops every row of that computer name (without case) and writes the rest back numbered 0 to n - 1.
// 0, a registry error (a row that can't be read leaves the table as it was), or 8 without memory.
DWORD RemoveHostClient(std::string_view name);

}  // namespace dunmore

// The records only the host agent library writes: client rows and their modification time, CPUUsage
// rows, and the threshold alarm rows it re-links to file systems. Packed, little-endian, read and
// written through records:: at these offsets. Key names are relative to the MIB store (kMibStoreKey)
// unless they say otherwise.
#pragma once

#include <array>
#include <cstddef>

#include "common/records/record_bytes.h"
#include "common/records/software_running.h"
#include "platform/base/types.h"

namespace dunmore {

// One client of the client table, REG_BINARY "ClientTable%03X" (row number) under kTableKey.
namespace client_row {

inline constexpr WCHAR kClientsKey[] = u"TornelPermanent\\Host\\Component\\Clients";
inline constexpr WCHAR kTableKey[] = u"TornelPermanent\\Host\\Component\\Clients\\Table";
inline constexpr char kNamePrefix[] = "ClientTable";

constexpr std::size_t kRowNumber = 0;     // u32, the number in the value name
constexpr std::size_t kComputerName = 4;  // text, at most 15 characters and a NUL
constexpr std::size_t kComputerNameSize = 16;
constexpr std::size_t kIpx = 20;  // 4-byte network number, then 6-byte node; all 0xFF when not given
constexpr std::size_t kIpxSize = 10;
constexpr std::size_t kIpv4 = 30;  // network byte order; 0xFFFFFFFF when not given
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kCommunity = 34;  // community bytes, as many as decoded
constexpr std::size_t kCommunitySize = 49;
constexpr std::size_t kCommunityCount = 83;  // u8
constexpr std::size_t kGuid = 84;            // 16 bytes
constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kSize = 100;
static_assert(kComputerName + kComputerNameSize == kIpx && kIpx + kIpxSize == kIpv4);
static_assert(kIpv4 + kIpv4Size == kCommunity && kCommunity + kCommunitySize == kCommunityCount);
static_assert(kCommunityCount + 1 == kGuid && kGuid + kGuidSize == kSize);

using Record = std::array<BYTE, kSize>;

}  // namespace client_row

// "ClientModTime" under client_row::kClientsKey: the table's last change, from the UTC time, as the
// clients read it: year high byte, year low byte, month + 1, day + 1, hour, minute, second. All zero
// while the table is empty.
namespace client_mod_time {

inline constexpr WCHAR kValueName[] = u"ClientModTime";
constexpr std::size_t kYearHigh = 0;
constexpr std::size_t kYearLow = 1;
constexpr std::size_t kMonthPlusOne = 2;
constexpr std::size_t kDayPlusOne = 3;
constexpr std::size_t kHour = 4;
constexpr std::size_t kMinute = 5;
constexpr std::size_t kSecond = 6;
constexpr std::size_t kSize = 7;

using Record = std::array<BYTE, kSize>;

}  // namespace client_mod_time

// One processor's utilisation, REG_BINARY "CPUUsage%03X" (position in the list) under kKey.
namespace cpu_usage_row {

inline constexpr WCHAR kKey[] = u"TornelHost\\Host\\Component\\CPUUsage";
inline constexpr char kNamePrefix[] = "CPUUsage";

constexpr std::size_t kIndex = 0;       // u32, the processor index
constexpr std::size_t kAverage1 = 4;    // u32 busy %, last sample; 0xFFFFFFFF while there is none
constexpr std::size_t kAverage5 = 8;    // u32, last 5 samples
constexpr std::size_t kAverage30 = 12;  // u32, last 30 samples
constexpr std::size_t kAverage60 = 16;  // u32, last 60 samples
constexpr std::size_t kSize = 20;
static_assert(kAverage60 + 4 == kSize);

// The averages' windows in samples, in record order from kAverage1.
constexpr std::array<std::size_t, 4> kWindows = {1, 5, 30, 60};
constexpr DWORD kNoAverage = 0xFFFFFFFFu;

using Record = std::array<BYTE, kSize>;

}  // namespace cpu_usage_row

// One threshold alarm, a value of any name under kKey. No part of this package creates them; the host
// agent links those that name a volume to its file-system row. Bytes not named here stay as read.
namespace alarm_row {

inline constexpr WCHAR kKey[] = u"TornelPermanent\\Threshold\\AlarmTable";

constexpr std::size_t kRelinked = 4;        // u8, 1 once the alarm was re-linked to a file-system row
constexpr std::size_t kValue12 = 12;        // i32, counts above 5
constexpr std::size_t kValue16 = 16;        // i32, counts above 5
constexpr std::size_t kFileSystemRow = 80;  // u32, the file-system row number the alarm concerns
constexpr std::size_t kActive = 289;        // u8, nonzero for an alarm that counts
constexpr std::size_t kSeverity = 291;      // u8: 4 makes the volume degraded, 6 failed
constexpr std::size_t kText = 292;          // text naming the volume, 128 bytes
constexpr std::size_t kTextSize = 128;
constexpr std::size_t kSize = 420;
static_assert(kText + kTextSize == kSize);

constexpr BYTE kSeverityDegraded = 4;
constexpr BYTE kSeverityFailed = 6;

using Record = std::array<BYTE, kSize>;

}  // namespace alarm_row

// The host agent's view of a SoftwareRunning record (common/records/software_running.h): one program of
// its running-software list, REG_BINARY "SoftwareRunning%03X" (position) under the volatile HKLM
// kKey, outside the MIB store. Bytes not named here are zero.
namespace program_row {

inline constexpr WCHAR kKey[] = u"System\\TornelHost\\Host\\Component\\SoftwareRunning";
inline constexpr char kNamePrefix[] = "SoftwareRunning";

constexpr std::size_t kRowNumber = software_running::kRowNumber;  // u32, the position
constexpr std::size_t kStatus = 4;                                // u8: 0 not yet seen, 1 running, 2 not
constexpr std::size_t kPreviousStatus = 5;                        // u8, the status of the pass before
constexpr std::size_t kFlags = 6;  // u8: the monitor's flag character; 0 for a program seen running
constexpr std::size_t kName = software_running::kName;  // text, at most 255 characters
constexpr std::size_t kNameSize = software_running::kTextSize;
constexpr std::size_t kSize = software_running::kSize;
static_assert(kFlags + 1 == kName);

using Record = std::array<BYTE, kSize>;

}  // namespace program_row

// The appliance record "ApliMisc" under MibStore\TornelHost\Appliance\Component: the product id and
// name from the appliance INI.
namespace apli_misc {

inline constexpr WCHAR kKey[] = u"TornelHost\\Appliance\\Component";
inline constexpr char kValueName[] = "ApliMisc";

constexpr std::size_t kProductId = 0;    // u32; 0xFFFFFFFF without one
constexpr std::size_t kProductName = 4;  // text, at most 80 characters
constexpr std::size_t kProductNameSize = 81;
constexpr std::size_t kSize = 88;  // the last three bytes zero
static_assert(kProductName + kProductNameSize + 3 == kSize);

constexpr DWORD kNoProductId = 0xFFFFFFFFu;
inline constexpr char kDefaultProductName[] = "Tornel Appliance";

using Record = std::array<BYTE, kSize>;

}  // namespace apli_misc

}  // namespace dunmore

// OSInformation: the host operating-system record of the registry MIB store, the REG_BINARY value
// "OSInformation" under MibStore\TornelHost\Host\Component. The host agent library builds it whole;
// the service's host collector and the bridge service read it back, change their own fields and write
// it whole again.
//
// Every writer does its read-patch-write under the named mutex kOsInformationMutexName
// (OsInformationLock), so that no writer's fields are lost to another writer working between its read
// and its write. PatchOsInformation does all of it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/mib_store.h"
#include "common/named_mutex_lock.h"
#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace os_information {

// Where the record lives: under the MIB store (kMibStoreKey).
inline constexpr WCHAR kSubKey[] = u"TornelHost\\Host\\Component";
inline constexpr WCHAR kValueName[] = u"OSInformation";
// The named mutex every writer holds around its read-patch-write.
inline constexpr WCHAR kMutexName[] = u"Global\\TornelOsInformationMutex";

// Field offsets and widths (texts: single-byte, NUL-terminated within their field, zero-filled after).
constexpr std::size_t kOsName = 0;  // text
constexpr std::size_t kOsNameWidth = 256;
constexpr std::size_t kOsVersion = 256;  // text, major.minor
constexpr std::size_t kOsVersionWidth = 256;
constexpr std::size_t kOsBuild = 512;  // text, build and service pack
constexpr std::size_t kOsBuildWidth = 256;
constexpr std::size_t kOsType = 768;       // u8, OS type code (below)
constexpr std::size_t kTelnetState = 769;  // u8, kTelnetInUse or kTelnetFree
constexpr std::size_t kHostGuid = 770;     // 16 bytes, binary
constexpr std::size_t kHostGuidWidth = 16;
constexpr std::size_t kLastFullPass = 786;  // 7 bytes: year high, year low, month, day, hour, minute, second
constexpr std::size_t kLastFullPassWidth = 7;
constexpr std::size_t kReserved1 = 793;  // 3 bytes, zero
constexpr std::size_t kReserved1Width = 3;
constexpr std::size_t kShareCount = 796;  // u32, shares whose names begin "KPZIS1"
constexpr std::size_t kAlwaysOne = 800;   // u8, always 1
constexpr std::size_t kReserved2 = 801;   // 3 bytes, zero
constexpr std::size_t kReserved2Width = 3;
constexpr std::size_t kHttpPort = 804;         // u32, 0xFFFFFFFF when not configured
constexpr std::size_t kPhysicalTotalMb = 808;  // u32, MB + 1
constexpr std::size_t kPhysicalAvailMb = 812;  // u32, MB + 1
constexpr std::size_t kCommitLimitMb = 816;    // u32, MB + 1
constexpr std::size_t kCommitAvailMb = 820;    // u32, MB + 1 (commit limit minus commit total)
constexpr std::size_t kHostGuidText = 824;     // text, 36 upper-case characters 8-4-4-4-12
constexpr std::size_t kHostGuidTextWidth = 40;
constexpr std::size_t kFileSystemCondition = 864;  // u32, worst file-system condition
constexpr std::size_t kHostName = 868;             // text, DNS host name
constexpr std::size_t kHostNameWidth = 256;
constexpr std::size_t kHealthStatus = 1124;  // 256 bytes: 0-15 the health summary, the rest zero
constexpr std::size_t kHealthStatusWidth = 256;
constexpr std::size_t kSize = 1380;
static_assert(kHealthStatus + kHealthStatusWidth == kSize);
static_assert(kHostName + kHostNameWidth == kHealthStatus);
static_assert(kCommitAvailMb + 4 == kHostGuidText &&
              kHostGuidText + kHostGuidTextWidth == kFileSystemCondition);
static_assert(kHostGuid + kHostGuidWidth == kLastFullPass &&
              kLastFullPass + kLastFullPassWidth == kReserved1);

// The four memory counts, in record order.
constexpr std::size_t kMemoryCounts = kPhysicalTotalMb;
constexpr std::size_t kMemoryCountsWidth = 16;

// Telnet port states (kTelnetState).
constexpr BYTE kTelnetInUse = 2;
constexpr BYTE kTelnetFree = 3;

// OS type codes (kOsType).
constexpr BYTE kOsTypeUnknown = 3;         // not recognised, appliances, failed version queries
constexpr BYTE kOsType50 = 15;             // version 5.0 or 5.1
constexpr BYTE kOsType52 = 18;             // version 5.2
constexpr BYTE kOsType6x = 22;             // 6.0 or 6.1, not otherwise recognised
constexpr BYTE kOsTypeWorkstation60 = 36;  // workstation 6.0
constexpr BYTE kOsTypeWorkstation61 = 28;  // workstation 6.1
constexpr BYTE kOsTypeServer2008R2 = 37;   // a server whose product name holds "2008 R2"
constexpr BYTE kOsTypeServer62 = 26;       // registry version 6.2, installation type "Server"
constexpr BYTE kOsTypeServer63 = 38;       // 6.3 server, product name without "2016"
constexpr BYTE kOsTypeServer2016 = 55;     // 6.3 server, product name with "2016"
constexpr BYTE kOsTypeWorkstation62 = 30;  // registry version 6.2, other installation type
constexpr BYTE kOsTypeWorkstation63 = 32;  // registry version 6.3, other installation type
constexpr BYTE kOsTypeLater = 49;          // registry version 6.4 or a higher minor

using Record = std::array<BYTE, kSize>;

// Text fields: bounded puts (cut to width - 1, zero-filled) and gets (up to the first NUL).
inline void PutText(Record& record, std::size_t offset, std::size_t width, std::string_view text) {
  records::PutText(record.data() + offset, width, text);
}
inline std::string GetText(const Record& record, std::size_t offset, std::size_t width) {
  return records::GetText(record.data() + offset, width);
}
inline DWORD GetU32(const Record& record, std::size_t offset) {
  return records::GetU32(record.data() + offset);
}
inline void PutU32(Record& record, std::size_t offset, DWORD value) {
  records::PutU32(record.data() + offset, value);
}

// Holds the writers' named mutex for its lifetime (an abandoned mutex counts as held). Owned() is
// false when it could not be taken within the time-out.
class OsInformationLock : public NamedMutexLock {
 public:
  explicit OsInformationLock(DWORD timeout_ms = 10000) : NamedMutexLock(kMutexName, timeout_ms) {}
};

// Reads the record: at most kSize bytes of the stored value, the rest zero (an absent or unreadable
// value reads as all zeros). False when there was no value to read.
bool ReadOsInformation(Record& record);
// Writes the whole record (creating the key when needed). False when the write failed.
bool WriteOsInformation(const Record& record);
// Under OsInformationLock: reads the record, lets `patch` change its fields, writes it whole. False
// when the lock could not be taken or the write failed.
bool PatchOsInformation(const std::function<void(Record&)>& patch);

}  // namespace os_information

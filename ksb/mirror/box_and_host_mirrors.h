// The storage-box and host mirrors: the processor's box table (tornel.8.2.1.1) into the records of
// common/records/storage_system.h, its host OS objects into OSInformation, the MIB status array and the
// server role values, and its firmware-version table (tornel.11.2.14.1.1) with a readable copy per row.
#pragma once

#include "ksb/mirror/agentx_requests.h"
#include "platform/base/types.h"

// Where the server role values live, under HKEY_LOCAL_MACHINE.
inline constexpr WCHAR kServerRoleKey[] = u"SOFTWARE\\Tornel Seerwell Agent";
inline constexpr WCHAR kServerRoleValue[] = u"ServerRole";
inline constexpr WCHAR kServerRoleDetailValue[] = u"ServerRoleDetail";
inline constexpr WCHAR kUseSmbiosGuidValue[] = u"UseSMBIOSGuid";

// The firmware-version rows ("FwRev%.3X", 816 bytes) and their readable copies: one sub-key per row
// with the texts of columns 4, 5 and 8 as REG_SZ "description", "FirmwareRev" and "key".
namespace firmware_version {

inline constexpr WCHAR kSubKey[] = u"TornelPermanent\\Host\\Component\\FirmwareVersion";
inline constexpr WCHAR kAsciiSubKey[] = u"TornelPermanent\\Host\\Component\\FirmwareVersionASCII";
inline constexpr char kPrefix[] = "FwRev";
constexpr std::size_t kIndex = 0;     // u32, column 1
constexpr std::size_t kColumn2 = 4;   // u32
constexpr std::size_t kColumn3 = 8;   // u32
constexpr std::size_t kColumn9 = 12;  // u32
constexpr std::size_t kText4 = 16;    // text, column 4 ("description")
constexpr std::size_t kText4Size = 128;
constexpr std::size_t kText5 = 144;  // text, column 5 ("FirmwareRev")
constexpr std::size_t kText5Size = 32;
constexpr std::size_t kText6 = 176;  // text, column 6
constexpr std::size_t kText6Size = 256;
constexpr std::size_t kText7 = 432;  // text, column 7
constexpr std::size_t kText7Size = 256;
constexpr std::size_t kText8 = 688;  // text, column 8 ("key")
constexpr std::size_t kText8Size = 128;
constexpr std::size_t kSize = 816;
static_assert(kText4 + kText4Size == kText5 && kText5 + kText5Size == kText6);
static_assert(kText6 + kText6Size == kText7 && kText7 + kText7Size == kText8 && kText8 + kText8Size == kSize);

}  // namespace firmware_version

DWORD MirrorStorageBoxTable(AgentxRequester& requester);
// Asks every object first; then, unless the transport failed on the way, patches the answered fields
// of OSInformation under its writers' lock, sets the server role values and writes "MibStatusArray"
// when it was answered. A transport failure writes nothing.
DWORD MirrorOsInformation(AgentxRequester& requester);
// Rows and readable copies written in place, those of vanished rows removed; a walk without a row
// leaves both keys as they are.
DWORD MirrorFirmwareVersionTable(AgentxRequester& requester);

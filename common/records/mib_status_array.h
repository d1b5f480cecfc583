// "MibStatusArray": the host group's summary of every MIB group, a 108-byte REG_BINARY value under
// MibStore\TornelHost\Host\Component. Two writers, the last one wins: the host agent library builds it
// from the group keys of the store, the bridge service copies the processor's (tornel.11.2.10.1.0,
// its first 108 octets, zero-padded).
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace mib_status_array {

inline constexpr WCHAR kSubKey[] = u"TornelHost\\Host\\Component";
inline constexpr WCHAR kValueName[] = u"MibStatusArray";

// 27 entries of 4 bytes: entry g (a group's arc, 1 to 26) at 4 x g; entry 0 is the summary.
constexpr std::size_t kEntrySize = 4;
constexpr std::size_t kEntryCount = 27;
constexpr std::size_t kSize = kEntrySize * kEntryCount;
constexpr std::size_t EntryOffset(unsigned group) {
  return kEntrySize * group;
}
static_assert(kSize == 108);

// Bytes of a group's entry.
constexpr std::size_t kPresent = 0;       // 1: the group is present
constexpr std::size_t kCondition = 1;     // the group's condition (byte 1 of its MibStats)
constexpr std::size_t kRunning = 2;       // byte 0 of the group's SoftwareRevisions
constexpr std::size_t kRevisionCode = 3;  // byte 1 of the group's SoftwareRevisions

// Bytes of the summary (entry 0).
constexpr std::size_t kSummaryPresent = 0;    // 1
constexpr std::size_t kOverallCondition = 1;  // the highest condition of groups 1 to 26 but 15
constexpr std::size_t kFlags = 2;             // the bits below
constexpr std::size_t kSmbiosStatus = 3;      // the SMBIOS status when kFlagSmbiosStatus is set

constexpr BYTE kFlagSmbiosStatus = 0x01;
constexpr BYTE kFlagIrcDegraded = 0x02;  // the health group's "IRC" value is 4
constexpr BYTE kFlagShares = 0x04;       // the host has "KPZIS1" shares
constexpr BYTE kFlagWebAgent = 0x08;     // the event "KpzWebAgent running" exists

}  // namespace mib_status_array

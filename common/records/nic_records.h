// The NIC records of the network adapter collector's registry tree (SYSTEM\QVTLRNetwork), copied by
// the service's NIC collector into the MIB store key KPZNIC and read there by the NIC agent. One
// declaration per record, with the offsets and widths of the fields that its readers take. All
// numbers are little-endian; a text is NUL-terminated within its field.
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"

// One physical adapter ("PhysAdapter%03X" under Interface\PhysInterface).
struct PhysAdapter {
  static constexpr std::size_t kSize = 964;
  static constexpr std::size_t kIndex = 0;         // u32, the row index
  static constexpr std::size_t kAddressBytes = 4;  // 4 bytes; none when their u32 is 0
  static constexpr std::size_t kByte8 = 8;         // byte
  static constexpr std::size_t kMacAddress = 9;    // 6 bytes
  static constexpr std::size_t kU32At15 = 15;      // u32 at 15, 19, 23, 27, 31
  static constexpr std::size_t kU32At19 = 19;
  static constexpr std::size_t kU32At23 = 23;
  static constexpr std::size_t kU32At27 = 27;
  static constexpr std::size_t kU32At31 = 31;
  static constexpr std::size_t kBytes35 = 35;   // six bytes, 35 to 40
  static constexpr std::size_t kCounters = 41;  // fifteen u32, 41 to 97
  static constexpr std::size_t kCounterCount = 15;
  static constexpr std::size_t kText357 = 357;  // text, 33 bytes
  static constexpr std::size_t kText357Width = 33;
  static constexpr std::size_t kSpeed = 390;  // u32
  static constexpr std::size_t kU32At402 = 402;
  static constexpr std::size_t kU32At406 = 406;
  static constexpr std::size_t kName = 410;  // text, 257 bytes
  static constexpr std::size_t kNameWidth = 257;
  static constexpr std::size_t kU32At667 = 667;
  static constexpr std::size_t kText671 = 671;  // text, 33 bytes
  static constexpr std::size_t kText671Width = 33;
  static constexpr std::size_t kU32At704 = 704;
  static constexpr std::size_t kText708 = 708;  // text, 256 bytes
  static constexpr std::size_t kText708Width = 256;
  // The writer's (the collector's) names for the same bytes.
  static constexpr std::size_t kInterfaceIndex = 4;  // u32, the owning interface
  static constexpr std::size_t kRole = 8;            // u8, the port's role in its team (255: none)
  static constexpr std::size_t kSlot = 15;           // u32
  static constexpr std::size_t kPortOnCard = 35;     // u8, PCI function + 1
  static constexpr std::size_t kDuplex = 36;         // u8
  static constexpr std::size_t kCondition = 37;      // u8
  static constexpr std::size_t kStatus = 38;         // u8
  static constexpr std::size_t kStatus2 = 39;        // u8
  static constexpr std::size_t kAlwaysOne = 40;      // u8
  static constexpr std::size_t kXmitOk = 41;         // the fifteen counters, u32 each
  static constexpr std::size_t kRcvOk = 45;
  static constexpr std::size_t kXmitErrors = 49;
  static constexpr std::size_t kRcvErrors = 53;
  static constexpr std::size_t kAlignmentErrors = 57;
  static constexpr std::size_t kCrcErrors = 61;
  static constexpr std::size_t kOneCollision = 65;
  static constexpr std::size_t kMoreCollisions = 69;
  static constexpr std::size_t kDeferred = 73;
  static constexpr std::size_t kLateCollisions = 77;
  static constexpr std::size_t kMaxCollisions = 81;
  static constexpr std::size_t kUnderrun = 85;
  static constexpr std::size_t kCrsLost = 89;
  static constexpr std::size_t kAlwaysZero = 93;
  static constexpr std::size_t kOverrun = 97;
  static constexpr std::size_t kPciIds = 101;  // text, 256 bytes: "PCIID0x%.8X,SUBSYSID0x%.8X"
  static constexpr std::size_t kPciIdsWidth = 256;
  static constexpr std::size_t kPartNumber = kText357;
  static constexpr std::size_t kRcvOctets = 394;
  static constexpr std::size_t kXmitOctets = 398;
  static constexpr std::size_t kConfiguredSpeedDuplex = kU32At402;
  static constexpr std::size_t kSlotMapPort = kU32At667;
  static constexpr std::size_t kFirmware = kText671;
  static constexpr std::size_t kSlotMapExtra = kU32At704;
  static constexpr std::size_t kPciLocation = kText708;  // "0000:%.2X:%.2X.%.1X"
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(PhysAdapter) == PhysAdapter::kSize);
static_assert(PhysAdapter::kPciIds + PhysAdapter::kPciIdsWidth == PhysAdapter::kPartNumber);
static_assert(PhysAdapter::kCounters + 4 * (PhysAdapter::kCounterCount - 1) == 97);
static_assert(PhysAdapter::kName + PhysAdapter::kNameWidth == PhysAdapter::kU32At667);
static_assert(PhysAdapter::kText708 + PhysAdapter::kText708Width == PhysAdapter::kSize);

// One logical adapter ("InterfaceMap%03X" under Interface\LogInterfaceMap).
struct InterfaceMap {
  static constexpr std::size_t kSize = 1403;
  static constexpr std::size_t kIndex = 0;         // u32, the row index
  static constexpr std::size_t kMemberCount = 4;   // u32, entries used of the array at 8
  static constexpr std::size_t kMembers = 8;       // u32 array, 256 bytes
  static constexpr std::size_t kMembersRoom = 64;  // entries
  static constexpr std::size_t kText264 = 264;     // text, 256 bytes
  static constexpr std::size_t kTextWidth = 256;
  static constexpr std::size_t kByte520 = 520;
  static constexpr std::size_t kField523Length = 521;  // byte, bytes used of the field at 523
  static constexpr std::size_t kByte522 = 522;
  static constexpr std::size_t kField523 = 523;  // 16 bytes
  static constexpr std::size_t kField523Width = 16;
  static constexpr std::size_t kMacAddress = 539;  // 6 bytes
  static constexpr std::size_t kByte545 = 545;
  static constexpr std::size_t kByte546 = 546;
  static constexpr std::size_t kByte547 = 547;
  static constexpr std::size_t kU32At548 = 548;
  static constexpr std::size_t kText552 = 552;         // text field of one byte
  static constexpr std::size_t kSpeed = 553;           // u32
  static constexpr std::size_t kField562Length = 561;  // byte, bytes used of the field at 562
  static constexpr std::size_t kField562 = 562;        // 64 bytes
  static constexpr std::size_t kField562Width = 64;
  static constexpr std::size_t kU32At626 = 626;
  static constexpr std::size_t kU32At630 = 630;
  static constexpr std::size_t kText634 = 634;  // text, 256 bytes
  static constexpr std::size_t kText890 = 890;  // text, 256 bytes
  static constexpr std::size_t kByte1146 = 1146;
  static constexpr std::size_t kText1147 = 1147;  // text, 256 bytes
  // The writer's (the collector's) names for the same bytes.
  static constexpr std::size_t kLogicalIndex = 0;       // u32
  static constexpr std::size_t kInterfaceCount = 4;     // u32, entries used of kInterfaceIndexes
  static constexpr std::size_t kInterfaceIndexes = 8;   // u32[64]: own index, then later VLANs on the team
  static constexpr std::size_t kDescription = 264;      // text, 256 bytes
  static constexpr std::size_t kTeamType = 520;         // u8: 1 default, 2 not a team, else the team's type
  static constexpr std::size_t kTeamMemberCount = 521;  // u8
  static constexpr std::size_t kActiveMembers = 522;    // u8
  static constexpr std::size_t kMemberIndexes = 523;    // u8[16], low bytes of the members' indexes
  static constexpr std::size_t kMemberIndexesRoom = 16;
  static constexpr std::size_t kTeamMode = 545;     // u8
  static constexpr std::size_t kCondition = 546;    // u8: 1 other, 2 ok, 3 degraded, 4 failed
  static constexpr std::size_t kStatus = 547;       // u8
  static constexpr std::size_t kTeamValue = 548;    // u32
  static constexpr std::size_t kIpv4Address = 557;  // 4 bytes, network order
  static constexpr std::size_t kVlanCount = 561;    // u8
  static constexpr std::size_t kVlanIndexes = 562;  // u8[64]
  static constexpr std::size_t kVlanIndexesRoom = 64;
  static constexpr std::size_t kLastChange = 626;      // u32
  static constexpr std::size_t kTeamFlags = 630;       // u32
  static constexpr std::size_t kIpv6Addresses = 634;   // text, 256 bytes
  static constexpr std::size_t kConnectionName = 890;  // text, 256 bytes
  static constexpr std::size_t kDhcp = 1146;           // u8: 1 enabled, 2 not
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(InterfaceMap) == InterfaceMap::kSize);
static_assert(InterfaceMap::kMemberIndexes + InterfaceMap::kMemberIndexesRoom == InterfaceMap::kMacAddress);
static_assert(InterfaceMap::kVlanIndexes + InterfaceMap::kVlanIndexesRoom == InterfaceMap::kLastChange);
static_assert(InterfaceMap::kSpeed + 4 == InterfaceMap::kIpv4Address &&
              InterfaceMap::kIpv4Address + 4 == InterfaceMap::kVlanCount);
static_assert(InterfaceMap::kMembers + 4 * InterfaceMap::kMembersRoom == InterfaceMap::kText264);
static_assert(InterfaceMap::kField523 + InterfaceMap::kField523Width == InterfaceMap::kMacAddress);
static_assert(InterfaceMap::kField562 + InterfaceMap::kField562Width == InterfaceMap::kU32At626);
static_assert(InterfaceMap::kText1147 + InterfaceMap::kTextWidth == InterfaceMap::kSize);

// One VLAN interface ("VlanMap%03X" under Interface\VlanInterface).
struct VlanMap {
  static constexpr std::size_t kSize = 1040;
  static constexpr std::size_t kIndex = 0;  // u32 at 0, 4, 8, 12
  static constexpr std::size_t kU32At4 = 4;
  static constexpr std::size_t kU32At8 = 8;
  static constexpr std::size_t kU32At12 = 12;
  static constexpr std::size_t kText16 = 16;  // text, 512 bytes
  static constexpr std::size_t kText16Width = 512;
  static constexpr std::size_t kText528 = 528;  // text, 256 bytes
  static constexpr std::size_t kText784 = 784;  // text, 256 bytes
  static constexpr std::size_t kTextWidth = 256;
  // The writer's names.
  static constexpr std::size_t kVlanIndex = 0;             // u32
  static constexpr std::size_t kCarrierIndex = 4;          // u32, logical index of the carrying interface
  static constexpr std::size_t kParentIndex = 8;           // u32, interface index (or the bridge's)
  static constexpr std::size_t kVlanId = 12;               // u32
  static constexpr std::size_t kVlanName = 16;             // text, 512 bytes
  static constexpr std::size_t kVlanIpv6Address = 528;     // text, 256 bytes
  static constexpr std::size_t kVlanConnectionName = 784;  // text, 256 bytes
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(VlanMap) == VlanMap::kSize);

// One Ethernet interface's counters ("Statistics%03X" under Ethernet\Statistics, in the network tree
// and in the MIB store): the interface index and twelve u32 counters summed over its ports.
struct EthernetStatistics {
  static constexpr std::size_t kSize = 52;
  static constexpr std::size_t kIndex = 0;     // u32
  static constexpr std::size_t kCounters = 4;  // u32[12]
  static constexpr std::size_t kCounterCount = 12;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(EthernetStatistics) == EthernetStatistics::kSize);
static_assert(EthernetStatistics::kCounters + 4 * EthernetStatistics::kCounterCount ==
              EthernetStatistics::kSize);
static_assert(VlanMap::kText784 + VlanMap::kTextWidth == VlanMap::kSize);

// One NIC condition trap ("TrapData" and the FILETIME under one of the four Trap_* keys).
struct TrapData {
  static constexpr std::size_t kSize = 604;
  static constexpr std::size_t kKind = 0;            // u32: 11, 12, 13 or 14
  static constexpr std::size_t kFixed = 4;           // u32: 4
  static constexpr std::size_t kLogicalIndex = 8;    // u32, the team's logical index (13, 14), else 0
  static constexpr std::size_t kPhysicalIndex = 12;  // u32
  static constexpr std::size_t kSlot = 16;           // u32
  static constexpr std::size_t kPort = 20;           // u8
  static constexpr std::size_t kActiveMembers = 21;  // u8, the team's (13, 14), else 0
  static constexpr std::size_t kText23 = 23;         // 9 bytes, zero
  static constexpr std::size_t kText23Width = 9;
  static constexpr std::size_t kPortStatus = 32;    // u8
  static constexpr std::size_t kFriendlyName = 33;  // text, 257 bytes
  static constexpr std::size_t kFriendlyNameWidth = 257;
  static constexpr std::size_t kPartNumber = 290;  // text, 32 bytes
  static constexpr std::size_t kPartNumberWidth = 32;
  static constexpr std::size_t kIpAddress = 322;      // 4 bytes, network order
  static constexpr std::size_t kIpv6Addresses = 326;  // text, 256 bytes ("N/A" when none)
  static constexpr std::size_t kIpv6AddressesWidth = 256;
  static constexpr std::size_t kPciBus = 582;             // u32
  static constexpr std::size_t kPciDevice = 586;          // u32
  static constexpr std::size_t kActiveMemberCount = 590;  // u32, the logical adapter's
  static constexpr std::size_t kMacAddress = 594;         // 6 bytes, the logical adapter's
  static constexpr std::size_t kDhcp = 600;               // u32: 1 DHCP, else 0
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(TrapData) == TrapData::kSize);
static_assert(TrapData::kText23 + TrapData::kText23Width == TrapData::kPortStatus);
static_assert(TrapData::kFriendlyName + TrapData::kFriendlyNameWidth == TrapData::kPartNumber);
static_assert(TrapData::kPartNumber + TrapData::kPartNumberWidth == TrapData::kIpAddress);
static_assert(TrapData::kIpv6Addresses + TrapData::kIpv6AddressesWidth == TrapData::kPciBus);
static_assert(TrapData::kDhcp + 4 == TrapData::kSize);

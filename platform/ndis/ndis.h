// The network adapters' NDIS miniports: one device "\\.\{GUID}" per interface of the machine
// description's network section that has an "ndis" object (GUID: its adapter_name), answering
// IOCTL_NDIS_QUERY_GLOBAL_STATS (ntddndis.h) from the description and the host's link state:
//
//   "ndis": {"medium": 0,                          OID_GEN_MEDIA_IN_USE (default 0, 802.3)
//            "vendor_description": "...",          OID_GEN_VENDOR_DESCRIPTION, with its NUL (default: the
//                                                  interface's description; "Microsoft" for a native
//                                                  team's interface, "Network Teaming Intermediate Driver
//                                                  (NTID)" for an intermediate driver's)
//            "link_speed": 10000000000,            bit/s: OID_GEN_LINK_SPEED, OID_GEN_LINK_STATE (default:
//                                                  the interface's speed)
//            "duplex": "full",                     full, half or unknown: OID_GEN_MEDIA_DUPLEX_STATE and
//                                                  the link state (default full)
//            "permanent_mac": "3C:...",            OID_802_3_PERMANENT_ADDRESS (default: the mac)
//            "counters": {"xmit_ok": 1, ...},      the statistics OIDs by name (kCounterNames; 0 when
//                                                  absent)
//            "oids": {"0xFF010266": "64000000"},   further answers, hexadecimal bytes; they win over the
//                                                  computed ones
//            "private_device": "NAME",             a second device "\\.\NAME" that answers the vendor's
//            "private_oids": {"0xFF0201EA": "02000000"}}   private request block (control 0x00172800),
//                                                  and whose name OID 0xFF0201A9 gives
//
// Computed besides: OID_GEN_MEDIA_CONNECT_STATUS and the link state follow the interface's operational
// state (`winhost net link`; a team's interface or the bridge is up while a member is, aggregates.h),
// OID_802_3_CURRENT_ADDRESS and OID_GEN_CURRENT_ADDRESS the interface's mac. For the interfaces of an
// intermediate driver's team ("kind": "ntid"): the member record (0xFF023323: the member count at byte
// 32, up to eight entries of 276 bytes from byte 56, each the member's device name "\\.\{GUID}" in
// UTF-16 and an active flag at 256), a member's role (0xFF0102E0: the output buffer's first word names
// the member by its position, the answer's second word is 0 for an active member, 1 for a standby one)
// and the VLAN id (0xFF010266).
// Any other OID fails with ERROR_NOT_SUPPORTED; an answer longer than the output buffer fails with
// ERROR_INSUFFICIENT_BUFFER (the statistics give their low 32 bits to a 4-byte buffer).
//
// A removed interface's devices do not open (ERROR_FILE_NOT_FOUND), and controls on a handle opened
// before fail with ERROR_DEV_NOT_EXIST. Failures on command (`winhost net oid IFINDEX OID fail CODE`)
// make one OID of one adapter fail with a code for every process of the host, on its miniport and on
// its private device. A description that breaks these rules is a fatal configuration error (exit 78).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost::ndis {

// The vendor OIDs the stand-in computes.
constexpr DWORD kOidPrivateDeviceName = 0xFF0201A9;
constexpr DWORD kOidNtidMembers = 0xFF023323;
constexpr DWORD kOidNtidMemberRole = 0xFF0102E0;
constexpr DWORD kOidNtidVlanId = 0xFF010266;
// The private device's control and its request block: OID at 0, status at 4 (0: answered), 4 bytes 0,
// the answer from byte 12.
constexpr DWORD kIoctlPrivateQuery = 0x00172800;
constexpr DWORD kPrivateHeaderSize = 12;
constexpr DWORD kPrivateStatusNotSupported = 0xC00000BB;
constexpr DWORD kPrivateStatusBufferTooSmall = 0xC0000023;
// The member record of an intermediate driver's team.
constexpr DWORD kNtidRecordSize = 2264;
constexpr DWORD kNtidCountOffset = 32;
constexpr DWORD kNtidEntriesOffset = 56;
constexpr DWORD kNtidEntrySize = 276;
constexpr DWORD kNtidEntries = 8;
constexpr DWORD kNtidActiveOffset = 256;

// The names of "counters" and the OIDs they answer, in the order a physical port's statistics are read.
struct CounterName {
  const char* name;
  DWORD oid;
};
extern const CounterName kCounterNames[12];

// Opens and device controls of the NDIS devices (miniports and private devices) in this process.
struct Counts {
  std::uint64_t opens = 0;
  std::uint64_t controls = 0;
};
Counts CurrentCounts();
void ResetCounts();

// "\\.\{GUID}" of the interface's miniport; empty when the interface has none.
std::u16string MiniportDeviceName(DWORD index);

// Makes `oid` of interface `index` fail with `code` (0: answer again) for the whole host.
// ERROR_NOT_FOUND for an interface without a miniport; ERROR_CANTWRITE when the state can't be written.
DWORD SetOidFailure(DWORD index, DWORD oid, DWORD code);

}  // namespace winhost::ndis

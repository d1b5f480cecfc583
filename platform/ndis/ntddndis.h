// NDIS queries from user mode: the device control that asks a miniport for an object identifier (OID)
// and the OIDs of the general and 802.3 sets that the package asks for, with their answers' codes.
//
// A miniport's device is "\\.\{instance GUID}": DeviceIoControl(IOCTL_NDIS_QUERY_GLOBAL_STATS) with the
// 4-byte OID as input fills the output buffer with the answer and gives its length.
#pragma once

#include "platform/base/types.h"

constexpr DWORD IOCTL_NDIS_QUERY_GLOBAL_STATS = 0x00170002;

// General OIDs.
constexpr DWORD OID_GEN_MEDIA_IN_USE = 0x00010104;
constexpr DWORD OID_GEN_LINK_SPEED = 0x00010107;  // 32-bit, units of 100 bit/s
constexpr DWORD OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
constexpr DWORD OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr DWORD OID_GEN_LINK_STATE = 0x00010207;          // NDIS_LINK_STATE, 40 bytes
constexpr DWORD OID_GEN_MEDIA_DUPLEX_STATE = 0x0001028C;  // NDIS_MEDIA_DUPLEX_STATE
constexpr DWORD OID_GEN_CURRENT_ADDRESS = 0x00010205;     // 6 bytes

// Statistics (32-bit, or 64-bit when the buffer holds 8 bytes).
constexpr DWORD OID_GEN_XMIT_OK = 0x00020101;
constexpr DWORD OID_GEN_RCV_OK = 0x00020102;
constexpr DWORD OID_GEN_RCV_CRC_ERROR = 0x0002020D;
constexpr DWORD OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
constexpr DWORD OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
constexpr DWORD OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;
constexpr DWORD OID_802_3_XMIT_DEFERRED = 0x01020201;
constexpr DWORD OID_802_3_XMIT_MAX_COLLISIONS = 0x01020202;
constexpr DWORD OID_802_3_RCV_OVERRUN = 0x01020203;
constexpr DWORD OID_802_3_XMIT_UNDERRUN = 0x01020204;
constexpr DWORD OID_802_3_XMIT_TIMES_CRS_LOST = 0x01020206;
constexpr DWORD OID_802_3_XMIT_LATE_COLLISIONS = 0x01020207;

// 802.3 addresses (6 bytes).
constexpr DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr DWORD OID_802_3_CURRENT_ADDRESS = 0x01010102;

// NDIS_MEDIUM.
constexpr DWORD NdisMedium802_3 = 0;
constexpr DWORD NdisMedium802_5 = 1;

// OID_GEN_MEDIA_CONNECT_STATUS answers.
constexpr DWORD NdisMediaStateConnected = 0;
constexpr DWORD NdisMediaStateDisconnected = 1;

// NDIS_MEDIA_CONNECT_STATE and NDIS_MEDIA_DUPLEX_STATE.
constexpr DWORD MediaConnectStateUnknown = 0;
constexpr DWORD MediaConnectStateConnected = 1;
constexpr DWORD MediaConnectStateDisconnected = 2;
constexpr DWORD MediaDuplexStateUnknown = 0;
constexpr DWORD MediaDuplexStateHalf = 1;
constexpr DWORD MediaDuplexStateFull = 2;

// NDIS_LINK_STATE: a 4-byte object header {type, revision, size}, then these fields.
namespace ndis_link_state {
constexpr DWORD kSize = 40;
constexpr DWORD kConnectState = 4;    // NDIS_MEDIA_CONNECT_STATE
constexpr DWORD kDuplexState = 8;     // NDIS_MEDIA_DUPLEX_STATE
constexpr DWORD kXmitLinkSpeed = 16;  // 64-bit, bit/s
constexpr DWORD kRcvLinkSpeed = 24;   // 64-bit, bit/s
constexpr DWORD kPauseFunctions = 32;
constexpr DWORD kAutoNegotiationFlags = 36;
constexpr BYTE kObjectType = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
constexpr BYTE kRevision = 1;
}  // namespace ndis_link_state

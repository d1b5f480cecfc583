// The iSCSI records: one fixed-size REG_BINARY value per row, written by the service's iSCSI data
// library into its volatile tree (SYSTEM\QVTLRStorage\iSCSI) and copied into the MIB store's
// TornelStorage\iSCSI keys, where the iSCSI agent reads them. One declaration per record with the
// offsets and widths of its fields. All numbers are little-endian u32; a text is NUL-terminated
// narrow text within its field, zero-filled behind the text; bytes no field names are 0.
//
// An OID field is a count byte followed by room for kOidRoom u32 sub-identifiers; the writer stores
// the OID 0.0 (count 2, two zero sub-identifiers).
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"

namespace iscsi {

inline constexpr std::size_t kOidRoom = 32;                 // sub-identifiers an OID field has room for
inline constexpr std::size_t kOidFieldSize = 4 * kOidRoom;  // the sub-identifiers' bytes
inline constexpr std::size_t kTextWidth = 256;              // the texts of 256 bytes
inline constexpr std::size_t kAddressWidth = 40;            // the address texts

// One initiator instance ("Instance%d", key Instance).
struct Instance {
  static constexpr std::size_t kSize = 1456;
  static constexpr std::size_t kIndex = 0;            // the instance's position in the enumeration
  static constexpr std::size_t kName = 4;             // text, 256 bytes
  static constexpr std::size_t kDescription = 260;    // text, 256 bytes (the vendor's model)
  static constexpr std::size_t kVendorId = 516;       // text, 256 bytes
  static constexpr std::size_t kVersionMin = 776;     // i32
  static constexpr std::size_t kVersionMax = 780;     // i32
  static constexpr std::size_t kVendorVersion = 784;  // text, 256 bytes
  static constexpr std::size_t kPortalCount = 1040;
  static constexpr std::size_t kNodeCount = 1044;
  static constexpr std::size_t kSessionCount = 1048;
  static constexpr std::size_t kSessionFailures = 1052;
  static constexpr std::size_t kOidCount = 1056;  // byte
  static constexpr std::size_t kOid = 1060;       // kOidRoom u32
  static constexpr std::size_t kText1188 = 1188;  // text, 256 bytes (written empty)
  static constexpr std::size_t kDigestErrors = 1444;
  static constexpr std::size_t kConnectionTimeoutErrors = 1448;
  static constexpr std::size_t kFormatErrors = 1452;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Instance) == Instance::kSize);
static_assert(Instance::kName + kTextWidth == Instance::kDescription &&
              Instance::kDescription + kTextWidth == Instance::kVendorId &&
              Instance::kVendorId + kTextWidth + 4 == Instance::kVersionMin);
static_assert(Instance::kVendorVersion + kTextWidth == Instance::kPortalCount);
static_assert(Instance::kOid + kOidFieldSize == Instance::kText1188 &&
              Instance::kText1188 + kTextWidth == Instance::kDigestErrors);
static_assert(Instance::kFormatErrors + 4 == Instance::kSize);

// One portal of an instance ("Portal%d", key Portal).
struct Portal {
  static constexpr std::size_t kSize = 96;
  static constexpr std::size_t kInstanceIndex = 0;  // of the owning instance
  static constexpr std::size_t kPortalIndex = 4;
  static constexpr std::size_t kU32At8 = 8;  // written as 1
  static constexpr std::size_t kRoles = 12;  // 2 bytes, the characters 1 and 0 (or 0 and 1), no NUL
  static constexpr std::size_t kRolesSize = 2;
  static constexpr std::size_t kAddressType = 16;  // 1 IPv4, 2 IPv6, 0 text, 3 empty
  static constexpr std::size_t kAddress = 20;      // text, kAddressWidth bytes
  static constexpr std::size_t kProtocol = 60;
  static constexpr std::size_t kU32At64 = 64;  // written as 8192
  static constexpr std::size_t kHeaderDigest = 68;
  static constexpr std::size_t kDataDigest = 72;
  static constexpr std::size_t kU32At76 = 76;  // written as 3
  static constexpr std::size_t kU32At80 = 80;  // written as 3
  static constexpr std::size_t kU32At84 = 84;  // written as 2
  static constexpr std::size_t kPortalTag = 88;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Portal) == Portal::kSize);
static_assert(Portal::kRoles + Portal::kRolesSize + 2 == Portal::kAddressType &&
              Portal::kAddress + kAddressWidth == Portal::kProtocol);
static_assert(Portal::kPortalTag + 4 + 4 == Portal::kSize, "four zero bytes close the record");

// The attributes of one node of an instance (key Node). Nothing writes these records: the layout is
// the one the agent reads.
struct Node {
  static constexpr std::size_t kSize = 700;
  static constexpr std::size_t kInstanceIndex = 0;
  static constexpr std::size_t kNodeIndex = 4;
  static constexpr std::size_t kText8 = 8;       // text, 256 bytes
  static constexpr std::size_t kText264 = 264;   // text, 256 bytes
  static constexpr std::size_t kBytes520 = 520;  // 2 bytes
  static constexpr std::size_t kBytes520Size = 2;
  static constexpr std::size_t kOidCount = 524;  // byte
  static constexpr std::size_t kOid = 528;       // kOidRoom u32
  static constexpr std::size_t kNumbers = 656;   // eleven u32, 656 to 696
  static constexpr std::size_t kNumberCount = 11;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Node) == Node::kSize);
static_assert(Node::kText8 + kTextWidth == Node::kText264 && Node::kText264 + kTextWidth == Node::kBytes520);
static_assert(Node::kOid + kOidFieldSize == Node::kNumbers &&
              Node::kNumbers + 4 * Node::kNumberCount == Node::kSize);

// The login statistics of one instance ("Initiator%d", key Initiator; all zero when none matched).
struct Initiator {
  static constexpr std::size_t kSize = 744;
  static constexpr std::size_t kU32At0 = 0;  // written as 1
  static constexpr std::size_t kInstanceIndex = 4;
  static constexpr std::size_t kIndex8 = 8;  // the index's second part, written as 0
  static constexpr std::size_t kName = 16;   // text, 256 bytes (the instance name)
  static constexpr std::size_t kLoginFailures = 272;
  static constexpr std::size_t kU32At276 = 276;  // read as time ticks, written as 0
  static constexpr std::size_t kOidCount = 280;  // byte
  static constexpr std::size_t kOid = 284;       // kOidRoom u32
  static constexpr std::size_t kText412 = 412;   // text, 256 bytes (written empty)
  static constexpr std::size_t kU32At668 = 668;
  static constexpr std::size_t kText672 = 672;  // text, 40 bytes up to the counters
  static constexpr std::size_t kText672Width = 40;
  static constexpr std::size_t kU32At712 = 712;
  static constexpr std::size_t kOtherFailResponses = 716;
  static constexpr std::size_t kRedirectResponses = 720;
  static constexpr std::size_t kAuthFailResponses = 724;
  static constexpr std::size_t kAuthenticateFails = 728;
  static constexpr std::size_t kNegotiateFails = 732;
  static constexpr std::size_t kNormalLogouts = 736;
  static constexpr std::size_t kOtherLogouts = 740;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Initiator) == Initiator::kSize);
static_assert(Initiator::kName + kTextWidth == Initiator::kLoginFailures &&
              Initiator::kOid + kOidFieldSize == Initiator::kText412 &&
              Initiator::kText412 + kTextWidth == Initiator::kU32At668);
static_assert(Initiator::kText672 + Initiator::kText672Width == Initiator::kU32At712 &&
              Initiator::kOtherLogouts + 4 == Initiator::kSize);

// One session of an instance ("Session%d", key Session).
struct Session {
  static constexpr std::size_t kSize = 1272;
  static constexpr std::size_t kInstanceIndex = 0;
  static constexpr std::size_t kNodeIndex = 4;       // written as 0
  static constexpr std::size_t kSessionIndex = 8;    // among the instance's sessions
  static constexpr std::size_t kU32At24 = 24;        // written as 2
  static constexpr std::size_t kInitiatorName = 28;  // text, 256 bytes
  static constexpr std::size_t kTargetName = 284;    // text, 256 bytes
  static constexpr std::size_t kTsid = 540;
  static constexpr std::size_t kIsid = 544;  // 6 bytes as delivered
  static constexpr std::size_t kIsidSize = 6;
  static constexpr std::size_t kText550 = 550;  // text, 256 bytes (written empty)
  static constexpr std::size_t kText806 = 806;  // text, 256 bytes (written empty)
  static constexpr std::size_t kInitialR2t = 1064;
  static constexpr std::size_t kImmediateData = 1068;
  static constexpr std::size_t kSessionType = 1072;
  static constexpr std::size_t kMaxOutstandingR2t = 1076;
  static constexpr std::size_t kFirstBurstLength = 1080;
  static constexpr std::size_t kMaxBurstLength = 1084;
  static constexpr std::size_t kConnectionCount = 1088;
  static constexpr std::size_t kOidCount = 1092;  // byte
  static constexpr std::size_t kOid = 1096;       // kOidRoom u32
  static constexpr std::size_t kDataSequenceInOrder = 1224;
  static constexpr std::size_t kDataPduInOrder = 1228;
  static constexpr std::size_t kErrorRecoveryLevel = 1232;
  static constexpr std::size_t kPduCommandsSent = 1236;
  static constexpr std::size_t kPduResponsesReceived = 1240;
  static constexpr std::size_t kBytesSentHigh = 1244;
  static constexpr std::size_t kBytesSentLow = 1248;
  static constexpr std::size_t kBytesReceivedHigh = 1252;
  static constexpr std::size_t kBytesReceivedLow = 1256;
  static constexpr std::size_t kDigestErrors = 1260;
  static constexpr std::size_t kConnectionTimeoutErrors = 1264;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Session) == Session::kSize);
static_assert(Session::kInitiatorName + kTextWidth == Session::kTargetName &&
              Session::kTargetName + kTextWidth == Session::kTsid &&
              Session::kIsid + Session::kIsidSize == Session::kText550 &&
              Session::kText550 + kTextWidth == Session::kText806 &&
              Session::kText806 + kTextWidth + 2 == Session::kInitialR2t);
static_assert(Session::kOid + kOidFieldSize == Session::kDataSequenceInOrder &&
              Session::kConnectionTimeoutErrors + 4 + 4 == Session::kSize);

// One connection of a session ("Connection%d", key Connection).
struct Connection {
  static constexpr std::size_t kSize = 152;
  static constexpr std::size_t kInstanceIndex = 0;
  static constexpr std::size_t kNodeIndex = 4;          // written as 0
  static constexpr std::size_t kSessionIndex = 8;       // of the owning session
  static constexpr std::size_t kConnectionNumber = 12;  // running number over the pass, from 0
  static constexpr std::size_t kCid = 16;
  static constexpr std::size_t kState = 20;
  static constexpr std::size_t kLocalAddressType = 24;
  static constexpr std::size_t kLocalAddress = 28;  // text, kAddressWidth bytes
  static constexpr std::size_t kProtocol = 68;
  static constexpr std::size_t kLocalPort = 72;
  static constexpr std::size_t kRemoteAddressType = 76;
  static constexpr std::size_t kRemoteAddress = 80;  // text, kAddressWidth bytes
  static constexpr std::size_t kRemotePort = 120;
  static constexpr std::size_t kMaxRecvDataSegmentLength = 124;
  static constexpr std::size_t kMaxXmitDataSegmentLength = 128;
  static constexpr std::size_t kHeaderDigest = 132;
  static constexpr std::size_t kDataDigest = 136;
  static constexpr std::size_t kU32At140 = 140;  // written as 2
  static constexpr std::size_t kU32At144 = 144;  // written as 2
  static constexpr std::size_t kU32At148 = 148;  // written as 0
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(Connection) == Connection::kSize);
static_assert(Connection::kLocalAddress + kAddressWidth == Connection::kProtocol &&
              Connection::kRemoteAddress + kAddressWidth == Connection::kRemotePort &&
              Connection::kU32At148 + 4 == Connection::kSize);

}  // namespace iscsi

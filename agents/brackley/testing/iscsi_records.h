// For tests: iSCSI records laid out as their writer lays them out (common/records/iscsi_records.h),
// the sample rows that agents/brackley/testdata/iscsi-rows.reg holds, and the MIB-store keys they go
// into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/iscsi_records.h"
#include "common/records/record_bytes.h"

namespace iscsi_testing {

using Record = std::vector<BYTE>;
using records::PutText;
using records::PutU32;

inline Record Bytes(std::string_view text) {
  return Record(text.begin(), text.end());
}

// An OID field: the count byte, then the sub-identifiers (at most the room; the count as given).
inline void PutOid(BYTE* count, BYTE* ids, BYTE stored_count, const std::vector<DWORD>& arcs) {
  *count = stored_count;
  for (std::size_t i = 0; i < arcs.size() && i < iscsi::kOidRoom; ++i)
    PutU32(ids + 4 * i, arcs[i]);
}
// The writer's OID: 0.0.
inline void PutWriterOid(BYTE* count, BYTE* ids) {
  PutOid(count, ids, 2, {0, 0});
}

struct InstanceFields {
  DWORD index = 0;
  std::string_view name, description, vendor_id, vendor_version;
  DWORD portals = 0, sessions = 0, session_failures = 0;
  DWORD digest_errors = 0, timeout_errors = 0, format_errors = 0;
};
inline Record Instance(const InstanceFields& f) {
  using r = iscsi::Instance;
  Record b(r::kSize, 0);
  PutU32(&b[r::kIndex], f.index);
  PutText(&b[r::kName], iscsi::kTextWidth, f.name);
  PutText(&b[r::kDescription], iscsi::kTextWidth, f.description);
  PutText(&b[r::kVendorId], iscsi::kTextWidth, f.vendor_id);
  PutText(&b[r::kVendorVersion], iscsi::kTextWidth, f.vendor_version);
  PutU32(&b[r::kPortalCount], f.portals);
  PutU32(&b[r::kSessionCount], f.sessions);
  PutU32(&b[r::kSessionFailures], f.session_failures);
  PutWriterOid(&b[r::kOidCount], &b[r::kOid]);
  PutU32(&b[r::kDigestErrors], f.digest_errors);
  PutU32(&b[r::kConnectionTimeoutErrors], f.timeout_errors);
  PutU32(&b[r::kFormatErrors], f.format_errors);
  return b;
}

struct PortalFields {
  DWORD instance = 0, portal = 0;
  bool first_role = true;  // the roles "10", else "01"
  DWORD address_type = 1;
  std::string_view address;
  DWORD protocol = 6, header_digest = 4, data_digest = 4, tag = 0;
};
inline Record Portal(const PortalFields& f) {
  using r = iscsi::Portal;
  Record b(r::kSize, 0);
  PutU32(&b[r::kInstanceIndex], f.instance);
  PutU32(&b[r::kPortalIndex], f.portal);
  PutU32(&b[r::kU32At8], 1);
  b[r::kRoles] = f.first_role ? '1' : '0';
  b[r::kRoles + 1] = f.first_role ? '0' : '1';
  PutU32(&b[r::kAddressType], f.address_type);
  PutText(&b[r::kAddress], iscsi::kAddressWidth, f.address);
  PutU32(&b[r::kProtocol], f.protocol);
  PutU32(&b[r::kU32At64], 8192);
  PutU32(&b[r::kHeaderDigest], f.header_digest);
  PutU32(&b[r::kDataDigest], f.data_digest);
  PutU32(&b[r::kU32At76], 3);
  PutU32(&b[r::kU32At80], 3);
  PutU32(&b[r::kU32At84], 2);
  PutU32(&b[r::kPortalTag], f.tag);
  return b;
}

// A node record (nothing in the system writes one): texts, the two bytes, an OID and eleven numbers
// counting from `first_number`.
inline Record Node(DWORD instance, DWORD node, std::string_view text8, std::string_view text264,
                   std::string_view bytes520, const std::vector<DWORD>& oid, DWORD first_number) {
  using r = iscsi::Node;
  Record b(r::kSize, 0);
  PutU32(&b[r::kInstanceIndex], instance);
  PutU32(&b[r::kNodeIndex], node);
  PutText(&b[r::kText8], iscsi::kTextWidth, text8);
  PutText(&b[r::kText264], iscsi::kTextWidth, text264);
  for (std::size_t i = 0; i < bytes520.size() && i < r::kBytes520Size; ++i)
    b[r::kBytes520 + i] = static_cast<BYTE>(bytes520[i]);
  PutOid(&b[r::kOidCount], &b[r::kOid], static_cast<BYTE>(oid.size()), oid);
  for (DWORD i = 0; i < r::kNumberCount; ++i)
    PutU32(&b[r::kNumbers + 4 * i], first_number + i);
  return b;
}

struct InitiatorFields {
  DWORD instance = 0;
  std::string_view name;
  DWORD login_failures = 0;
  // 716 to 740: other failures, redirects, authentication failure responses, authentication failures,
  // negotiation failures, normal logouts, other logouts.
  std::vector<DWORD> counters;
};
inline Record Initiator(const InitiatorFields& f) {
  using r = iscsi::Initiator;
  Record b(r::kSize, 0);
  PutU32(&b[r::kU32At0], 1);
  PutU32(&b[r::kInstanceIndex], f.instance);
  PutText(&b[r::kName], iscsi::kTextWidth, f.name);
  PutU32(&b[r::kLoginFailures], f.login_failures);
  PutWriterOid(&b[r::kOidCount], &b[r::kOid]);
  for (std::size_t i = 0; i < f.counters.size() && i < 7; ++i)
    PutU32(&b[r::kOtherFailResponses + 4 * i], f.counters[i]);
  return b;
}

struct SessionFields {
  DWORD instance = 0, session = 0;
  std::string_view initiator_name, target_name;
  DWORD tsid = 0;
  std::string_view isid;  // 6 bytes
  // 1064 to 1088: initial R2T, immediate data, type, maximum outstanding R2T, first and maximum burst,
  // connection count.
  std::vector<DWORD> parameters;
  // 1224 to 1264: data sequence and PDU in order, error recovery level, commands sent, responses
  // received, bytes sent high and low, bytes received high and low, digest and time-out errors.
  std::vector<DWORD> counters;
};
inline Record Session(const SessionFields& f) {
  using r = iscsi::Session;
  Record b(r::kSize, 0);
  PutU32(&b[r::kInstanceIndex], f.instance);
  PutU32(&b[r::kSessionIndex], f.session);
  PutU32(&b[r::kU32At24], 2);
  PutText(&b[r::kInitiatorName], iscsi::kTextWidth, f.initiator_name);
  PutText(&b[r::kTargetName], iscsi::kTextWidth, f.target_name);
  PutU32(&b[r::kTsid], f.tsid);
  for (std::size_t i = 0; i < f.isid.size() && i < r::kIsidSize; ++i)
    b[r::kIsid + i] = static_cast<BYTE>(f.isid[i]);
  for (std::size_t i = 0; i < f.parameters.size() && i < 7; ++i)
    PutU32(&b[r::kInitialR2t + 4 * i], f.parameters[i]);
  PutWriterOid(&b[r::kOidCount], &b[r::kOid]);
  for (std::size_t i = 0; i < f.counters.size() && i < 11; ++i)
    PutU32(&b[r::kDataSequenceInOrder + 4 * i], f.counters[i]);
  return b;
}

struct ConnectionFields {
  DWORD instance = 0, session = 0, number = 0, cid = 0, state = 1;
  std::string_view local_address, remote_address;
  DWORD local_port = 0, remote_port = 3260;
  DWORD max_recv = 262144, max_xmit = 65536, header_digest = 1, data_digest = 1;
};
inline Record Connection(const ConnectionFields& f) {
  using r = iscsi::Connection;
  Record b(r::kSize, 0);
  PutU32(&b[r::kInstanceIndex], f.instance);
  PutU32(&b[r::kSessionIndex], f.session);
  PutU32(&b[r::kConnectionNumber], f.number);
  PutU32(&b[r::kCid], f.cid);
  PutU32(&b[r::kState], f.state);
  PutU32(&b[r::kLocalAddressType], 1);
  PutText(&b[r::kLocalAddress], iscsi::kAddressWidth, f.local_address);
  PutU32(&b[r::kProtocol], 6);
  PutU32(&b[r::kLocalPort], f.local_port);
  PutU32(&b[r::kRemoteAddressType], 1);
  PutText(&b[r::kRemoteAddress], iscsi::kAddressWidth, f.remote_address);
  PutU32(&b[r::kRemotePort], f.remote_port);
  PutU32(&b[r::kMaxRecvDataSegmentLength], f.max_recv);
  PutU32(&b[r::kMaxXmitDataSegmentLength], f.max_xmit);
  PutU32(&b[r::kHeaderDigest], f.header_digest);
  PutU32(&b[r::kDataDigest], f.data_digest);
  PutU32(&b[r::kU32At140], 2);
  PutU32(&b[r::kU32At144], 2);
  return b;
}

// One key's rows: the key index, the record name its values carry ("<name><n>", n from 1).
struct KeyRows {
  DWORD key_index;
  std::u16string_view name;
  std::vector<Record> rows;
};

// Replaces the key's values with the rows, named as the writer names them; false when the registry
// refuses.
inline bool WriteRows(const KeyRows& key) {
  std::vector<agent_testing::StoreValue> values;
  for (std::size_t i = 0; i < key.rows.size(); ++i)
    values.push_back(
        {std::u16string(key.name) + winhost::AnsiToWide(std::to_string(i + 1)), REG_BINARY, key.rows[i]});
  return agent_testing::WriteTable(key.key_index, values);
}

// The group key's 6-byte "MibStats": the arc, the condition and the poll interval.
inline bool WriteMibStats(BYTE condition, DWORD interval = 300) {
  Record stats(6, 0);
  stats[0] = static_cast<BYTE>(kIscsiGroupArc);
  stats[1] = condition;
  PutU32(&stats[2], interval);
  return agent_testing::SetStoreValue(kIscsiGroupKeyIndex, u"MibStats", REG_BINARY, stats);
}

inline constexpr std::string_view kHostName = "iqn.1991-05.com.example:larkspur-host";
inline constexpr std::string_view kTargetName = "iqn.2001-04.com.example:storage.lun1";

// The rows of iscsi-rows.reg: two instances (0 and 3) with a portal each ((0, 1) and (3, 7)) and their
// login statistics, a session of instance 0 with two connections, and one node record.
inline std::vector<KeyRows> SampleRows() {
  return {
      {kIscsiInstanceKeyIndex,
       u"Instance",
       {Instance({0, "ROOT\\ISCSIPRT\\0000_0", "Larkspur iSCSI Initiator", "Larkspur Systems", "6.3.9600", 1,
                  1, 2, 1, 3, 0}),
        Instance({3, "ROOT\\QNISCSI\\0000_0", "Quillon 10GbE iSCSI Adapter", "Quillon Networks", "2.1.0.14",
                  1, 0, 0, 0, 0, 5})}},
      {kIscsiPortalKeyIndex,
       u"Portal",
       {Portal({0, 1, true, 1, "192.0.2.10", 6, 4, 4, 1}),
        Portal({3, 7, false, 2, "2001:db8::7", 6, 2, 4, 7})}},
      {kIscsiNodeKeyIndex, u"Node", {Node(0, 0, kHostName, "larkspur-host", "10", {1, 3, 6}, 1)}},
      {kIscsiInitiatorKeyIndex,
       u"Initiator",
       {Initiator({0, "ROOT\\ISCSIPRT\\0000_0", 1, {2, 0, 1, 0, 0, 5, 1}}),
        Initiator({3, "ROOT\\QNISCSI\\0000_0", 0, {0, 0, 0, 0, 0, 0, 0}})}},
      {kIscsiSessionKeyIndex,
       u"Session",
       {Session({0,
                 0,
                 kHostName,
                 kTargetName,
                 4660,
                 std::string_view("\x40\x00\x01\x37\x00\x00", 6),
                 {2, 1, 1, 1, 65536, 262144, 2},
                 {1, 1, 0, 1500, 1498, 0, 7340032, 1, 12345678, 0, 1}})}},
      {kIscsiConnectionKeyIndex,
       u"Connection",
       {Connection({0, 0, 0, 1, 1, "192.0.2.20", "192.0.2.10", 51000}),
        Connection({0, 0, 1, 2, 1, "192.0.2.20", "192.0.2.10", 51001})}},
  };
}

inline bool WriteSampleRows() {
  for (const KeyRows& key : SampleRows())
    if (!WriteRows(key)) return false;
  return true;
}

}  // namespace iscsi_testing

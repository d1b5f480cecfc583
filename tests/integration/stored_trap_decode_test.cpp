// The service and the storage agent share one record layout: a trap raised as the collectors raise
// it and stored by the service's own store decodes in the agent to the trap's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "agentx/agentx.h"
#include "common/records/record_bytes.h"
#include "platform/testing/host_root.h"
#include "tests/support/trap_fixture.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/iscsi_collector.h"
#include "tlr/storage/sas_collector.h"
#include "tlr/trap/trap_record.h"
#include "tornel_config.h"

namespace {

// Traps are built as AgentX varbinds, written by StoreTrapRecord into a temporary host root, read
// back as raw bytes and decoded with the storage agent's own trap table. A test makes the pipeline
// current and looks the trap up with FindKnownTrap before it calls DecodeOneRecord. The first test
// assembles its trap by hand, the other two use the collectors' builders. The trap switch in
// g_Parameters and the current pipeline are process-wide, so each test sets both for itself.
std::vector<BYTE> Oid(std::vector<DWORD> arcs, BYTE prefix = 0) {
  std::vector<BYTE> oid(kAxOidHeaderSize + 4 * arcs.size());
  AxMakeOid(oid.data(), prefix, 0, arcs);
  return oid;
}
// Puts the enterprise prefix before the given arcs: {0, 3034} becomes 1.3.6.1.4.1, the enterprise
// number, 0, 3034.
std::vector<DWORD> Tornel(std::vector<DWORD> arcs) {
  std::vector<DWORD> all{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  all.insert(all.end(), arcs.begin(), arcs.end());
  return all;
}
// The encoder is given no buffer length, so the size must be right beforehand: header, encoded
// name and one 4-byte value.
std::vector<BYTE> Integer(const std::vector<DWORD>& name, DWORD value) {
  const std::vector<BYTE> oid = Oid(name);
  std::vector<BYTE> binding(kAxVarBindHeaderSize + oid.size() + 4);
  AxVarBindInteger(binding.data(), oid.data(), value);
  return binding;
}
// An AgentX string is a 4-byte length and the text padded to a multiple of four: "srv01" has 5
// bytes, is padded to 8, and so takes 12 after the name.
std::vector<BYTE> Text(const std::vector<DWORD>& name, const std::string& text) {
  const std::vector<BYTE> oid = Oid(name);
  std::vector<BYTE> binding(kAxVarBindHeaderSize + oid.size() + 4 + AxPad4(text.size()));
  AxVarBindString(binding.data(), oid.data(), text.c_str());
  return binding;
}

TEST(StoredTrapDecodeTest, ACollectorTrapStoredByTheServiceDecodesToItsValues) {
  winhost::testing::TempHostRoot root;
  g_Parameters.EnableTraps = 1;
  TrapPtr trap = TrapCreate(Oid(Tornel({0, 3034})).data());
  ASSERT_TRUE(trap);
  ASSERT_TRUE(trap->AddVarBind(Text({1, 3, 6, 1, 2, 1, 1, 5, 0}, "srv01").data()));
  ASSERT_TRUE(trap->AddVarBind(Integer(Tornel({11, 2, 11, 1, 0}), 8).data()));
  ASSERT_TRUE(trap->AddVarBind(Text(Tornel({3, 2, 2, 1, 1, 20, 2}), "Embedded Slot 0").data()));
  // The last two arcs, 2 and 1, are the row index. The decoded name must come back without them.
  ASSERT_TRUE(trap->AddVarBind(Integer(Tornel({3, 2, 3, 1, 1, 1, 2, 1}), 2).data()));
  ASSERT_TRUE(trap->AddVarBind(Integer(Tornel({3, 2, 3, 1, 1, 2, 2, 1}), 1).data()));
  ASSERT_TRUE(trap->AddVarBind(Integer(Tornel({3, 2, 3, 1, 1, 4, 2, 1}), 3).data()));
  ASSERT_TRUE(trap->AddEnterprise(nullptr));  // a further varbind after the list: ignored
  ASSERT_TRUE(StoreTrapRecord(*trap));

  const auto stored = trap_fixture::StoredRecords();
  ASSERT_EQ(stored.size(), 1u);
  // The record is copied to the front of a zeroed buffer of full size, and the decoder is told the
  // buffer's size, not the record's. A record longer than kTrapDataRoom would overrun the copy.
  std::vector<BYTE> buffer(kTrapDataRoom, 0);
  std::copy(stored[0].bytes.begin(), stored[0].bytes.end(), buffer.begin());

  // The pipeline keeps a pointer to its description: it must outlive the decoding below.
  static const TrapPipelineDescription pipeline = [] {
    // Everything but the forwarder path stays the agent's own description, so the known-trap table
    // under test is the real one.
    TrapPipelineDescription p = kDrumlinTrapPipeline;
    p.forwarder_path = nullptr;
    return p;
  }();
  UseTrapPipelineWithoutThread(pipeline);
  ASSERT_EQ(FindKnownTrap(3034), 0);
  TrapQueueEntry queued{};
  ASSERT_EQ(DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &queued), 0);
  // The six varbinds added by hand. The trap's own OID is not among them: it comes back as
  // specific_trap.
  ASSERT_EQ(queued.varbinds.len, 6u);
  EXPECT_EQ(queued.specific_trap, 3034);
  const SnmpVarBind* v = queued.varbinds.list;
  // The text is taken by its stored length, without relying on a terminating NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[0].value.asnValue.string.stream),
                        v[0].value.asnValue.string.length),
            "srv01");
  EXPECT_EQ(v[1].value.asnValue.number, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[2].value.asnValue.string.stream),
                        v[2].value.asnValue.string.length),
            "Embedded Slot 0");
  EXPECT_EQ(v[3].value.asnValue.number, 2);
  EXPECT_EQ(v[4].value.asnValue.number, 1);
  EXPECT_EQ(v[5].value.asnValue.number, 3);
  // The names carry no row index.
  const std::vector<UINT> name(v[3].name.ids, v[3].name.ids + v[3].name.idLength);
  // Added as 3.2.3.1.1.1.2.1 below the enterprise, expected back as 3.2.3.1.1.1.
  EXPECT_EQ(name, (std::vector<UINT>{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 3, 2, 3, 1, 1, 1}));
  // v points into the entry's varbind list, so the entry is released only after the last check.
  FreeTrapQueueEntry(queued);
}

// The SAS drive traps as the collector builds them: the names of their varbinds, without the row index,
// are the storage agent's known-trap names of the trap, and the stored record decodes to one value each.
TEST(StoredTrapDecodeTest, SasDriveTrapNamesAreTheStorageAgentsKnownTrapNames) {
  g_Parameters.EnableTraps = 1;
  namespace phy = sas_phy_drv_record;
  SasPhyDrvBytes drive{};
  // Two different numbers, so that a row index built in the wrong order fails the name comparison.
  const DWORD controller = 1, number = 3;
  std::memcpy(&drive[phy::kController], &controller, 4);
  std::memcpy(&drive[phy::kDrive], &number, 4);
  // Ten characters without a NUL; the bytes after them are zero from the record's initialisation.
  std::memcpy(&drive[phy::kSerial], "KS10K00901", 10);
  drive[phy::kStatus] = 3;
  drive[phy::kWearStatus] = 3;
  static const TrapPipelineDescription pipeline = [] {
    TrapPipelineDescription p = kDrumlinTrapPipeline;
    p.forwarder_path = nullptr;
    return p;
  }();
  UseTrapPipelineWithoutThread(pipeline);
  for (const DWORD trap_number : {kSasDriveChangeTrap, kSasDriveWearTrap}) {
    SCOPED_TRACE(trap_number);
    // A new root for each trap number keeps the store down to the one record expected below.
    winhost::testing::TempHostRoot root;
    TrapPtr trap = BuildSasDriveTrap(trap_number, drive, "srv01");
    ASSERT_TRUE(trap);
    const KnownTrapTable* known = nullptr;
    for (UINT i = 0; i < pipeline.table_count; ++i)
      if (pipeline.table[i].trap_number == trap_number) known = &pipeline.table[i];
    ASSERT_NE(known, nullptr);

    // The trap's own varbinds: snmpTrapOID.0 first, then one per known name.
    std::vector<std::vector<UINT>> names;
    // The varbinds lie one behind the other with varying lengths, so each one's size gives the
    // start of the next.
    const BYTE* at = trap->bindings;
    for (DWORD i = 0; i < trap->count; ++i) {
      const BYTE* name = AxVarBindName(at);
      // An AgentX name may leave its leading internet arcs to a prefix byte. It is expanded to
      // full length before it is compared with the table's plain arcs.
      std::vector<DWORD> full(AxOidFullCount(name));
      ASSERT_TRUE(AxOidExpand(name, full));
      names.emplace_back(full.begin(), full.end());
      at += AxVarBindSize(at);
    }
    ASSERT_EQ(names.size(), known->varbind_count + 1u);
    for (UINT i = 0; i < known->varbind_count; ++i) {
      std::vector<UINT> expected(known->names[i].ids, known->names[i].ids + known->names[i].idLength);
      // The row index: the adapter's number, or the adapter's and the drive's.
      const std::vector<UINT> adapter_entry = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 5, 5, 1};
      const std::vector<UINT> drive_entry = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 5, 5, 2};
      // The length is tested first, because std::equal would otherwise read past the end of a name
      // shorter than the prefix.
      const auto starts_with = [](const std::vector<UINT>& name, const std::vector<UINT>& prefix) {
        return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
      };
      // The table's names stop at the column, so the index is added here: a name under 5.5.1 gets
      // 1, one under 5.5.2 gets 1 and 3. Other names must match as they stand.
      if (starts_with(expected, adapter_entry)) {
        expected.push_back(controller);
      } else if (starts_with(expected, drive_entry)) {
        expected.push_back(controller);
        expected.push_back(number);
      }
      // Shifted by one because names[0] is snmpTrapOID.0, which the table does not list.
      EXPECT_EQ(names[i + 1], expected) << "varbind " << i;
    }

    ASSERT_TRUE(StoreTrapRecord(*trap));
    const auto stored = trap_fixture::StoredRecords();
    ASSERT_EQ(stored.size(), 1u);
    std::vector<BYTE> buffer(kTrapDataRoom, 0);
    std::copy(stored[0].bytes.begin(), stored[0].bytes.end(), buffer.begin());
    ASSERT_EQ(FindKnownTrap(trap_number), 0);
    TrapQueueEntry queued{};
    ASSERT_EQ(DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &queued), 0);
    EXPECT_EQ(queued.specific_trap, static_cast<AsnInteger32>(trap_number));
    // One less than the trap's own count, since snmpTrapOID.0 is decoded into specific_trap.
    EXPECT_EQ(queued.varbinds.len, known->varbind_count);
    FreeTrapQueueEntry(queued);
  }
}

// The iSCSI collector's instance traps decode in the agent by the list it knows for them.
TEST(StoredTrapDecodeTest, AnIscsiInstanceTrapDecodesToItsThreeValues) {
  static const TrapPipelineDescription pipeline = [] {
    TrapPipelineDescription p = kDrumlinTrapPipeline;
    p.forwarder_path = nullptr;
    return p;
  }();
  for (const DWORD number : {kIscsiInstanceAddedTrap, kIscsiInstanceRemovedTrap}) {
    // Made anew for each trap, so the removed trap is not counted together with the added one.
    winhost::testing::TempHostRoot root;
    g_Parameters.EnableTraps = 1;
    iscsi::Instance entry;
    records::PutU32(&entry.bytes[iscsi::Instance::kIndex], 3);
    // The same text is expected back as the third value, which ties the collector's record field
    // to the agent's varbind.
    records::PutText(&entry.bytes[iscsi::Instance::kDescription], iscsi::kTextWidth, "Initiator Model");
    TrapPtr trap = BuildIscsiTrap(number, entry, "srv01");
    ASSERT_TRUE(trap);
    ASSERT_TRUE(StoreTrapRecord(*trap));
    const auto stored = trap_fixture::StoredRecords();
    ASSERT_EQ(stored.size(), 1u);
    std::vector<BYTE> buffer(kTrapDataRoom, 0);
    std::copy(stored[0].bytes.begin(), stored[0].bytes.end(), buffer.begin());
    UseTrapPipelineWithoutThread(pipeline);
    ASSERT_EQ(FindKnownTrap(number), 0) << number;
    TrapQueueEntry queued{};
    ASSERT_EQ(DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &queued), 0) << number;
    ASSERT_EQ(queued.varbinds.len, 3u);
    EXPECT_EQ(queued.specific_trap, static_cast<LONG>(number));
    const SnmpVarBind* v = queued.varbinds.list;
    // The expected value is 4 for the added and the removed trap alike, with an instance whose
    // index field is 3.
    EXPECT_EQ(v[1].value.asnValue.number, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[2].value.asnValue.string.stream),
                          v[2].value.asnValue.string.length),
              "Initiator Model");
    FreeTrapQueueEntry(queued);
  }
}

}  // namespace

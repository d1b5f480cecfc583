// The NIC agent's readers of outside records: the first byte picks the trap decoder (a trap-store
// record of any size) or one of the three row builders (a record of the table's size), the rest is
// the record. Each gets a heap copy of exactly its bytes, so AddressSanitizer sees any read past them;
// every column of a built row is answered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "agents/ashgrove/ashgrove.h"
#include "agents/ashgrove/nic_traps.h"
#include "agents/framework/trap_pipeline.h"

namespace {

void Rows(const RowBuilder& builder, UINT highest, UINT (*get)(MibRowEntry*, UINT, SnmpVarBind*),
          const std::uint8_t* data, std::size_t size) {
  if (size < builder.record_size) return;
  auto record = std::make_unique<BYTE[]>(builder.record_size);
  std::memcpy(record.get(), data, builder.record_size);
  MibRowEntry entry{};
  if (builder.build(record.get(), &entry)) {
    for (UINT column = 0; column <= highest + 1; ++column) {
      SnmpVarBind varbind{};
      get(&entry, column, &varbind);
      SnmpUtilVarBindFree(&varbind);
    }
  }
  if (entry.row != nullptr) builder.release(entry.row);
  SnmpUtilMemFree(entry.row);
  SnmpUtilOidFree(&entry.index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0] % 4;
  ++data;
  --size;
  switch (selector) {
    case 0: {
      if (size > kTrapDataRoom) return 0;
      auto record = std::make_unique<BYTE[]>(size + 1);
      std::memcpy(record.get(), data, size);
      UseTrapPipelineWithoutThread(kNicTrapPipeline);
      TrapQueueEntry trap{};
      if (DecodeOneRecord(record.get(), static_cast<LONG>(size), &trap) == 0) FreeTrapQueueEntry(trap);
      break;
    }
    case 1:
      Rows(kInterfaceMapRows, 23, GetInterfaceMapColumn, data, size);
      break;
    case 2:
      Rows(kPhysAdapterRows, 43, GetPhysAdapterColumn, data, size);
      break;
    default:
      Rows(kVlanMapRows, 7, GetVlanMapColumn, data, size);
      break;
  }
  return 0;
}

// Fuzzes the bridge service's handling of what the processor sends on the bridge: one packet as the
// reply to a control exchange (close, open with its entries, start), as the reply to a bridge request,
// and as a packet that a receive takes (the Notify path of the bridge channel).
//
// The packet is given to the paths as the channel gives them: a size field of at least 8 and at most
// the bytes received, in a buffer of 4096 bytes. Beyond "no crash", these must hold:
//  - the entry table never holds more than 1000 entries;
//  - a request's reply PDU, when accepted, lies within the PDU buffer;
//  - a queued Notify block is at most 4060 bytes and a copy of the packet from offset 8.
// The same bytes also go, as a Response PDU, to the mirror's answer decoder and one walk step, and,
// as a Notify block, to the trap record builder: a record's PDU length never claims more than the
// record holds when the Notify had to be cut.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/store/trap_records.h"
#include "ksb/transport/axtransport_snmp.h"
#include "ksb/transport/bridge_packet.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The transport with its exchange answering every request with the fuzzed packet.
class FuzzTransport : public AXTRANSPORT_SNMP {
 public:
  FuzzTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  DWORD Exchange(const BYTE*, BYTE* reply) override {
    if (size_ < MPCHDR_SIZE) return AX_TRANSPORT_NOT_CONNECTED;
    const WORD declared = MPCHDR::Load(data_).size;
    if (declared < MPCHDR_SIZE || declared > size_) return AX_TRANSPORT_NOT_CONNECTED;
    std::memset(reply, 0, kPacketCapacity);
    std::memcpy(reply, data_, size_);
    // No continuations: the open would wait for them on the channel.
    if (declared >= KSB_REPLY_ENTRIES_OFFSET) std::memset(reply + KSB_REPLY_MORE_OFFSET, 0, 2);
    return AX_TRANSPORT_SUCCESS;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A bridge whose every answer is the fuzzed bytes, as a Response PDU.
class FuzzRequester : public AgentxRequester {
 public:
  FuzzRequester(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  DWORD Request(BYTE*, BYTE* reply) override {
    std::memset(reply, 0, kAxPduBufferSize);
    std::memcpy(reply, data_, std::min(size_, kAxPduBufferSize));
    return 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The bridge channel with its receive hook open.
class FuzzChannel : public AXCHANNEL {
 public:
  bool Take(const BYTE* packet, DWORD received) { return Intercept(packet, received); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  size = std::min<std::size_t>(size, AXTRANSPORT_SNMP::kPacketCapacity);
  std::vector<std::uint8_t> packet(data, data + size);

  FuzzTransport transport(packet.data(), packet.size());
  transport.OpenBridgeSession();
  Check(transport.EntryCount() <= KSB_MAX_ENTRIES);
  transport.CloseBridgeSession();

  std::array<BYTE, kAxPduBufferSize> request{}, reply{};
  AxPduInit(request.data(), kAxPduGet);
  if (transport.Request(request.data(), reply.data()) == AX_TRANSPORT_SUCCESS)
    Check(AgentxPduLength(reply.data()) <= kAxPduBufferSize && AxPduType(reply.data()) == kAxPduResponse);

  if (size >= MPCHDR_SIZE && MPCHDR::Load(packet.data()).size >= MPCHDR_SIZE &&
      MPCHDR::Load(packet.data()).size <= size) {
    std::array<BYTE, AXTRANSPORT_SNMP::kPacketCapacity> buffer{};
    std::memcpy(buffer.data(), packet.data(), size);
    FuzzChannel channel;
    channel.Take(buffer.data(), static_cast<DWORD>(size));
    NotifyBlockList blocks;
    channel.TakeTraps(blocks);
    for (const NotifyBlock& block : blocks) {
      Check(block.size() <= KSB_NOTIFY_BLOCK_MAX);
      Check(std::equal(block.begin(), block.end(), packet.begin() + KSB_NOTIFY_BLOCK_OFFSET));
      NotifyRecordBytes record;
      if (BuildNotifyRecord(block, record) &&
          AxGetU32(block.data() + kNotifyRecordPduLength) > kNotifyRecordMaxPdu)
        Check(AxGetU32(record.data() + kNotifyRecordPduLength) <= kNotifyRecordMaxPdu);
    }
  }

  AgentxValue value;
  DecodeAgentxAnswer(packet.data(), packet.size(), true, value);
  Check(value.bytes.size() <= kAxPduBufferSize);
  FuzzRequester requester(packet.data(), packet.size());
  const DWORD entry[] = {1, 2, 3};
  AgentxWalkList list;
  AgentxWalkTable(requester, entry, 3, list, 1);
  Check(list.size() <= 1);  // the same answer again never advances

  NotifyRecordBytes record;
  const NotifyBlock block(packet.begin(), packet.end());
  if (BuildNotifyRecord(block, record) && size >= 8 &&
      AxGetU32(packet.data() + kNotifyRecordPduLength) > kNotifyRecordMaxPdu &&
      size >= kNotifyRecordPdu + kAxHeaderSize)
    Check(AxGetU32(record.data() + kNotifyRecordPduLength) <= kNotifyRecordMaxPdu);
  return 0;
}

// The trap store's writer of the bridge service: each Notify the processor sent becomes one trap
// record in the store that the service and the SNMP extension agents share (common/trap_store.h).
//
// Record (4060 bytes, little-endian): the channel packet's status word at 0, the AgentX PDU length
// (20 + payload length) at 4, the Notify PDU as received from 8, zeros to the end.
#pragma once

#include <array>
#include <cstddef>

#include "common/trap_store.h"
#include "ksb/transport/axchannel.h"
#include "platform/base/types.h"

constexpr std::size_t kNotifyRecordStatus = 0;                  // u32
constexpr std::size_t kNotifyRecordPduLength = 4;               // u32
constexpr std::size_t kNotifyRecordPdu = kTrapRecordPduHeader;  // where the SNMP extension agents read it
constexpr std::size_t kNotifyRecordMaxPdu = kTrapRecordSize - kNotifyRecordPdu;  // 4052
static_assert(kNotifyRecordPduLength + 4 == kNotifyRecordPdu);

using NotifyRecordBytes = std::array<BYTE, kTrapRecordSize>;

// The record of one Notify block (the packet from its status word on). A Notify longer than the
// record keeps the bindings that fit whole, and its two lengths say so. False for a block too short
// to hold its status word and PDU length.
bool BuildNotifyRecord(const NotifyBlock& block, NotifyRecordBytes& record);

// Stores the record of every block, in list order; a block that can't be stored is skipped.
void StoreTraps(const NotifyBlockList& blocks);

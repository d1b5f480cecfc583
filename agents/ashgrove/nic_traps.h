// The NIC trap pipeline: the agent's pipe, the poll of the trap store for the NIC traps 18011 to
// 18016, their decoding into DecodedNicTrap records and the traps built from them.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "agents/framework/trap_pipeline.h"
#include "common/records/nic_records.h"
#include "platform/base/types.h"

// A decoded NIC trap: the agent lays each stored trap's values out in the collector's TrapData form
// and keeps two values of its own where the collector's record holds fields the agent does not send:
// the tornel.11.2.11.1.0 value at 590 and the instance of tornel.18.2.2.1.1.6 at 594 (u32 each).
struct DecodedNicTrap {
  static constexpr std::size_t kSize = TrapData::kSize;
  static constexpr std::size_t kKind = TrapData::kKind;                    // u32, the trap's event id
  static constexpr std::size_t kLogicalIndex = TrapData::kLogicalIndex;    // u32
  static constexpr std::size_t kPhysicalIndex = TrapData::kPhysicalIndex;  // u32
  static constexpr std::size_t kPortStatus = TrapData::kSlot;              // u32 (stored INTEGER)
  static constexpr std::size_t kByte20 = TrapData::kPort;
  static constexpr std::size_t kByte21 = TrapData::kActiveMembers;
  static constexpr std::size_t kText23 = TrapData::kText23;  // 9 bytes
  static constexpr std::size_t kText23Width = TrapData::kText23Width;
  static constexpr std::size_t kByte32 = TrapData::kPortStatus;
  static constexpr std::size_t kText33 = TrapData::kFriendlyName;  // 257 bytes
  static constexpr std::size_t kText33Width = TrapData::kFriendlyNameWidth;
  static constexpr std::size_t kText290 = TrapData::kPartNumber;  // 32 bytes
  static constexpr std::size_t kText290Width = TrapData::kPartNumberWidth;
  static constexpr std::size_t kIpAddress = TrapData::kIpAddress;    // 4 bytes
  static constexpr std::size_t kText326 = TrapData::kIpv6Addresses;  // 256 bytes
  static constexpr std::size_t kText326Width = TrapData::kIpv6AddressesWidth;
  static constexpr std::size_t kSlotIndex1 = TrapData::kPciBus;  // u32, u32: the two-part index
  static constexpr std::size_t kSlotIndex2 = TrapData::kPciDevice;
  static constexpr std::size_t kTrapHost = 590;
  static constexpr std::size_t kLinkInstance = 594;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(DecodedNicTrap) == DecodedNicTrap::kSize);
static_assert(DecodedNicTrap::kTrapHost + 4 == DecodedNicTrap::kLinkInstance &&
              DecodedNicTrap::kLinkInstance + 4 <= DecodedNicTrap::kSize);

// Creates the drained event and the agent's pipe and starts the trap thread: 1 when the pipe exists
// afterwards (a busy pipe: 1, without a thread), else 0.
DWORD CreateNicTrapPipe();

// The NIC traps' numbers and event ids.
inline constexpr DWORD kFirstNicTrap = 18011;
inline constexpr DWORD kLastNicTrap = 18016;
// Decoded records per poll pass.
inline constexpr UINT kNicTrapsPerPass = 64;
inline constexpr char kNicTrapPipeName[] = "\\\\.\\pipe\\_kpznimgt_";
inline constexpr DWORD kNicTrapPipeBufferSize = 38016;

// The known NIC traps (event id, number, enterprise tornel, varbind names) and the pipeline's points.
std::span<const KnownTrapTable> KnownNicTrapTable();
extern const TrapPipelineDescription kNicTrapPipeline;

// Checks one trap-store record (`length` bytes may be read) against the NIC traps' expected varbinds,
// lays it out as a DecodedNicTrap and queues its trap: 0 when queued, 1 when the record does not
// match, else BuildNicTrap's result.
LONG DecodeNicTrap(const BYTE* record, LONG length);
// Only the check and the layout: true when `record` is a NIC trap, with `data` filled.
bool ParseNicTrap(const BYTE* record, LONG length, DecodedNicTrap* data);
// The trap of one decoded record into the newest queue slot: 0 when queued, 1 when not.
LONG BuildNicTrap(const DecodedNicTrap& data);
// One pass over the trap store (the pipeline's poll).
LONG PollNicTraps();

// The NIC agent's own event reporter (a dial-out that failed every attempt): the event log, source
// kNicAgentEventSource, the type from the event id's severity bits, `code` as the data.
inline constexpr WCHAR kNicAgentEventSource[] = u"NIC Agents";
void ReportNicAgentError(DWORD event_id, LPCWSTR text, DWORD code);

// The trap pipeline of an agent library: a poll thread takes the trap-store records whose trap number
// the agent knows, has the agent's decoder turn each into one queued trap, hands the queue to the SNMP
// service through the trap event (newest trap first, through SnmpExtensionTrap) and to the outside
// forwarder, and deletes the records of the traps the service took. Unknown and refused records stay.
#pragma once

#include <vector>

#include <cstddef>

#include "agents/framework/agent.h"
#include "agents/framework/dial_out.h"
#include "platform/base/types.h"
#include "platform/snmpapi/snmpapi.h"

// One trap the agent forwards.
struct KnownTrapTable {
  DWORD event_id;                    // the condition's event id (kept; not read by the trap path)
  DWORD trap_number;                 // N: the trap is tornel.0.N
  AsnObjectIdentifier enterprise;    // tornel
  UINT varbind_count;                // V
  const AsnObjectIdentifier* names;  // V varbind names, sysName.0 and tornel.11.2.11.1.0 first
};

// One queued trap.
struct TrapQueueEntry {
  RFC1157VarBindList varbinds;
  AsnInteger32 specific_trap;
  AsnObjectIdentifier enterprise;
};

// A decoder's values: one per varbind of the current known trap, in table order.
struct TrapValueList {
  UINT count;
  AsnAny* values;
};

// The poll's results.
inline constexpr LONG kTrapUnknown = 50;  // the record's number is not in the agent's table

// Per-library points of the pipeline.
struct TrapPipelineDescription {
  const WCHAR* event_source;  // the event log watched before the first poll
  bool first_wait;            // wait for a change of that log (or the first period) before polling
  // Called with 0x84350702 when a poll refused a known record; null: never reported.
  MibReportError report_poll_failure;
  // Called with 0x8435070C and the forwarder's result when forwarding fails.
  MibReportError report_forward_failure;
  const WCHAR* forwarder_path;  // "sennet.DLL" with its folder, %VARIABLES% expanded
  const KnownTrapTable* table;
  UINT table_count;
  // Turns one record into a queued trap through BuildTrapVarBinds: 0, or nonzero to leave it.
  LONG (*decode)(const BYTE* record, LONG length);
  // At most this many records are decoded in one pass (0: no limit); the rest stay for the next.
  UINT max_decoded = 0;
  // Run once per pass that queued a trap, before the service is told (null: no dial-out).
  const DialOutNames* dial_out = nullptr;
};

inline constexpr DWORD kEventTrapPollFailed = 0x84350702;
inline constexpr DWORD kEventTrapForwardFailed = 0x8435070C;

// The trap store's buffer sizes.
inline constexpr DWORD kTrapValueNameRoom = 1000;  // characters
inline constexpr DWORD kTrapDataRoom = 4096;       // bytes

// The counts of one pass over the store (the last finished pass).
struct TrapPassCounts {
  ULONG decoded = 0;   // queued, deleted after the service took them
  ULONG refused = 0;   // known numbers the decoder did not accept
  ULONG others = 0;    // numbers the agent does not know
  ULONG deferred = 0;  // known records left for the next pass, past the pass's limit
};

// Creates the drained event (auto-reset, not signalled) ahead of the start, as an agent that must have
// it before it takes other resources does; the start keeps it. FALSE when it can't be created.
BOOL CreateTrapDrainedEvent();
// Starts the pipeline: the drained event (unless already created), the change event, the poll thread. TRUE
// when the poll thread runs. `trap_event` is the event handed to the SNMP service; `uptime_reference` the
// service's start in hundredths of a second; `timeout_seconds` the agent's table lifetime (first wait).
BOOL InitTrapPipeline(const TrapPipelineDescription& pipeline, HANDLE trap_event, DWORD uptime_reference,
                      UINT timeout_seconds);
// Ends every wait of the poll thread and joins it; queued traps the service has not taken are freed
// and their records stay. The pipeline can be started again.
void StopTrapPipeline();

// One pass over the store: the result of the last value handled (0 none or decoded, 50 unknown, the
// decoder's result for a refusal).
LONG PollTrapStore();
// Opens the event log of the description's source; 0 or the system error code.
DWORD OpenAgentEventLog();
// ReadEventLogA into `buffer` (4096 bytes when still empty); a record that does not fit grows the
// buffer to the bytes needed + 1 and is read once more.
BOOL ReadEventLogRecord(HANDLE log, DWORD read_flags, DWORD record_number, std::vector<BYTE>& buffer,
                        DWORD* bytes_read, DWORD* bytes_needed);
// 0 when `trap_number` is in the table (its entry becomes the current one), else 1.
LONG FindKnownTrap(DWORD trap_number);
// Puts a trap with the current entry's names and `values` into the newest queue slot. Event id 0:
// every varbind from the third on gets index_oids[0] appended. 0, or 1 when it can't.
LONG BuildTrapVarBinds(DWORD event_id, const AsnObjectIdentifier* index_oids, const TrapValueList* values);
// Puts a trap the agent built itself (varbinds, specific number, enterprise) into the newest queue
// slot, as BuildTrapVarBinds does; the slot takes what `trap` holds. 0, or 1 when there is no slot
// (the trap is freed).
LONG QueueBuiltTrap(TrapQueueEntry& trap);
// The SNMP service's trap call: the newest queued trap, or FALSE when none is left.
BOOL SnmpTrapFromQueue(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                       AsnInteger32* specific_trap, AsnTimeticks* time_stamp, RFC1157VarBindList* varbinds);

// Decoding outside the poll thread (fuzzing, benchmarks): the pipeline takes `pipeline`'s table and
// decoder without starting its thread; DecodeOneRecord opens a queue slot as a poll does, runs the
// decoder on the record of the entry FindKnownTrap chose, and moves a queued trap to *trap (released
// with FreeTrapQueueEntry). The decoder's result.
void UseTrapPipelineWithoutThread(const TrapPipelineDescription& pipeline);
// The pipeline keeps a pointer to `pipeline`, so a temporary would leave it pointing at a dead object.
void UseTrapPipelineWithoutThread(const TrapPipelineDescription&& pipeline) = delete;
LONG DecodeOneRecord(const BYTE* record, LONG length, TrapQueueEntry* trap);
void FreeTrapQueueEntry(TrapQueueEntry& entry);

TrapPassCounts LastTrapPassCounts();
// Passes finished since the pipeline started.
ULONG TrapPassesDone();

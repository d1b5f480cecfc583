// hostdata: the library's data section shared by every process of the host that loads it (287 bytes,
// zero while no process maps it; platform/loader/shared_section.h). The offsets are the contract between
// those processes:
//
//   0   u32  client count: rows in the client table (the client table writes it)
//   4   u32  agent state: 0 not started, 1 idle, 2 collecting, 3 stopping (the worker thread writes it)
//   8   16   client name: text of the last SET 1127, at most 15 characters and a NUL
//   24  8    reserved, zero
//   32  255  user trap text: text of the last SET 1120, zero-padded, no terminator when 255 long
//
// The two u32 fields are read and written whole (atomically); the texts under TornelHostMutex.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace dunmore::host_data {

constexpr std::size_t kClientCount = 0;
constexpr std::size_t kAgentState = 4;
constexpr std::size_t kClientName = 8;
constexpr std::size_t kClientNameSize = 16;
constexpr std::size_t kReserved = 24;
constexpr std::size_t kReservedSize = 8;
constexpr std::size_t kUserTrapText = 32;
constexpr std::size_t kUserTrapTextSize = 255;
constexpr std::size_t kSize = 287;
static_assert(kClientName + kClientNameSize == kReserved && kReserved + kReservedSize == kUserTrapText);
static_assert(kUserTrapText + kUserTrapTextSize == kSize);

// Agent states.
constexpr DWORD kNotStarted = 0;
constexpr DWORD kIdle = 1;
constexpr DWORD kCollecting = 2;
constexpr DWORD kStopping = 3;

// The section's bytes in this process.
BYTE* Section();

DWORD ClientCount();
void SetClientCount(DWORD count);
DWORD AgentState();
void SetAgentState(DWORD state);

// The client name field: cut to 15 characters, the field zeroed first.
void SetClientName(std::string_view name);
std::string ClientName();
// The user trap text field: cut to 255 characters, the rest zero.
void SetUserTrapText(std::string_view text);
// The field's 255 bytes as they stand.
std::string UserTrapTextBytes();

// For tests that change the host root: the section is mapped again, under the current one, at its next use.
void ResetForTesting();

}  // namespace dunmore::host_data

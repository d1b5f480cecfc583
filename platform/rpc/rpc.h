// RPC's UUID generator: UuidCreate makes a random (version 4) UUID from the host's random source.
//
// For tests, a hook makes the next calls answer a status instead: RPC_S_UUID_LOCAL_ONLY (the UUID is
// made all the same, as Windows does when it is unique only on this computer) or a failure (no UUID).
#pragma once

#include "platform/base/types.h"

using UUID = GUID;
using RPC_STATUS = LONG;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// RPC_S_OK with a new UUID (variant 10, version 4), or the hook's status; RPC_S_OUT_OF_MEMORY for a
// null `uuid`.
RPC_STATUS UuidCreate(UUID* uuid);

namespace winhost::rpc {

// For tests: the status the following UuidCreate calls answer (RPC_S_OK: none, the normal case).
void SetUuidCreateStatusForTesting(RPC_STATUS status);

}  // namespace winhost::rpc

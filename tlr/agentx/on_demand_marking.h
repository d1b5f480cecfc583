// Marking on demand: a request for an object makes the collector that owns its group due soon.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

// Interval in seconds given to the owning collectors of a requested object.
constexpr DWORD kOnDemandInterval = 120;

// The collectors owning the object named by the AgentX OID in `available` bytes at `oid`, compared in
// full form, so the prefix-encoded and the written-out forms match alike. Empty when nothing owns it or
// the OID runs past the bytes.
std::vector<std::u16string_view> CollectorsOwning(const BYTE* oid, std::size_t available);

// For a Get, GetNext or GetBulk: gives the owners of the first search range's start OID the on-demand
// interval. Does not wait for them.
void MarkRequestedCollectors(const BYTE* request);

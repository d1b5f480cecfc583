// CTrap: the condition list of the NIC condition traps. The collection thread owns one; it remembers
// the last known condition of every physical adapter (by slot and PCI location) across rebuilds of the
// interface list, so a port's change is judged against what the collector saw before.
//
// The traps themselves are values under four volatile keys of SYSTEM\QVTLRNetwork, one 604-byte
// TrapData record each, which the service's NIC collector turns into enterprise traps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/records/nic_records.h"
#include "fenwick/node_list.h"
#include "platform/base/types.h"

// One physical adapter's identity and its stored condition (zero after allocation).
struct ADAPTERCONDITION {
  std::int32_t slot = 0;
  std::int32_t segment = 0;
  std::int32_t bus = 0;
  std::int32_t device = 0;
  std::int32_t function = 0;
  std::int32_t condition = 0;
};
using ADAPTERCONDITIONNODE = ListNode<ADAPTERCONDITION>;

class CTrap {
 public:
  CTrap() = default;
  CTrap(const CTrap&) = delete;
  CTrap& operator=(const CTrap&) = delete;
  virtual ~CTrap();

  // Enters a port found by a build: the node of the previous generation with the same identity is
  // taken over, else a new one with condition 1. Returns the stored condition (1 when no node could
  // be allocated).
  std::uint32_t AddCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                             std::uint32_t device, std::uint32_t function);
  // Stores a port's condition in its node of the current generation (reported when there is none).
  void SetAdapterCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus, std::uint32_t device,
                           std::uint32_t function, std::uint32_t condition);
  // Before a rebuild: the previous generation is dropped, the current one becomes the previous one.
  void NewGeneration();
  // A node with a zeroed record; null after reporting when memory runs out.
  std::unique_ptr<ADAPTERCONDITIONNODE> AllocateConditionNode();

  // The stored condition of an identity in the current generation; -1 when it has none.
  std::int32_t StoredCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                               std::uint32_t device, std::uint32_t function) const;
  std::uint32_t current_count() const;

 private:
  static void DeleteChain(std::unique_ptr<ADAPTERCONDITIONNODE>& head);

  std::unique_ptr<ADAPTERCONDITIONNODE> current_;
  ADAPTERCONDITIONNODE* current_last_ = nullptr;
  std::unique_ptr<ADAPTERCONDITIONNODE> previous_;
};

// The trap kinds.
inline constexpr std::uint32_t kTrapConnectivityLost = 11;
inline constexpr std::uint32_t kTrapConnectivityRegained = 12;
inline constexpr std::uint32_t kTrapRedundancyIncreased = 13;
inline constexpr std::uint32_t kTrapRedundancyReduced = 14;

// The kind of a port's change and whether the record carries the team's logical index and active
// member count: by the port's condition (2 link up) and its logical adapter (a team or not, with its
// active member count).
struct TrapKind {
  std::uint32_t kind = 0;
  bool team_fields = false;
};
TrapKind TrapKindFor(std::uint32_t port_condition, bool team, std::uint32_t active_members);

// The key of a kind under SYSTEM\QVTLRNetwork ("Trap_ConnectivityLost", ...); null for any other kind.
const WCHAR* TrapKeyName(std::uint32_t kind);

// Writes one record under its kind's key (created volatile) as "TrapData%.8X%.8X" of the current UTC
// FILETIME; a name already there gets "_1", "_2", ... so no event replaces another. 0, or the error
// that dropped the event (ERROR_INVALID_PARAMETER for an unknown kind).
LSTATUS WriteTrapData(const TrapData& record);
// The value name for a FILETIME.
std::u16string TrapValueName(const FILETIME& time);

/*
 * Carries each port's last condition from one interface rebuild to the next, and turns a change
 * into a registry value. A rebuild calls NewGeneration, then AddCondition for each port it finds,
 * which moves the port's node from the previous chain to the current one. SetAdapterCondition and
 * StoredCondition look only at the current chain, so a port has to be added before its condition
 * can be set. TrapKindFor picks the kind of trap for a change, and WriteTrapData files a finished
 * record under the key of the kind stored in it.
 */
#include "fenwick/trap.h"

#include <cstdio>
#include <new>

#include "common/records/record_bytes.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "platform/base/text.h"
#include "platform/base/time.h"

namespace {

// The record keeps signed fields, so the unsigned arguments get the same cast here as when
// AddCondition stores them; a value above 0x7FFFFFFF still matches itself.
bool SameIdentity(const ADAPTERCONDITION& c, std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                  std::uint32_t device, std::uint32_t function) {
  return c.slot == slot && c.segment == static_cast<std::int32_t>(segment) &&
         c.bus == static_cast<std::int32_t>(bus) && c.device == static_cast<std::int32_t>(device) &&
         c.function == static_cast<std::int32_t>(function);
}

// A value name is free when no value of that name exists in the key.
bool NameTaken(HKEY key, const std::u16string& name) {
  // Any error counts as free, not only a missing value, so the search for a name in WriteTrapData
  // ends on a failing key too.
  return RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

CTrap::~CTrap() {
  DeleteChain(current_);
  DeleteChain(previous_);
}

// Unlinks node by node. Destroying the head alone would run the destructors recursively through
// next, one stack level per node. The caller's head is null afterwards.
void CTrap::DeleteChain(std::unique_ptr<ADAPTERCONDITIONNODE>& head) {
  while (head)
    head = std::move(head->next);
}

std::unique_ptr<ADAPTERCONDITIONNODE> CTrap::AllocateConditionNode() {
  // The nothrow form turns exhausted memory into a null that can be reported, where plain new
  // would throw.
  std::unique_ptr<ADAPTERCONDITION> record(new (std::nothrow) ADAPTERCONDITION());
  if (!record) {
    ReportAllocationFailure(u"CTrap::AllocateConditionNode: failure to allocate ADAPTERCONDITION");
    return nullptr;
  }
  return MakeNode(std::move(record),
                  u"CTrap::AllocateConditionNode: failure to allocate ADAPTERCONDITIONNODE");
}

// Searches only the previous chain, so a port entered twice in one generation gets a second node
// with condition 1; lookups stop at the first node.
std::uint32_t CTrap::AddCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                                  std::uint32_t device, std::uint32_t function) {
  std::unique_ptr<ADAPTERCONDITIONNODE> node;
  // Walking the address of each link lets the head and a middle node be unlinked by the same
  // assignment.
  for (std::unique_ptr<ADAPTERCONDITIONNODE>* link = &previous_; *link; link = &(*link)->next) {
    if (!SameIdentity(*(*link)->data, slot, segment, bus, device, function)) continue;
    // The node must be held before its link is overwritten, or the assignment would destroy it.
    // Moving next out also leaves the node with a null next, ready to be the new tail.
    node = std::move(*link);
    *link = std::move(node->next);
    break;
  }
  if (!node) {
    node = AllocateConditionNode();
    // The port is then in no chain, so a later SetAdapterCondition for it ends in the report.
    if (!node) return 1;
    ADAPTERCONDITION& c = *node->data;
    c.slot = slot;
    c.segment = static_cast<std::int32_t>(segment);
    c.bus = static_cast<std::int32_t>(bus);
    c.device = static_cast<std::int32_t>(device);
    c.function = static_cast<std::int32_t>(function);
    c.condition = 1;
  }
  // Taken before the move below, which leaves node empty.
  ADAPTERCONDITIONNODE* added = node.get();
  if (current_last_ != nullptr)
    current_last_->next = std::move(node);
  else
    current_ = std::move(node);
  // The tail pointer is null exactly while the current chain is empty; the branch above relies on
  // that.
  current_last_ = added;
  return static_cast<std::uint32_t>(added->data->condition);
}

void CTrap::SetAdapterCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                                std::uint32_t device, std::uint32_t function, std::uint32_t condition) {
  for (ADAPTERCONDITIONNODE* node = current_.get(); node != nullptr; node = node->next.get()) {
    if (!SameIdentity(*node->data, slot, segment, bus, device, function)) continue;
    node->data->condition = static_cast<std::int32_t>(condition);
    return;
  }
  // The report value packs slot and device only: slot 2 with device 5 gives 0x20005.
  ReportText(u"CTrap::SetAdapterCondition: failed to find adapter.",
             device + (static_cast<std::uint32_t>(slot) << 16));
}

void CTrap::NewGeneration() {
  DeleteChain(previous_);
  previous_ = std::move(current_);
  // The old tail now belongs to the previous chain; left in place, it would make the next
  // AddCondition append there.
  current_last_ = nullptr;
}

std::int32_t CTrap::StoredCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                                    std::uint32_t device, std::uint32_t function) const {
  for (const ADAPTERCONDITIONNODE* node = current_.get(); node != nullptr; node = node->next.get())
    if (SameIdentity(*node->data, slot, segment, bus, device, function)) return node->data->condition;
  return -1;
}

std::uint32_t CTrap::current_count() const {
  std::uint32_t count = 0;
  for (const ADAPTERCONDITIONNODE* node = current_.get(); node != nullptr; node = node->next.get())
    ++count;
  return count;
}

// Any condition other than 2 counts as a loss. Gaining redundancy takes two active members, losing
// it only one that remains: a team with one active member gives 12 when the port comes up and 14
// when it goes down.
TrapKind TrapKindFor(std::uint32_t port_condition, bool team, std::uint32_t active_members) {
  if (port_condition == 2) {
    if (team && active_members >= 2) return {kTrapRedundancyIncreased, true};
    return {kTrapConnectivityRegained, false};
  }
  if (team && active_members >= 1) return {kTrapRedundancyReduced, true};
  return {kTrapConnectivityLost, false};
}

const WCHAR* TrapKeyName(std::uint32_t kind) {
  switch (kind) {
    case kTrapConnectivityLost:
      return u"Trap_ConnectivityLost";
    case kTrapConnectivityRegained:
      return u"Trap_ConnectivityRegained";
    case kTrapRedundancyIncreased:
      return u"Trap_RedundancyIncreased";
    case kTrapRedundancyReduced:
      return u"Trap_RedundancyReduced";
    default:
      return nullptr;
  }
}

// The high half comes first and both halves are zero-padded to eight digits, so names sort in time
// order.
std::u16string TrapValueName(const FILETIME& time) {
  char name[64];
  std::snprintf(name, sizeof name, "TrapData%.8X%.8X", time.dwHighDateTime, time.dwLowDateTime);
  return winhost::Utf8ToWide(name);
}

LSTATUS WriteTrapData(const TrapData& record) {
  // The kind is read from the record and checked before any key is opened, so an unknown kind
  // leaves the registry untouched.
  const WCHAR* key_name = TrapKeyName(records::GetU32(record.bytes.data() + TrapData::kKind));
  if (key_name == nullptr) return ERROR_INVALID_PARAMETER;
  CRegistryKey network;
  if (RootKey().OpenSubKey(network, u"SYSTEM\\QVTLRNetwork", KEY_READ | KEY_CREATE_SUB_KEY, true) !=
      ERROR_SUCCESS)
    return network.status();
  CRegistryKey trap_key;
  if (network.CreateSubKey(trap_key, key_name, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr) !=
      ERROR_SUCCESS)
    return trap_key.status();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Two events within one tick of the clock would share a name: the later one takes a suffix.
  const std::u16string base = TrapValueName(now);
  std::u16string name = base;
  // The plain name is tested first; the suffix grows until a name is free.
  for (unsigned n = 1; NameTaken(trap_key.handle(), name); ++n)
    name = base + u"_" + winhost::Utf8ToWide(std::to_string(n));
  return trap_key.SetValue(name.c_str(), REG_BINARY, record.bytes.data(), TrapData::kSize);
}

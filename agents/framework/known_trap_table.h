// An agent's known-trap table as it is built at start: the entries and the OID arrays they point into,
// owned together and kept for the process.
#pragma once

#include <deque>
#include <span>
#include <vector>

#include "agents/framework/trap_pipeline.h"
#include "platform/base/types.h"

class KnownTrapTableBuilder {
 public:
  KnownTrapTableBuilder();
  KnownTrapTableBuilder(const KnownTrapTableBuilder&) = delete;
  KnownTrapTableBuilder& operator=(const KnownTrapTableBuilder&) = delete;

  // Appends the entry of tornel.0.`trap_number` with enterprise tornel. Its names: sysName.0, then
  // tornel.11.2.11.1.0 unless `with_trap_host` is false, then tornel.<arcs> for each of `names`.
  void Add(DWORD event_id, DWORD trap_number, bool with_trap_host,
           const std::vector<std::vector<UINT>>& names);
  // The same with the names after the first ones written as dotted arcs below tornel, separated by
  // blanks ("6.2.9.3.1.1 2.2.4.17.0"); an empty text adds none.
  void Add(DWORD event_id, DWORD trap_number, bool with_trap_host, const char* names);

  std::span<const KnownTrapTable> Entries() const { return entries_; }

 private:
  AsnObjectIdentifier Keep(std::vector<UINT> ids);

  std::deque<std::vector<UINT>> arcs_;  // every OID's sub-identifiers (a deque: they never move)
  std::deque<std::vector<AsnObjectIdentifier>> names_;
  std::vector<KnownTrapTable> entries_;
  AsnObjectIdentifier enterprise_{};
  AsnObjectIdentifier sys_name_{};
  AsnObjectIdentifier trap_host_{};
};

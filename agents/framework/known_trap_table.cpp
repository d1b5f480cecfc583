/*
 * Builds trap entries together with the arcs and name lists they point into. The constructor
 * stores the enterprise and the two leading names that entries share; names given as text are
 * parsed into arcs and then take the same path as names given as vectors. Identifiers hold bare
 * pointers, so their arcs are stored through Keep first.
 */
#include "agents/framework/known_trap_table.h"

#include <sstream>
#include <string>

#include "agents/framework/agent.h"

namespace {

std::vector<UINT> UnderTornel(const std::vector<UINT>& tail) {
  std::vector<UINT> ids(kTornelRoot, kTornelRoot + kTornelRootLength);
  ids.insert(ids.end(), tail.begin(), tail.end());
  return ids;
}

}  // namespace

KnownTrapTableBuilder::KnownTrapTableBuilder() {
  enterprise_ = Keep(UnderTornel({}));
  sys_name_ = Keep({1, 3, 6, 1, 2, 1, 1, 5, 0});
  trap_host_ = Keep(UnderTornel({11, 2, 11, 1, 0}));
}

AsnObjectIdentifier KnownTrapTableBuilder::Keep(std::vector<UINT> ids) {
  arcs_.push_back(std::move(ids));
  return AsnObjectIdentifier{static_cast<UINT>(arcs_.back().size()), arcs_.back().data()};
}

void KnownTrapTableBuilder::Add(DWORD event_id, DWORD trap_number, bool with_trap_host,
                                const std::vector<std::vector<UINT>>& names) {
  std::vector<AsnObjectIdentifier> list = {sys_name_};
  if (with_trap_host) list.push_back(trap_host_);
  for (const std::vector<UINT>& arcs : names)
    list.push_back(Keep(UnderTornel(arcs)));
  names_.push_back(std::move(list));
  // Growing this vector may move the entries, so a span from Entries() holds only until the next
  // Add.
  entries_.push_back(KnownTrapTable{event_id, trap_number, enterprise_,
                                    static_cast<UINT>(names_.back().size()), names_.back().data()});
}

void KnownTrapTableBuilder::Add(DWORD event_id, DWORD trap_number, bool with_trap_host, const char* names) {
  std::vector<std::vector<UINT>> parsed;
  std::istringstream words(names != nullptr ? names : "");
  std::string word;
  while (words >> word) {
    std::vector<UINT> arcs;
    std::istringstream parts(word);
    std::string arc;
    while (std::getline(parts, arc, '.'))
      arcs.push_back(static_cast<UINT>(std::stoul(arc)));
    parsed.push_back(std::move(arcs));
  }
  Add(event_id, trap_number, with_trap_host, parsed);
}

// The storage agent's known traps and the drive-array traps' expected-varbind lists. One list per
// trap gives both the names of its table entry and the rows the decoder expects.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "outside/mibutil/quenby/quenby.h"

namespace {

constexpr BYTE kInt = 2;
constexpr BYTE kStr = 4;

// Controller column 20, the first row of every drive-array list.
constexpr ExpectedTrapVarBind kControllerName = {kStr, 6, {3, 2, 2, 1, 1, 20}, 1};

ExpectedTrapVarBind Controller(BYTE type, UINT column) {
  return {type, 6, {3, 2, 2, 1, 1, column}, 1};
}
ExpectedTrapVarBind Accelerator(BYTE type, UINT column) {
  return {type, 6, {3, 2, 2, 2, 1, column}, 1};
}
ExpectedTrapVarBind Logical(BYTE type, UINT column) {
  return {type, 6, {3, 2, 3, 1, 1, column}, 2};
}
ExpectedTrapVarBind Spare(BYTE type, UINT column) {
  return {type, 6, {3, 2, 4, 1, 1, column}, 2};
}
ExpectedTrapVarBind Physical(BYTE type, UINT column) {
  return {type, 6, {3, 2, 5, 1, 1, column}, 2};
}

const std::vector<ExpectedTrapVarBind> k3033 = {
    kControllerName,      Controller(kInt, 1), Controller(kInt, 10), Controller(kInt, 2),
    Controller(kStr, 15), Controller(kStr, 3), Accelerator(kInt, 12)};
const std::vector<ExpectedTrapVarBind> k3034 = {kControllerName, Logical(kInt, 1), Logical(kInt, 2),
                                                Logical(kInt, 4)};
const std::vector<ExpectedTrapVarBind> k3038 = {
    kControllerName,       Controller(kInt, 2),  Accelerator(kInt, 1), Accelerator(kStr, 11),
    Accelerator(kInt, 12), Accelerator(kInt, 2), Accelerator(kInt, 5)};
const std::vector<ExpectedTrapVarBind> k3039 = {k3038.begin(), k3038.begin() + 5};
const std::vector<ExpectedTrapVarBind> k3046 = {kControllerName,    Physical(kInt, 1),  Physical(kInt, 2),
                                                Physical(kStr, 64), Physical(kInt, 60), Physical(kStr, 3),
                                                Physical(kStr, 4),  Physical(kStr, 51), Physical(kInt, 55),
                                                Physical(kInt, 6),  Physical(kInt, 50)};
const std::vector<ExpectedTrapVarBind> k3047 = {kControllerName, Spare(kInt, 1),  Spare(kInt, 2),
                                                Spare(kInt, 3),  Spare(kStr, 12), Spare(kInt, 7)};
const std::vector<ExpectedTrapVarBind> k3049 = [] {
  std::vector<ExpectedTrapVarBind> list(k3046.begin(), k3046.begin() + 8);
  list.push_back(Physical(kInt, 73));
  return list;
}();

const std::map<DWORD, const std::vector<ExpectedTrapVarBind>*> kLists = {
    {3033, &k3033}, {3034, &k3034}, {3038, &k3038}, {3039, &k3039},
    {3040, &k3039}, {3046, &k3046}, {3047, &k3047}, {3049, &k3049}};

// Trap numbers in table order; the tabled ones carry their event id and their names after the first
// two (arcs relative to tornel). The drive-array names come from their lists.
struct TabledTrap {
  DWORD trap_number;
  DWORD event_id;
  const char* names;  // null: from the expected list
};
const TabledTrap kTabled[] = {
    {3033, 0x843504AF, nullptr},
    {3034, 0x843504B0, nullptr},
    {3038, 0x843504B4, nullptr},
    {3039, 0x843504B5, nullptr},
    {3040, 0x843504B6, nullptr},
    {3046, 0x843504C0, nullptr},
    {3047, 0x843504C1, nullptr},
    {3049, 0x843504CB, nullptr},
    {5022, 0x843504C5,
     "5.5.1.1.1.2 5.5.2.1.1.3 5.5.2.1.1.1 5.5.2.1.1.2 5.5.2.1.1.5 5.5.2.1.1.16 5.5.2.1.1.4 5.5.2.1.1.7 "
     "5.5.2.1.1.10 5.5.2.1.1.17"},
    {5026, 0x843504CA,
     "5.5.1.1.1.2 5.5.2.1.1.3 5.5.2.1.1.1 5.5.2.1.1.2 5.5.2.1.1.16 5.5.2.1.1.4 5.5.2.1.1.7 5.5.2.1.1.10 "
     "5.5.2.1.1.17 5.5.2.1.1.19"},
    {8029, 0x843504C2, "8.2.1.1.18 8.2.1.1.1 8.2.1.1.2 8.2.1.1.6 8.2.1.1.4 8.2.1.1.17 8.2.1.1.7 8.2.1.1.23"},
    {8030, 0x843504C3, "8.2.1.1.18 8.2.1.1.1 8.2.1.1.2 8.2.1.1.6 8.2.1.1.4 8.2.1.1.17 8.2.1.1.9 8.2.1.1.23"},
    {8031, 0x843504C4, "8.2.1.1.18 8.2.1.1.1 8.2.1.1.2 8.2.1.1.6 8.2.1.1.4 8.2.1.1.17 8.2.1.1.11 8.2.1.1.23"},
    {8032, 0x843504C9,
     "8.2.1.1.18 8.2.1.1.1 8.2.1.1.2 8.2.1.1.6 8.2.1.1.4 8.2.1.1.17 8.2.1.1.28 8.2.1.1.23 8.2.1.1.25 "
     "8.2.1.1.26"},
    {14004, 0x843504A2,
     "14.2.4.1.1.1 14.2.4.1.1.2 14.2.4.1.1.3 14.2.4.1.1.4 14.2.4.1.1.5 14.2.4.1.1.6 14.2.4.1.1.11 "
     "14.2.4.1.1.12"},
    {16028, 0x843504BF,
     "16.2.7.1.1.11 16.2.7.1.1.1 16.2.7.1.1.4 16.2.7.1.1.3 16.2.7.1.1.10 16.2.7.1.1.6 16.2.7.1.1.12"},
    {169001, 0, "169.2.2.1.1.2"},
    {169002, 0, "169.2.2.1.1.2"},
};

const DWORD kTableOrder[] = {3016,  3033,  3034,  3048,  3047,  3046,  3037,  3038,   3039,  3040,  3041,
                             3042,  3043,  3044,  3045,  3049,  5005,  5008,  5009,   5013,  5014,  5015,
                             5018,  5019,  5020,  5021,  5022,  5023,  5025,  5026,   8012,  8013,  8018,
                             8019,  8020,  8021,  8022,  8023,  8024,  8025,  8029,   8030,  8031,  8032,
                             14004, 14005, 14006, 16002, 16008, 16022, 16026, 16027,  16014, 16016, 16017,
                             16018, 16019, 16020, 16023, 16024, 16025, 16028, 169001, 169002};
static_assert(std::size(kTableOrder) == 64);

// The table with the arrays its entries point into; built once, kept for the process.
struct Table {
  std::vector<std::vector<UINT>> arcs;  // every OID's sub-identifiers
  std::vector<std::vector<AsnObjectIdentifier>> names;
  std::vector<KnownTrapTable> entries;
};

AsnObjectIdentifier Keep(Table& table, std::vector<UINT> ids) {
  table.arcs.push_back(std::move(ids));
  return AsnObjectIdentifier{static_cast<UINT>(table.arcs.back().size()), table.arcs.back().data()};
}

std::vector<UINT> UnderTornel(std::initializer_list<UINT> tail) {
  std::vector<UINT> ids(kTornelRoot, kTornelRoot + kTornelRootLength);
  ids.insert(ids.end(), tail);
  return ids;
}

const Table& BuildTable() {
  static Table* table = [] {
    auto* t = new Table;
    t->arcs.reserve(1024);  // no reallocation: entries point into the arrays
    t->names.reserve(64);
    const AsnObjectIdentifier enterprise = Keep(*t, UnderTornel({}));
    const AsnObjectIdentifier sys_name = Keep(*t, {1, 3, 6, 1, 2, 1, 1, 5, 0});
    const AsnObjectIdentifier trap_host = Keep(*t, UnderTornel({11, 2, 11, 1, 0}));
    for (DWORD number : kTableOrder) {
      std::vector<AsnObjectIdentifier> names = {sys_name, trap_host};
      DWORD event_id = 0;
      for (const TabledTrap& tabled : kTabled) {
        if (tabled.trap_number != number) continue;
        event_id = tabled.event_id;
        if (tabled.names == nullptr) {
          for (const ExpectedTrapVarBind& row : *kLists.at(number)) {
            std::vector<UINT> ids = UnderTornel({});
            ids.insert(ids.end(), row.arcs, row.arcs + row.arc_count);
            names.push_back(Keep(*t, std::move(ids)));
          }
        } else {
          std::istringstream words(tabled.names);
          std::string word;
          while (words >> word) {
            std::vector<UINT> ids = UnderTornel({});
            std::istringstream arcs(word);
            std::string arc;
            while (std::getline(arcs, arc, '.'))
              ids.push_back(static_cast<UINT>(std::stoul(arc)));
            names.push_back(Keep(*t, std::move(ids)));
          }
        }
      }
      t->names.push_back(std::move(names));
      t->entries.push_back(KnownTrapTable{event_id, number, enterprise,
                                          static_cast<UINT>(t->names.back().size()), t->names.back().data()});
    }
    return t;
  }();
  return *table;
}

}  // namespace

std::span<const ExpectedTrapVarBind> StorageTrapList(DWORD trap_number) {
  const auto found = kLists.find(trap_number);
  if (found == kLists.end()) return {};
  return *found->second;
}

std::span<const KnownTrapTable> DrumlinKnownTraps() {
  return BuildTable().entries;
}

const TrapPipelineDescription kDrumlinTrapPipeline = {
    u"Storage Agents",
    /*first_wait=*/true,         KpzMgmtReportErrorDebug,
    KpzMgmtReportErrorDebug,     u"%ProgramFiles%\\OEM\\TLR\\Service\\sennet.DLL",
    BuildTable().entries.data(), static_cast<UINT>(BuildTable().entries.size()),
    DecodeStorageTrap,
};

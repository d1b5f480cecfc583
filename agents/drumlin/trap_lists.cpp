// The storage agent's known traps and the expected-varbind lists of the traps it decodes. One list per
// trap gives both the names of its table entry and the rows the decoder expects.
#include <map>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/known_trap_table.h"
#include "outside/mibutil/quenby/quenby.h"

namespace {

// These are the ASN.1 type tags for INTEGER and OCTET STRING, the value type a row expects.
constexpr BYTE kInt = 2;
constexpr BYTE kStr = 4;

// Controller column 20, the first row of every drive-array list.
constexpr ExpectedTrapVarBind kControllerName = {kStr, 6, {3, 2, 2, 1, 1, 20}, 1};

// Each of these helpers fixes a table's arcs and leaves the type and the last arc, the column, to
// the caller. Controller(kInt, 10) gives the six arcs 3.2.2.1.1.10, to be followed in a varbind
// name by one index arc.
ExpectedTrapVarBind Controller(BYTE type, UINT column) {
  return {type, 6, {3, 2, 2, 1, 1, column}, 1};
}
ExpectedTrapVarBind Accelerator(BYTE type, UINT column) {
  return {type, 6, {3, 2, 2, 2, 1, column}, 1};
}
// Two index arcs here, as for spare and physical drives: a drive is identified by its controller
// and its own number.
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
// The first five rows of 3038, so without accelerator columns 2 and 5. It copies from k3038 and
// therefore has to stay below it: objects in one file are initialized in the order they are
// defined.
const std::vector<ExpectedTrapVarBind> k3039 = {k3038.begin(), k3038.begin() + 5};
const std::vector<ExpectedTrapVarBind> k3046 = {kControllerName,    Physical(kInt, 1),  Physical(kInt, 2),
                                                Physical(kStr, 64), Physical(kInt, 60), Physical(kStr, 3),
                                                Physical(kStr, 4),  Physical(kStr, 51), Physical(kInt, 55),
                                                Physical(kInt, 6),  Physical(kInt, 50)};
const std::vector<ExpectedTrapVarBind> k3047 = {kControllerName, Spare(kInt, 1),  Spare(kInt, 2),
                                                Spare(kInt, 3),  Spare(kStr, 12), Spare(kInt, 7)};
// Shares the first eight rows of 3046, up to physical column 51, then has column 73 in place of
// 55, 6 and 50, nine rows in all. An inserted or moved row among those eight in k3046 changes this
// list too.
const std::vector<ExpectedTrapVarBind> k3049 = [] {
  std::vector<ExpectedTrapVarBind> list(k3046.begin(), k3046.begin() + 8);
  list.push_back(Physical(kInt, 73));
  return list;
}();

// SAS host adapters (one index arc) and SAS physical drives (two).
ExpectedTrapVarBind SasAdapter(BYTE type, UINT column) {
  return {type, 6, {5, 5, 1, 1, 1, column}, 1};
}
ExpectedTrapVarBind SasDrive(BYTE type, UINT column) {
  return {type, 6, {5, 5, 2, 1, 1, column}, 2};
}
// Storage boxes: the entry's arcs are one fewer, the index two arcs.
ExpectedTrapVarBind Box(BYTE type, UINT column) {
  return {type, 5, {8, 2, 1, 1, column}, 2};
}
ExpectedTrapVarBind AtaDisk(BYTE type, UINT column) {
  return {type, 6, {14, 2, 4, 1, 1, column}, 2};
}
ExpectedTrapVarBind FibreHost(BYTE type, UINT column) {
  return {type, 6, {16, 2, 7, 1, 1, column}, 1};
}

// The rows mix index lengths: the leading adapter row has one index arc, the drive rows after it
// have two.
const std::vector<ExpectedTrapVarBind> k5022 = {
    SasAdapter(kStr, 2), SasDrive(kStr, 3), SasDrive(kInt, 1), SasDrive(kInt, 2),  SasDrive(kInt, 5),
    SasDrive(kInt, 16),  SasDrive(kStr, 4), SasDrive(kStr, 7), SasDrive(kStr, 10), SasDrive(kStr, 17)};
// As 5022 without column 5, with column 19 last.
const std::vector<ExpectedTrapVarBind> k5026 = {
    SasAdapter(kStr, 2), SasDrive(kStr, 3), SasDrive(kInt, 1),  SasDrive(kInt, 2),  SasDrive(kInt, 16),
    SasDrive(kStr, 4),   SasDrive(kStr, 7), SasDrive(kStr, 10), SasDrive(kStr, 17), SasDrive(kInt, 19)};
// The box traps 8029, 8030 and 8031 differ only in their seventh row's column.
std::vector<ExpectedTrapVarBind> BoxList(UINT column) {
  return {Box(kStr, 18), Box(kInt, 1),  Box(kInt, 2),      Box(kStr, 6),
          Box(kStr, 4),  Box(kStr, 17), Box(kInt, column), Box(kStr, 23)};
}
const std::vector<ExpectedTrapVarBind> k8029 = BoxList(7);
const std::vector<ExpectedTrapVarBind> k8030 = BoxList(9);
const std::vector<ExpectedTrapVarBind> k8031 = BoxList(11);
// Not made by BoxList, since it has two more rows: column 28 stands seventh, and 25 and 26 follow
// column 23.
const std::vector<ExpectedTrapVarBind> k8032 = {Box(kStr, 18), Box(kInt, 1),  Box(kInt, 2),  Box(kStr, 6),
                                                Box(kStr, 4),  Box(kStr, 17), Box(kInt, 28), Box(kStr, 23),
                                                Box(kStr, 25), Box(kStr, 26)};
const std::vector<ExpectedTrapVarBind> k14004 = {AtaDisk(kInt, 1),  AtaDisk(kInt, 2), AtaDisk(kStr, 3),
                                                 AtaDisk(kStr, 4),  AtaDisk(kStr, 5), AtaDisk(kInt, 6),
                                                 AtaDisk(kInt, 11), AtaDisk(kInt, 12)};
const std::vector<ExpectedTrapVarBind> k16028 = {FibreHost(kStr, 11), FibreHost(kInt, 1),  FibreHost(kInt, 4),
                                                 FibreHost(kInt, 3),  FibreHost(kStr, 10), FibreHost(kStr, 6),
                                                 FibreHost(kStr, 12)};
// The iSCSI traps share one list.
const std::vector<ExpectedTrapVarBind> k169001 = {{kStr, 6, {169, 2, 2, 1, 1, 2}, 1}};

// Holds pointers, so traps with the same rows share one list: 3040 uses that of 3039, and 169002
// that of 169001. A change to a shared list affects both traps.
const std::map<DWORD, const std::vector<ExpectedTrapVarBind>*> kLists = {
    {3033, &k3033},   {3034, &k3034},     {3038, &k3038},    {3039, &k3039}, {3040, &k3039},
    {3046, &k3046},   {3047, &k3047},     {3049, &k3049},    {5022, &k5022}, {5026, &k5026},
    {8029, &k8029},   {8030, &k8030},     {8031, &k8031},    {8032, &k8032}, {14004, &k14004},
    {16028, &k16028}, {169001, &k169001}, {169002, &k169001}};

// The tabled trap numbers with their event ids; their names after the first two come from their lists.
struct TabledTrap {
  DWORD trap_number;
  DWORD event_id;
};
// Each number here needs an entry in kLists, because BuildTable looks it up with at(), which
// throws when the key is absent. An event id of 0 is also what numbers outside this array get.
const TabledTrap kTabled[] = {
    {3033, 0x843504AF},  {3034, 0x843504B0}, {3038, 0x843504B4}, {3039, 0x843504B5}, {3040, 0x843504B6},
    {3046, 0x843504C0},  {3047, 0x843504C1}, {3049, 0x843504CB}, {5022, 0x843504C5}, {5026, 0x843504CA},
    {8029, 0x843504C2},  {8030, 0x843504C3}, {8031, 0x843504C4}, {8032, 0x843504C9}, {14004, 0x843504A2},
    {16028, 0x843504BF}, {169001, 0},        {169002, 0},
};

// BuildTable adds the entries in exactly this order, which is not numeric: 3048 comes before 3047,
// and 16014 after 16027. A new trap has to be added here to enter the table, and the count
// asserted below raised with it.
const DWORD kTableOrder[] = {3016,  3033,  3034,  3048,  3047,  3046,  3037,  3038,   3039,  3040,  3041,
                             3042,  3043,  3044,  3045,  3049,  5005,  5008,  5009,   5013,  5014,  5015,
                             5018,  5019,  5020,  5021,  5022,  5023,  5025,  5026,   8012,  8013,  8018,
                             8019,  8020,  8021,  8022,  8023,  8024,  8025,  8029,   8030,  8031,  8032,
                             14004, 14005, 14006, 16002, 16008, 16022, 16026, 16027,  16014, 16016, 16017,
                             16018, 16019, 16020, 16023, 16024, 16025, 16028, 169001, 169002};
static_assert(std::size(kTableOrder) == 64);

// The table, built once and kept for the process.
const KnownTrapTableBuilder& BuildTable() {
  // The first call must come after kLists and the lists it points to are initialized, as the build
  // reads them. The second static runs the build only once, even with concurrent callers, and the
  // table then stays unchanged, so pointers into it remain valid.
  static KnownTrapTableBuilder table;
  static const bool built = [] {
    KnownTrapTableBuilder* t = &table;
    for (DWORD number : kTableOrder) {
      // These defaults stand for a number that is not in kTabled: 3016, for example, is added with
      // event id 0 and no names from a list.
      DWORD event_id = 0;
      std::vector<std::vector<UINT>> list_names;
      for (const TabledTrap& tabled : kTabled) {
        if (tabled.trap_number != number) continue;
        event_id = tabled.event_id;
        // Only the arcs up to the column become a name; type and index length are left out. Trap
        // 3034 thus gives four names, the second being 3.2.3.1.1.1.
        for (const ExpectedTrapVarBind& row : *kLists.at(number))
          list_names.emplace_back(row.arcs, row.arcs + row.arc_count);
      }
      t->Add(event_id, number, true, list_names);
    }
    return true;
  }();
  (void)built;
  return table;
}

}  // namespace

// An empty span means the trap has no list, which is also the answer for numbers that are in the
// known-trap table without one, such as 3016. Otherwise the span views a list that lives as long
// as the process, so the caller copies and frees nothing.
std::span<const ExpectedTrapVarBind> StorageTrapList(DWORD trap_number) {
  const auto found = kLists.find(trap_number);
  if (found == kLists.end()) return {};
  return *found->second;
}

// The span views the static table, building it if this is the first call.
std::span<const KnownTrapTable> DrumlinKnownTraps() {
  return BuildTable().Entries();
}

// Dial-out shares its line and mutex with the server agent.
const DialOutNames kDrumlinDialOut = {
    "hRasConn", u"SYSTEM\\CurrentControlSet\\Services\\KzMgHost\\Parameters", KpzMgmtReportError};

// Initializing this object calls BuildTable while the program or library is still loading. It must
// therefore stay below kLists and the lists: placed above them, it would build the table from a
// map not yet constructed. The entry pointer and the count come from the same finished table, so
// they agree.
const TrapPipelineDescription kDrumlinTrapPipeline = {
    u"Storage Agents",
    /*first_wait=*/true,
    KpzMgmtReportErrorDebug,
    KpzMgmtReportErrorDebug,
    u"%ProgramFiles%\\OEM\\TLR\\Service\\sennet.DLL",
    BuildTable().Entries().data(),
    static_cast<UINT>(BuildTable().Entries().size()),
    DecodeStorageTrap,
    /*max_decoded=*/0,
    &kDrumlinDialOut,
};

// The health group tornel.6: its node tree and its tables' descriptors, filled from the entry nodes
// when the library loads.
#include "agents/bexley/health.h"

// Describes the health group as compile-time data and turns it into live structures once, while
// the library's static objects are initialised. The declarations tie each OID suffix to an item
// number and, for scalars, to a handler, for tables, to a descriptor number. Install builds the
// node tree from them, then uses its nodes to set up the column tables listed in kHealthDefs. The
// tree is shared through g_health_nodes and the table list through HealthTables, and both describe
// the same descriptors, so a new table has to be entered in both lists.
NodeTree<kHealthNodeCount> g_health_nodes;

namespace {

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
constexpr UINT kOctets = ASN_OCTETSTRING;
constexpr UINT kInt = ASN_INTEGER;
// Marking a scalar writable here is only half of the work: its item in health_scalars.cpp also
// needs a set_type, or Serve answers a SET with null. The type given beside this flag has to match
// that set_type, as for 6052, which is an octet string in both places.
constexpr UINT kW = kMibAccessWritable;

// Paths are relative to tornel.6, and a scalar's path ends in its instance 0. For example,
// tornel.6.2.6.2.0 leads to ThermalStatusScalars with item 6038, and the handler finds the field
// by that number alone. So item numbers must match the item lists in health_scalars.cpp, but they
// need not rise with the path: 6060 follows 6014, and 6080 stands before 6079. Table 6004 carries
// a descriptor that is not in kHealthDefs, so Install does not set it up here.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetServerMibRevision, 6000),
    Scalar({1, 2, 0}, GetServerMibRevision, 6001),
    Scalar({1, 3, 0}, GetServerMibStats, 6002),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetServerMibStats, 6003),
    Table({2, 1, 4, 2, 1}, 6004, kHealthRevisionDescriptor),
    // The critical-error log and its scalars.
    Interior({2, 2}),
    Scalar({2, 2, 1, 0}, LastCriticalErrScalars, 6006),
    Scalar({2, 2, 2, 0}, LastCriticalErrScalars, 6007),
    Scalar({2, 2, 3, 0}, LastCriticalErrScalars, 6008, kOctets),
    Table({2, 2, 4, 1}, 6009, kCriticalErrTable, kW),
    // The corrected-memory log and its scalars.
    Interior({2, 3}),
    Scalar({2, 3, 1, 0}, LastCriticalErrScalars, 6011),
    Scalar({2, 3, 2, 0}, LastCriticalErrScalars, 6012),
    Scalar({2, 3, 3, 0}, LastCriticalErrScalars, 6013),
    Table({2, 3, 4, 1}, 6014, kCorrectedMemTable, kW),
    Scalar({2, 3, 5, 0}, LastCriticalErrScalars, 6060),
    // CPR.
    Interior({2, 5}),
    Scalar({2, 5, 1, 0}, CprScalars, 6016, kInt, kW),
    Scalar({2, 5, 2, 0}, CprScalars, 6017),
    Scalar({2, 5, 3, 0}, CprScalars, 6018),
    Scalar({2, 5, 4, 0}, CprScalars, 6019, kInt, kW),
    Scalar({2, 5, 5, 0}, CprScalars, 6020),
    Scalar({2, 5, 6, 0}, CprScalars, 6021),
    Scalar({2, 5, 7, 0}, CprScalars, 6022, kInt, kW),
    Scalar({2, 5, 9, 0}, CprScalars, 6024),
    Scalar({2, 5, 10, 0}, CprScalars, 6025, kInt, kW),
    Scalar({2, 5, 16, 0}, CprScalars, 6031),
    Scalar({2, 5, 17, 0}, CprScalars, 6032),
    // Thermal: the status, fans and temperatures.
    Interior({2, 6}),
    Scalar({2, 6, 1, 0}, ThermalStatusScalars, 6037),
    Scalar({2, 6, 2, 0}, ThermalStatusScalars, 6038, kInt, kW),
    Scalar({2, 6, 3, 0}, ThermalStatusScalars, 6039),
    Scalar({2, 6, 4, 0}, ThermalStatusScalars, 6040),
    Scalar({2, 6, 5, 0}, ThermalStatusScalars, 6041),
    Table({2, 6, 6, 1}, 6047, kFanTable),
    Table({2, 6, 7, 1}, 6075, kRedundantFanTable),
    Table({2, 6, 8, 1}, 6077, kTemperatureTable),
    // POST messages.
    Interior({2, 7}),
    Scalar({2, 7, 1, 0}, LastCriticalErrScalars, 6049),
    Table({2, 7, 2, 1}, 6050, kPostMsgTable),
    Scalar({2, 7, 3, 0}, LastCriticalErrScalars, 6052, kOctets, kW),
    // Utilisation.
    Interior({2, 8}),
    Scalar({2, 8, 1, 0}, SysUtilScalars, 6053),
    Scalar({2, 8, 2, 0}, SysUtilScalars, 6054),
    Scalar({2, 8, 3, 0}, SysUtilScalars, 6055),
    Scalar({2, 8, 4, 0}, SysUtilScalars, 6056),
    Scalar({2, 8, 5, 0}, SysUtilScalars, 6057),
    Table({2, 8, 6, 1}, 6061, kPciUtilTable),
    // Power supplies.
    Interior({2, 9}),
    Scalar({2, 9, 1, 0}, FtpsScalars, 6058),
    Scalar({2, 9, 2, 0}, FtpsScalars, 6059),
    Table({2, 9, 3, 1}, 6071, kPowerSupplyTable),
    Interior({2, 10}),
    Scalar({2, 10, 1, 0}, IrcScalar, 6063),
    // The server event log.
    Interior({2, 11}),
    Scalar({2, 11, 1, 0}, LastCriticalErrScalars, 6067, kInt, kW),
    Scalar({2, 11, 2, 0}, LastCriticalErrScalars, 6068),
    Table({2, 11, 3, 1}, 6069, kEventLogTable, kW),
    Interior({2, 12}),
    Scalar({2, 12, 1, 0}, LastCriticalErrScalars, 6081),
    Scalar({2, 12, 2, 0}, LastCriticalErrScalars, 6082, kOctets, kW),
    Scalar({2, 12, 3, 0}, LastCriticalErrScalars, 6083, kInt, kW),
    // Power converters.
    Interior({2, 13}),
    Scalar({2, 13, 1, 0}, LastCriticalErrScalars, 6080),
    Scalar({2, 13, 2, 0}, LastCriticalErrScalars, 6079),
    Table({2, 13, 3, 1}, 6073, kPowerConverterTable),
    // Memory.
    Interior({2, 14}),
    Scalar({2, 14, 1, 0}, LastCriticalErrScalars, 6084),
    Scalar({2, 14, 2, 0}, LastCriticalErrScalars, 6085),
    Scalar({2, 14, 3, 0}, LastCriticalErrScalars, 6086),
    Scalar({2, 14, 4, 0}, LastCriticalErrScalars, 6087),
    Scalar({2, 14, 5, 0}, LastCriticalErrScalars, 6088),
    Scalar({2, 14, 6, 0}, LastCriticalErrScalars, 6089),
    Scalar({2, 14, 7, 0}, LastCriticalErrScalars, 6090),
    Scalar({2, 14, 8, 0}, LastCriticalErrScalars, 6091),
    Scalar({2, 14, 9, 0}, LastCriticalErrScalars, 6092),
    Table({2, 14, 10, 1}, 6093, kHealth21410Table),
    Table({2, 14, 11, 1}, 6095, kHealth21411Table),
    Table({2, 14, 12, 1}, 6097, kMemBoardTable),
    Table({2, 14, 13, 1}, 6099, kMemModuleTable),
    // Power meter.
    Interior({2, 15}),
    Scalar({2, 15, 1, 0}, PwrMeterScalars, 6101),
    Scalar({2, 15, 2, 0}, PwrMeterScalars, 6102),
    Scalar({2, 15, 3, 0}, PwrMeterScalars, 6103),
    Scalar({2, 15, 4, 0}, PwrMeterScalars, 6104),
    Interior({2, 16}),
    Scalar({2, 16, 1, 0}, LastCriticalErrScalars, 6105),
    // Backup batteries.
    Interior({2, 17}),
    Scalar({2, 17, 1, 0}, LastCriticalErrScalars, 6106),
    Table({2, 17, 2, 1}, 6107, kSysBatteryTable),
    Interior({2, 18}),
    Scalar({2, 18, 1, 0}, LastCriticalErrScalars, 6109),
    Interior({2, 19}),
    Scalar({2, 19, 1, 0}, SysBoardFruScalar, 6110, kOctets),
    // Power and interlock failures.
    Interior({2, 20}),
    Scalar({2, 20, 1, 0}, PowerFailureSupportedScalar, 6111),
    Table({2, 20, 2, 1}, 6112, kPowerFailTable),
    Interior({2, 21}),
    Scalar({2, 21, 1, 0}, InterlockFailureSupportedScalar, 6114),
    Table({2, 21, 2, 1}, 6115, kInterlockFailTable),
    // NVDIMMs.
    Interior({2, 22}),
    Scalar({2, 22, 1, 0}, LastCriticalErrScalars, 6117),
    Table({2, 22, 2, 1}, 6118, kNvDimmTable),
};
// The build stops if a declaration is out of order, so a new node goes at the place its path gives
// it, not at the end of its block or by its item number.
static_assert(node_decl::InOrder(kDecls));
// The declared count also sizes g_health_nodes, so the two must change together. The sum works out
// with a table counted as two nodes, the table and its entry: 24 interior nodes, 64 scalars and
// twice 19 tables make 126.
static_assert(node_decl::NodeCount(kDecls) == kHealthNodeCount);

// Every health table with its cache mode, in descriptor order.
constexpr ServerTableDef kHealthDefs[] = {
    {&kHealthLogTables[0], 0},     // 17 CriticalErr
    {&kHealthLogTables[1], 0},     // 18 CorrectedMem
    {&kHealthPowerTables[0], 0},   // 20 Fan
    {&kHealthLogTables[2], 0},     // 21 PostMsg
    {&kHealthPowerTables[3], 0},   // 32 PciUtil
    {&kHealthLogTables[3], 0},     // 33 EventLog
    {&kHealthPowerTables[4], 0},   // 34 PowerSupply
    {&kHealthPowerTables[5], 0},   // 35 PowerConverter
    {&kHealthPowerTables[1], 1},   // 36 RedundantFan
    {&kHealthPowerTables[2], 1},   // 37 Temperature
    {&kHealthMemoryTables[0], 0},  // 54 2.14.10.1
    {&kHealthMemoryTables[1], 0},  // 55 2.14.11.1
    {&kHealthMemoryTables[2], 0},  // 57 MemBoard
    {&kHealthMemoryTables[3], 0},  // 58 MemModule
    {&kHealthPowerTables[6], 1},   // 65 SysBattery
    {&kHealthPowerTables[7], 1},   // 66 PowerFail
    {&kHealthPowerTables[8], 1},   // 67 InterlockFail
    {&kHealthMemoryTables[4], 1},  // 68 NvDimm
};

// The nodes and the tables' descriptors are in place before any entry point can run.
bool Install() {
  // This has to come first, because the next call takes its entry nodes from the tree that is
  // filled here.
  BuildNodeTree(kDecls, &g_health_nodes);
  // kHealthDefs picks its tables by position in three arrays that are not themselves in descriptor
  // order: PciUtil, descriptor 32, is kHealthPowerTables[3], while RedundantFan, descriptor 36, is
  // kHealthPowerTables[1]. Moving an element in one of those arrays would pair another table with
  // the cache mode given here.
  InstallServerTables(g_health_nodes.nodes, kHealthDefs);
  return true;
}
// Exists for the side effect of its initialiser. It must stay below g_health_nodes, since objects
// in one source file are initialised in the order of their definitions. The tables behind
// kHealthDefs are defined in other source files, and C++ sets no order between the dynamic
// initialisers of different files.
const bool kInstalled = Install();

}  // namespace

// The span points at a constant array with static storage, so callers may keep it for as long as
// the library stays loaded.
std::span<const ServerTableDef> HealthTables() {
  return kHealthDefs;
}

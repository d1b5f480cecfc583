// Inside the fibre-array group: the column vocabulary its four sources (controller-level, drive, tape,
// switch and volume tables) write their tables with, the set sequence of its three writable tables, and
// the tables.
#pragma once

#include <initializer_list>

#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/storage_groups.h"

namespace fibre_array {

using column::Byte;
using column::Half;
using column::Text;
using column::Word;
using storage_groups::Columns;
inline constexpr ULONG k255 = column::kByteAllOnes;
inline constexpr ULONG k65535 = column::kHalfAllOnes;
inline constexpr BYTE kCounter = ASN_COUNTER32;
inline constexpr BYTE kGauge = ASN_GAUGE32;

// A served table of the group, with its set handler when it takes SETs.
template <const ColumnTable& T>
constexpr ServedColumnTable Served(const char* name, MibSetHandler set = nullptr) {
  return {name, &T, storage_groups::LoadTable<T>, ColumnGetHandler<T>, set};
}

// The SET of one writable column through brisco: loaded first (so a SET of another column loads it
// too), then the instance {column, first index part, second index part}; any other column answers 2;
// the array-controller, logical-drive and physical-drive tables are read again at their next use,
// whatever the library answers.
UINT RunFibreArraySet(UINT command, UINT writable_column, MibRowEntry* row, UINT column,
                      SnmpVarBind* varbind);

// The tables, in node order within each source.
extern const ServedColumnTable kControllerTables[3];  // ArrayController, Accelerator, HostController
extern const ServedColumnTable kDriveTables[4];       // Logical, Spare, Physical, Threshold
extern const ServedColumnTable kTapeTables[4];        // TapeController, TapeLibrary, TapeDrive, TapeCounters
extern const ServedColumnTable kVolumeTables[3];      // ResourceVolume, Snapshot, Switch

}  // namespace fibre_array

// For tests: a SET-command library the engine's LoadSetLibrary hands out, recording each command it is
// sent (its number, instance, value type and value) and answering with a result the test chooses.
#pragma once

#include <vector>

#include "agents/framework/mib_tables.h"
#include "platform/snmpapi/snmpapi.h"

namespace set_library_testing {

struct SetCall {
  UINT command;
  std::vector<UINT> instance;
  BYTE type;
  ULONG value;
};

inline std::vector<SetCall> g_set_calls;
inline UINT g_set_result = 0;   // what each command answers
inline UINT g_load_result = 0;  // nonzero: the library does not load
inline UINT g_loads = 0;        // loads asked for

inline void ResetRecordingSetLibrary() {
  g_set_calls.clear();
  g_set_result = 0;
  g_load_result = 0;
  g_loads = 0;
}

inline UINT RecordSetCommand(UINT command, AsnObjectIdentifier* instance, AsnAny* value) {
  g_set_calls.push_back({command,
                         instance != nullptr
                             ? std::vector<UINT>(instance->ids, instance->ids + instance->idLength)
                             : std::vector<UINT>{},
                         value->asnType, value->asnValue.unsigned32});
  return g_set_result;
}

inline UINT LoadRecordingLibrary(MibSetLibrary* library) {
  ++g_loads;
  if (g_load_result != 0) return g_load_result;
  library->entry = RecordSetCommand;
  library->loaded = 1;
  return 0;
}

}  // namespace set_library_testing

// The recording test engine.
#include "agents/drumlin/testing/recording_engine.h"

namespace {

// One recording serves the whole loaded library, built on first use, so a test reaches through
// RecordingOf the same object the engine functions append to. Nothing here clears it.
EngineRecording& Recording() {
  static EngineRecording recording;
  return recording;
}

UINT InitGroup(void* work_area3, UINT one, MibGroupRecord* group, void* work_area1, void* work_area2) {
  Recording().init_groups.push_back({work_area3, one, group, work_area1, work_area2});
  return 0;
}

UINT ProcessVarBind(SnmpVarBind* varbind, UINT request_type, MibGroupRecord* group,
                    AsnObjectIdentifier* group_oid, UINT one, void* work_area2, void* work_area1,
                    void* work_area3, UINT sets_enabled, MibTableDescriptor** current_descriptor,
                    MibTableDescriptor* descriptors, UINT timeout_seconds) {
  EngineRecording& recording = Recording();
  // The arcs are copied because the name belongs to the caller; the other pointers are stored just
  // as passed.
  std::vector<UINT> name(varbind->name.ids, varbind->name.ids + varbind->name.idLength);
  recording.varbinds.push_back({name, request_type, group, group_oid, one, work_area2, work_area1, work_area3,
                                sets_enabled, current_descriptor, descriptors, timeout_seconds});
  // The push came first, so the size less one is this call's position: with statuses {5, 0} the
  // first call answers 5, the second and later ones 0.
  const std::size_t call = recording.varbinds.size() - 1;
  return call < recording.statuses.size() ? recording.statuses[call] : 0;
}

UINT LoadSetLibrary(MibSetLibrary*) {
  return 1;
}
UINT StoreOctetString(const BYTE*, AsnOctetString*, UINT) {
  return 1;
}
UINT ReturnOctetString(SnmpVarBind*, AsnOctetString) {
  return 1;
}

}  // namespace

extern "C" {
// A const object at namespace scope has internal linkage in C++; declaring it extern first lets
// GetProcAddress find it by name.
extern __attribute__((visibility("default"))) const EngineFunctionTable Function_Table;
const EngineFunctionTable Function_Table = {InitGroup, ProcessVarBind, LoadSetLibrary, StoreOctetString,
                                            ReturnOctetString};
__attribute__((visibility("default"))) EngineRecording* RecordingOf() {
  return &Recording();
}
}

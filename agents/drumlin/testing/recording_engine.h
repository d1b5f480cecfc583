// A test engine that records what an agent hands it, loaded as "pelham.dll" from its own folder.
#pragma once

#include <cstdlib>
#include <vector>

#include "agents/framework/engine.h"
#include "platform/loader/loader.h"

struct RecordedInitGroup {
  void* work_area3;
  UINT one;
  MibGroupRecord* group;
  void* work_area1;
  void* work_area2;
};

struct RecordedVarBind {
  std::vector<UINT> name;
  UINT request_type;
  MibGroupRecord* group;
  AsnObjectIdentifier* group_oid;
  UINT one;
  void* work_area2;
  void* work_area1;
  void* work_area3;
  UINT sets_enabled;
  MibTableDescriptor** current_descriptor;
  MibTableDescriptor* descriptors;
  UINT timeout_seconds;
};

struct EngineRecording {
  std::vector<RecordedInitGroup> init_groups;
  std::vector<RecordedVarBind> varbinds;
  // What ProcessVarBind answers, one status per call in order; 0 once they are used up.
  std::vector<UINT> statuses;
};

// Exported by the recording engine as "RecordingOf".
using RecordingOfFunction = EngineRecording* (*)();

// The record of the engine that this process loaded as "pelham.dll"; aborts when that is not the
// recording engine, as there is then nothing to test against.
inline EngineRecording& LoadedRecording() {
  HMODULE engine = LoadLibraryA("pelham.dll");
  auto recording_of = winhost::ProcAs<RecordingOfFunction>(GetProcAddress(engine, "RecordingOf"));
  if (recording_of == nullptr) std::abort();
  EngineRecording* recording = recording_of();
  FreeLibrary(engine);
  return *recording;
}

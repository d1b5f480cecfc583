// For tests: a SET-command library in place of one of the server agent's (fernlea, morvane, ockley)
// that records every call: the command, the instance's arcs, the value's type and its
// number or bytes, and whether a NUL follows the bytes. It answers `result`.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/bexley/bexley.h"

namespace set_library_testing {

struct SetCall {
  UINT command;
  std::optional<std::vector<UINT>> instance;  // none: no instance was passed
  BYTE type;
  LONG number;
  std::string bytes;
  bool nul_after;
};

inline std::vector<SetCall> g_calls;
inline UINT g_result = 0;

inline UINT RecordingEntry(UINT command, AsnObjectIdentifier* instance, AsnAny* value) {
  SetCall call{command, std::nullopt, value->asnType, 0, {}, false};
  if (instance != nullptr)
    call.instance = std::vector<UINT>(instance->ids, instance->ids + instance->idLength);
  if (value->asnType == ASN_OCTETSTRING) {
    const AsnOctetString& s = value->asnValue.string;
    call.bytes.assign(reinterpret_cast<const char*>(s.stream), s.length);
    call.nul_after = s.stream[s.length] == 0;  // a copy with one byte more
  } else {
    call.number = value->asnValue.number;
  }
  g_calls.push_back(call);
  return g_result;
}

// Puts the recorder in the place of record `library` of the server agent's library array (0 fernlea,
// 1 morvane, 2 ockley) for the scope; the real record comes back at its end.
class RecordingSetLibrary {
 public:
  explicit RecordingSetLibrary(UINT library) : library_(library), saved_(g_bexley_set_libraries[library]) {
    g_bexley_set_libraries[library].entry = RecordingEntry;
    g_bexley_set_libraries[library].loaded = 1;
    g_calls.clear();
    g_result = 0;
  }
  ~RecordingSetLibrary() {
    g_bexley_set_libraries[library_] = saved_;
    g_calls.clear();
  }
  RecordingSetLibrary(const RecordingSetLibrary&) = delete;
  RecordingSetLibrary& operator=(const RecordingSetLibrary&) = delete;

  // Makes the library one that cannot be loaded.
  void MakeUnloadable() {
    g_bexley_set_libraries[library_] = MibSetLibrary{"no-such-library.dll", nullptr, 0, {}};
  }

 private:
  UINT library_;
  MibSetLibrary saved_;
};

class RecordingFernlea : public RecordingSetLibrary {
 public:
  RecordingFernlea() : RecordingSetLibrary(0) {}

  // Makes fernlea one that cannot be loaded.
  static void Unloadable() {
    g_bexley_set_libraries[0] = MibSetLibrary{"no-such-library.dll", nullptr, 0, {}};
  }
};

inline AsnAny Integer(LONG number) {
  AsnAny value{};
  value.asnType = ASN_INTEGER;
  value.asnValue.number = number;
  return value;
}

// An OCTET STRING over `text`'s bytes (not copied).
inline AsnAny Octets(std::string& text) {
  AsnAny value{};
  value.asnType = ASN_OCTETSTRING;
  value.asnValue.string = {reinterpret_cast<BYTE*>(text.data()), static_cast<UINT>(text.size()), FALSE};
  return value;
}

}  // namespace set_library_testing

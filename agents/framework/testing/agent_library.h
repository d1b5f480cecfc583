// For tests: an agent library loaded by its Windows name as the SNMP service loads it, over a test
// engine of its own folder (a "pelham.dll" found first through WINHOST_LIBRARY_PATH), and the
// event-log reports it made.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agents/framework/extension_agent.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "tornel_config.h"

namespace agent_testing {

// `tornel`.arcs, and the arcs of an identifier.
inline std::vector<UINT> Tornel(std::initializer_list<UINT> arcs) {
  std::vector<UINT> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), arcs);
  return oid;
}
inline std::vector<UINT> Arcs(const AsnObjectIdentifier& oid) {
  return {oid.ids, oid.ids + oid.idLength};
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The event ids and data (hexadecimal) of the event-log reports so far.
inline std::vector<std::pair<DWORD, std::string>> EventReports() {
  std::vector<std::pair<DWORD, std::string>> out;
  for (const auto& line : winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath()))
    out.emplace_back(line["event_id"].get<DWORD>(), line["data"].get<std::string>());
  return out;
}

// One request through an agent's SnmpExtensionQuery, and what came back: the statuses, each varbind's
// name and, for a number, its value.
struct QueryOutcome {
  AsnInteger32 status = -1;
  AsnInteger32 index = -1;
  std::vector<std::vector<UINT>> names;
  std::vector<LONG> numbers;
};

inline QueryOutcome RunQuery(PFNSNMPEXTENSIONQUERY query, BYTE request,
                             const std::vector<std::vector<UINT>>& names) {
  std::vector<SnmpVarBind> binds(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    AsnObjectIdentifier view{static_cast<UINT>(names[i].size()), const_cast<UINT*>(names[i].data())};
    SnmpUtilOidCpy(&binds[i].name, &view);
    binds[i].value.asnType = ASN_NULL;
  }
  SnmpVarBindList list{binds.data(), static_cast<UINT>(binds.size())};
  QueryOutcome outcome;
  if (!query(request, &list, &outcome.status, &outcome.index)) outcome.status = -2;
  for (auto& bind : binds) {
    outcome.names.push_back(Arcs(bind.name));
    outcome.numbers.push_back(bind.value.asnValue.number);
    SnmpUtilVarBindFree(&bind);
  }
  return outcome;
}

// One agent library and its four entry points; unloaded with the object.
class AgentLibrary {
 public:
  ~AgentLibrary() { Unload(); }

  // Loads `library` with the libraries of `engine_folder` found first; false when it or an entry point
  // is missing.
  bool Load(const char* library, const std::string& engine_folder) {
    Unload();
    engine_path_.reset();  // the old value back first, so that the new one is kept
    engine_path_ = std::make_unique<ScopedEnv>("WINHOST_LIBRARY_PATH", engine_folder);
    module_ = LoadLibraryA(library);
    if (module_ == nullptr) return false;
    init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(module_, "SnmpExtensionInit"));
    init_ex = winhost::ProcAs<PFNSNMPEXTENSIONINITEX>(GetProcAddress(module_, "SnmpExtensionInitEx"));
    query = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module_, "SnmpExtensionQuery"));
    trap = winhost::ProcAs<PFNSNMPEXTENSIONTRAP>(GetProcAddress(module_, "SnmpExtensionTrap"));
    return init != nullptr && init_ex != nullptr && query != nullptr && trap != nullptr;
  }
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  PFNSNMPEXTENSIONINIT init = nullptr;
  PFNSNMPEXTENSIONINITEX init_ex = nullptr;
  PFNSNMPEXTENSIONQUERY query = nullptr;
  PFNSNMPEXTENSIONTRAP trap = nullptr;

 private:
  std::unique_ptr<ScopedEnv> engine_path_;
  HMODULE module_ = nullptr;
};

}  // namespace agent_testing

/*
 * Keeps one host-wide list of IP Helper calls that must fail, as call name to error code in a
 * state file. The setters edit it through UpdateHostState, and InjectedFailure reads it afresh at
 * each query, so a change takes effect from the next call on.
 */
#include "platform/iphlp/failures.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/iphlp/iphlp.h"
#include "platform/machine/host_state.h"

namespace winhost {
namespace {

constexpr char kFailFile[] = "network/fail.json";
constexpr std::string_view kCalls[] = {"GetIfTable",          "GetIfTable2",       "GetIfEntry",
                                       "GetIpAddrTable",      "GetIpForwardTable", "GetIpStatistics",
                                       "GetAdaptersAddresses"};

}  // namespace

DWORD iphlp::InjectedFailure(const char* call) {
  const nlohmann::json state = ReadHostState(kFailFile);
  if (!state.is_object()) return 0;
  auto it = state.find(call);
  // An entry that isn't an unsigned number within 32 bits counts as no failure: -5, "50" and
  // 4294967296 all give 0.
  if (it == state.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  return static_cast<DWORD>(it->get<std::uint64_t>());
}

DWORD SetIpHelperFailure(const std::string& call, DWORD code) {
  if (std::find(std::begin(kCalls), std::end(kCalls), call) == std::end(kCalls))
    return ERROR_INVALID_PARAMETER;
  const bool stored = UpdateHostState(kFailFile, [&](nlohmann::json& state) {
    if (!state.is_object()) state = nlohmann::json::object();
    // Code 0 means that the call works, so its entry is removed and not stored as 0.
    if (code == 0)
      state.erase(call);
    else
      state[call] = code;
  });
  return stored ? NO_ERROR : ERROR_CANTWRITE;
}

DWORD HealIpHelper() {
  return UpdateHostState(kFailFile, [](nlohmann::json& state) { state = nlohmann::json::object(); })
             ? NO_ERROR
             : ERROR_CANTWRITE;
}

}  // namespace winhost

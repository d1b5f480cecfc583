/*
 * Turns the machine's "network" section into the adapter list of one vendor library and decides
 * how that library's initialize call answers. Adapters rebuilds the list on each call, and the
 * three lookups return pointers into the list they are given, so the caller must keep it alive
 * while using the result. InitializeAnswer reads a separate host state file; its call counts are
 * the only state kept here between calls.
 */
#include "outside/nicvendor/vendor_data.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace nicvendor {
namespace {

// A missing, negative, fractional or quoted value reads as 0, so a caller cannot tell it from a
// stored 0.
std::uint32_t Number(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_number_unsigned() ? it->get<std::uint32_t>() : 0;
}

// Keeps an absent text apart from an empty one, which the firmware and VPD queries need to answer
// kNotFound only for the absent.
std::optional<std::string> Text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Folds ASCII letters only, independent of locale. The second argument must not be null;
// ByServiceName checks that first.
bool EqualNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Adapter> Adapters(const std::string& library) {
  std::vector<Adapter> adapters;
  const nlohmann::json& network = winhost::MachineSection("network");
  const auto interfaces = network.find("interfaces");
  // A section without an interface array gives an empty list, which the initialize calls turn into
  // their unusable code.
  if (interfaces == network.end() || !interfaces->is_array()) return adapters;
  for (const auto& entry : *interfaces) {
    const auto vendor = entry.find("vendor");
    if (vendor == entry.end() || !vendor->is_object()) continue;
    // One interface may serve several libraries, and a name must match by exact case. Entries that
    // do not name this library are skipped.
    const auto libraries = vendor->find("libraries");
    bool known = false;
    if (libraries != vendor->end() && libraries->is_array())
      for (const auto& name : *libraries)
        known = known || (name.is_string() && name.get<std::string>() == library);
    if (!known) continue;
    Adapter a;
    // The service name comes from the interface entry itself; the other fields come from its
    // vendor object.
    a.service_name = Text(entry, "adapter_name").value_or("");
    a.handle = Number(*vendor, "handle");
    a.device_family = Number(*vendor, "device_family");
    a.duplex = Number(*vendor, "duplex");
    a.firmware = Text(*vendor, "firmware").value_or("");
    a.vpd = Text(*vendor, "vpd");
    a.vbd_handle = Number(*vendor, "vbd_handle");
    a.fw_5706 = Text(*vendor, "fw_5706");
    a.fw_57710 = Text(*vendor, "fw_57710");
    a.packed_57710 = Number(*vendor, "packed_57710");
    a.text_57710 = Text(*vendor, "text_57710").value_or("");
    a.fw_579xx = Text(*vendor, "fw_579xx");
    adapters.push_back(a);
  }
  return adapters;
}

// The first match wins, and null means no adapter has the handle.
const Adapter* ByHandle(const std::vector<Adapter>& adapters, std::uint32_t handle) {
  for (const Adapter& a : adapters)
    if (a.handle == handle) return &a;
  return nullptr;
}

const Adapter* ByVbdHandle(const std::vector<Adapter>& adapters, std::uint32_t vbd_handle) {
  // A device handle of 0 means the adapter has none, so asking for 0 must not match such an
  // adapter.
  for (const Adapter& a : adapters)
    if (a.vbd_handle != 0 && a.vbd_handle == vbd_handle) return &a;
  return nullptr;
}

const Adapter* ByServiceName(const std::vector<Adapter>& adapters, const char* name) {
  if (name == nullptr) return nullptr;
  for (const Adapter& a : adapters)
    if (EqualNoCase(a.service_name, name)) return &a;
  return nullptr;
}

std::uint32_t InitializeAnswer(const std::string& library, std::uint32_t unusable_code) {
  static std::mutex mutex;
  static std::map<std::string, std::uint32_t> calls;
  // Read afresh on each call, so a changed state file takes effect at the next initialize. A
  // library with no entry counts as ready.
  const nlohmann::json state = winhost::ReadHostState("nic_vendor.json");
  std::string mode = "ready";
  std::uint32_t not_ready = 0;
  if (state.is_object() && state.contains(library) && state[library].is_object()) {
    mode = state[library].value("state", std::string("ready"));
    not_ready = state[library].value("not_ready", 0u);
  }
  if (mode == "unusable") return unusable_code;
  if (mode == "not-ready") {
    std::lock_guard<std::mutex> lock(mutex);
    // With not_ready at 2, the first two calls answer 1 and the third answers 0. The count is kept
    // per library and uninitializing does not reset it, so later calls go on answering 0 unless
    // the limit is raised.
    if (calls[library]++ < not_ready) return 1;
  }
  return 0;
}

}  // namespace nicvendor

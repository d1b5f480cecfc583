/*
 * Picks one of two sources for the update list on each call: the host's state file when it holds a
 * valid array, otherwise the instances in the machine description. Validation guards the reading
 * side, so a damaged state file costs a line on stderr and falls back to the description. Writing
 * replaces the stored list as a whole and leaves the description untouched.
 */
#include "platform/wmi/hotfixes.h"

#include <cstdio>

#include "platform/base/no_case.h"
#include "platform/base/program_start.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::wmi {
namespace {

using nlohmann::json;

constexpr char kStateFile[] = "hotfixes.json";

// A member of `object` found without case, or null.
const json* MemberNoCase(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (const auto& [key, value] : object.items())
    if (EqualNoCase(key, name)) return &value;
  return nullptr;
}

// The class's instances as the description lists them (the repository checked their form).
std::vector<json> DescriptionHotFixes() {
  const json* namespaces = MemberNoCase(MachineSection("wmi"), "namespaces");
  const json* cimv2 = namespaces != nullptr ? MemberNoCase(*namespaces, "root\\cimv2") : nullptr;
  const json* classes = cimv2 != nullptr ? MemberNoCase(*cimv2, "classes") : nullptr;
  const json* cls = classes != nullptr ? MemberNoCase(*classes, "Win32_QuickFixEngineering") : nullptr;
  const json* instances = cls != nullptr ? MemberNoCase(*cls, "instances") : nullptr;
  if (instances == nullptr || !instances->is_array()) return {};
  return std::vector<json>(instances->begin(), instances->end());
}

}  // namespace

std::string ValidateHotFixes(const std::vector<json>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = "hotfixes[" + std::to_string(i) + "]";
    if (!list[i].is_object()) return at + ": must be an object";
    // Every member must prove to be a text before the check below, because value() with a text
    // default throws on a member of another type. A number as InstalledOn in the second entry
    // gives "hotfixes[1].InstalledOn: expected a text".
    for (const auto& [name, value] : list[i].items())
      if (!value.is_string()) return at + "." + name + ": expected a text";
    if (list[i].value("HotFixID", "").empty() && list[i].value("Description", "").empty())
      return at + ": a HotFixID or a Description is needed";
  }
  return {};
}

std::vector<json> CurrentHotFixes() {
  const json changed = ReadHostState(kStateFile);
  // An empty array counts as a valid list, so a host whose updates were all removed doesn't get
  // the description's back.
  if (changed.is_array()) {
    std::vector<json> list(changed.begin(), changed.end());
    const std::string error = ValidateHotFixes(list);
    if (error.empty()) return list;
    std::fprintf(stderr, "%s: %s is ignored: %s\n", winhost::ProgramName(), kStateFile, error.c_str());
  }
  return DescriptionHotFixes();
}

// Nothing is validated here: a list that ValidateHotFixes rejects would be stored and then ignored
// by CurrentHotFixes.
bool SetHotFixes(const std::vector<json>& list) {
  return UpdateHostState(kStateFile, [&](json& state) { state = json(list); });
}

}  // namespace winhost::wmi

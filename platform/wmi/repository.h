// The WMI repository of the simulated host: namespaces, classes and instances with typed properties,
// read from the machine description's "wmi" section, plus the failures that tests inject.
//
// Description form:
//   {"namespaces": {"root\\cimv2": {
//      "fail": {"connect": "0x8004100E"},                          (optional, see Operation)
//      "classes": {"Win32_BIOS": {
//         "properties": {"Name": "string", "BiosCharacteristics": "uint16[]",
//                        "Size": {"type": "uint32", "variant": "VT_UI4"}, "Part": "object:Win32_Part"},
//         "instances": [{"Name": "...", "BiosCharacteristics": [4, 7], "Size": null}],
//         "fail": {"next": "0x80041004", "stall_after": 1}}}}}}
// Types are the CIM names (sint8 .. uint64, real32, real64, boolean, string, datetime, reference, char16,
// object:<class>), "[]" makes an array. A property an instance leaves out is null. "variant" makes a
// scalar integer arrive as that VARIANT type instead of WMI's own mapping (or a real64 as VT_DATE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/wmi/wbem.h"

namespace winhost::wmi {

struct Instance;
using Object = std::shared_ptr<const Instance>;
using Scalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::u16string, Object>;

struct Value {
  CIMTYPE type = CIM_EMPTY;         // with CIM_FLAG_ARRAY for an array
  VARTYPE variant_type = VT_EMPTY;  // VT_EMPTY: WMI's own mapping of the CIM type
  bool is_null = true;
  std::vector<Scalar> items;  // one item for a scalar
};

struct Instance {
  std::u16string class_name;
  std::vector<std::pair<std::u16string, Value>> properties;  // in the class's order

  // The property of that name (compared without case), or null.
  const Value* Find(std::u16string_view name) const;
};

struct PropertySchema {
  std::u16string name;
  CIMTYPE type = CIM_EMPTY;
  VARTYPE variant_type = VT_EMPTY;
  std::u16string object_class;  // for CIM_OBJECT
};

// What can be made to fail, per namespace (kConnect, kBlanket) or per class (the others, and kBlanket
// for the class's enumerators).
enum class Operation { kConnect, kBlanket, kQuery, kEnumerate, kNext, kGet };

struct Failures {
  std::map<Operation, HRESULT> results;
  // Next delivers this many objects and then waits (up to its time-out) for ever more.
  std::optional<std::size_t> stall_after;
};

struct Class {
  std::u16string name;
  std::vector<PropertySchema> schema;
  std::vector<Object> instances;
  Failures fail;
  std::string provider;  // instances computed at query time by this provider (providers.h) instead

  const PropertySchema* FindProperty(std::u16string_view name) const;
};

struct Namespace {
  std::u16string name;                      // as the description writes it
  std::map<std::u16string, Class> classes;  // by folded name
  Failures fail;

  const Class* FindClass(std::u16string_view name) const;
};

class Repository {
 public:
  // Builds a repository from a description; null with a message naming the bad part.
  static std::shared_ptr<const Repository> Load(const nlohmann::json& description, std::string* error);

  // The namespace of a path ("root\cimv2", "\\.\root\cimv2", "//./root/cimv2", any case) or null.
  const Namespace* FindNamespace(std::u16string_view path) const;

 private:
  std::map<std::u16string, Namespace> namespaces_;  // by normalised path
};

// Lower-case form for comparisons without case (ASCII and Latin-1 letters).
std::u16string Fold(std::u16string_view text);

// A namespace path without its server part, backslashes only, folded; nullopt for a remote server.
std::optional<std::u16string> NormalizeNamespace(std::u16string_view path);

// The instances of a class now: its own, or those its provider computes.
std::vector<Object> InstancesOf(const Namespace& name_space, const Class& cls);

// The repository of this host, loaded once from the machine description's "wmi" section; null (and the
// message) when the description is unusable.
std::shared_ptr<const Repository> CurrentRepository(std::string* error = nullptr);

// Tests: replace the description (returns the load error, empty when it loaded) or go back to the
// machine description.
std::string SetDescriptionForTesting(const nlohmann::json& description);
void ResetDescriptionForTesting();

// Tests: make an operation on a namespace (empty class name) or class fail with `result`, or make a
// class's enumerators stall after `after` objects; ClearInjectedFailures forgets all of them.
void InjectFailure(std::u16string_view name_space, std::u16string_view class_name, Operation operation,
                   HRESULT result);
void InjectStall(std::u16string_view name_space, std::u16string_view class_name, std::size_t after);
void ClearInjectedFailures();

// The failure in force for an operation: injected first, then the description's; S_OK for none.
HRESULT FailureFor(const Namespace& name_space, const Class* cls, Operation operation);
std::optional<std::size_t> StallFor(const Namespace& name_space, const Class& cls);

// How many queries and class enumerations (ExecQuery, CreateInstanceEnum) this process has made, for
// measurements.
std::uint64_t QueryCallCount();

}  // namespace winhost::wmi

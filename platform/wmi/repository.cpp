/*
 * Reads the JSON description of WMI into a tree of namespaces, classes and typed instances, and
 * answers lookups on it. Parsing throws LoadError with the place of the mistake, and
 * Repository::Load() turns that into an error text and a null result. Loader checks values against
 * a class's schema, both for instances listed in the description and, at query time, for those a
 * provider computes. One mutex guards the loaded repository, its error and the injected failures.
 * FailureFor() and StallFor() look at injected settings before described ones.
 */
#include "platform/wmi/repository.h"

#include <charconv>
#include <limits>
#include <mutex>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/wmi/providers.h"

namespace winhost::wmi {
namespace {

using nlohmann::json;

// Embedded objects may hold embedded objects; a description that nests deeper is refused.
constexpr int kMaxNesting = 16;

struct TypeName {
  const char* name;
  CIMTYPE type;
};

// The "object" entry is matched only after ParseSchema() has cut the class name off
// "object:<class>".
constexpr TypeName kTypeNames[] = {
    {"sint8", CIM_SINT8},       {"uint8", CIM_UINT8},         {"sint16", CIM_SINT16},
    {"uint16", CIM_UINT16},     {"sint32", CIM_SINT32},       {"uint32", CIM_UINT32},
    {"sint64", CIM_SINT64},     {"uint64", CIM_UINT64},       {"real32", CIM_REAL32},
    {"real64", CIM_REAL64},     {"boolean", CIM_BOOLEAN},     {"string", CIM_STRING},
    {"datetime", CIM_DATETIME}, {"reference", CIM_REFERENCE}, {"char16", CIM_CHAR16},
    {"object", CIM_OBJECT},
};

struct VariantName {
  const char* name;
  VARTYPE vt;
};

constexpr VariantName kVariantNames[] = {
    {"VT_I1", VT_I1},     {"VT_UI1", VT_UI1},   {"VT_I2", VT_I2}, {"VT_UI2", VT_UI2},
    {"VT_I4", VT_I4},     {"VT_UI4", VT_UI4},   {"VT_I8", VT_I8}, {"VT_UI8", VT_UI8},
    {"VT_BSTR", VT_BSTR}, {"VT_DATE", VT_DATE},  // for real64 properties only: a date as automation keeps it
};

// The keys a "fail" object may use for result codes. "stall_after" is not among them because it
// takes a count, and ParseFailures() handles it apart.
constexpr std::pair<const char*, Operation> kOperationNames[] = {
    {"connect", Operation::kConnect}, {"blanket", Operation::kBlanket}, {"query", Operation::kQuery},
    {"enum", Operation::kEnumerate},  {"next", Operation::kNext},       {"get", Operation::kGet},
};

// Carries a mistake in the description from deep in the parser up to Repository::Load(), or to
// InstancesOf() for a provider's entry.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first argument is the path to the faulty value, built up by the callers, such as
// "wmi.root\cimv2.Win32_Service.instances[0].Name".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw LoadError(where + ": " + what);
}

// Booleans and char16 do not count as integers here, so ParseSchema() refuses a "variant" on them.
bool IsInteger(CIMTYPE t) {
  switch (t) {
    case CIM_SINT8:
    case CIM_UINT8:
    case CIM_SINT16:
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
    case CIM_SINT64:
    case CIM_UINT64:
      return true;
    default:
      return false;
  }
}

// Takes the short form "uint32" or the object form with an optional "variant". For example
// "uint8[]" becomes CIM_UINT8 with CIM_FLAG_ARRAY set.
PropertySchema ParseSchema(const std::string& where, const std::string& name, const json& entry) {
  PropertySchema schema;
  schema.name = Utf8ToWide(name);
  std::string type_text;
  if (entry.is_string()) {
    type_text = entry.get<std::string>();
  } else if (entry.is_object() && entry.contains("type") && entry["type"].is_string()) {
    type_text = entry["type"].get<std::string>();
    if (entry.contains("variant")) {
      if (!entry["variant"].is_string()) Fail(where, "\"variant\" must be a text such as \"VT_UI4\"");
      std::string vt = entry["variant"].get<std::string>();
      for (const VariantName& v : kVariantNames) {
        if (vt == v.name) schema.variant_type = v.vt;
      }
      // VT_EMPTY stands for "no variant given", so finding it still set after the search means
      // that no name matched.
      if (schema.variant_type == VT_EMPTY) Fail(where, "unknown variant type \"" + vt + "\"");
    }
  } else {
    Fail(where, "a property type is a text (\"uint32\") or {\"type\": ..., \"variant\": ...}");
  }
  // A bare "[]" is not longer than two characters, stays as it is and is refused below as an
  // unknown type.
  bool array = type_text.size() > 2 && type_text.ends_with("[]");
  if (array) type_text.resize(type_text.size() - 2);
  // The brackets are already gone here, so "object:Foo[]" gives the class Foo and an array of it.
  if (type_text.starts_with("object:")) {
    schema.object_class = Utf8ToWide(type_text.substr(7));
    if (schema.object_class.empty()) Fail(where, "object type without a class name");
    type_text = "object";
  }
  CIMTYPE base = CIM_ILLEGAL;
  for (const TypeName& t : kTypeNames) {
    if (type_text == t.name) base = t.type;
  }
  if (base == CIM_ILLEGAL) Fail(where, "unknown CIM type \"" + type_text + "\"");
  if (base == CIM_OBJECT && schema.object_class.empty())
    Fail(where, "write object types as \"object:<class>\"");
  const bool date = schema.variant_type == VT_DATE && base == CIM_REAL64;
  // Arrays take no variant at all. Among the types that are not integers only real64 passes, and
  // only with VT_DATE: real64 with VT_I4 is refused.
  if (schema.variant_type != VT_EMPTY && (array || (!IsInteger(base) && !date))) {
    Fail(where, "\"variant\" applies to scalar integer properties only");
  }
  schema.type = array ? (base | CIM_FLAG_ARRAY) : base;
  return schema;
}

HRESULT ParseHresult(const std::string& where, const json& value) {
  // The cast keeps the low 32 bits, so 2147749892 and -2147217404 both give 0x80041004.
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<std::int64_t>());
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    try {
      std::size_t used = 0;
      // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8, "10" is ten. The whole text
      // must be used up, and where unsigned long has 64 bits the upper limit still has to be
      // checked. Text without digits makes stoul throw, which ends in the same Fail() below.
      unsigned long parsed = std::stoul(text, &used, 0);
      if (used == text.size() && parsed <= 0xFFFFFFFFul)
        return static_cast<HRESULT>(static_cast<std::uint32_t>(parsed));
    } catch (const std::exception&) {
    }
  }
  Fail(where, "a result code is a number or a text such as \"0x80041004\"");
}

Failures ParseFailures(const std::string& where, const json& entry) {
  Failures failures;
  // Callers pass null when there is no "fail" entry, which means that nothing fails.
  if (entry.is_null()) return failures;
  if (!entry.is_object()) Fail(where, "\"fail\" must be an object");
  for (const auto& [key, value] : entry.items()) {
    if (key == "stall_after") {
      if (!value.is_number_unsigned()) Fail(where + ".stall_after", "must be a count");
      failures.stall_after = value.get<std::size_t>();
      continue;
    }
    // A key that names no operation stops the load, so a misspelt one is reported and not silently
    // without effect.
    bool known = false;
    for (const auto& [name, operation] : kOperationNames) {
      if (key == name) {
        failures.results[operation] = ParseHresult(where + "." + key, value);
        known = true;
      }
    }
    if (!known) Fail(where, "unknown failure \"" + key + "\"");
  }
  return failures;
}

// Turns JSON entries into instances of declared classes. It keeps only a reference to the class
// map, keyed by folded name, so the map must outlive it.
class Loader {
 public:
  explicit Loader(const std::map<std::u16string, Class>& classes) : classes_(classes) {}

  // The result holds one value for each property of the schema, in schema order, whether or not
  // the entry gives it. A property that is missing or JSON null stays a null value of the declared
  // type.
  Object ParseInstance(const std::string& where, const Class& cls, const json& entry, int depth) {
    // The outermost instance has depth 0, so sixteen levels of embedding pass and the seventeenth
    // is refused. This also bounds the recursion with ParseScalar().
    if (depth > kMaxNesting) Fail(where, "embedded objects nest too deeply");
    if (!entry.is_object()) Fail(where, "an instance is an object of property values");
    auto instance = std::make_shared<Instance>();
    instance->class_name = cls.name;
    for (const auto& [key, value] : entry.items()) {
      // One undeclared property refuses the whole instance. For a provider's entry this means
      // InstancesOf() drops it, so a class must declare every property its provider may give.
      if (cls.FindProperty(Utf8ToWide(key)) == nullptr)
        Fail(where, "property \"" + key + "\" is not declared");
    }
    for (const PropertySchema& schema : cls.schema) {
      Value value;
      value.type = schema.type;
      value.variant_type = schema.variant_type;
      std::string name = WideToUtf8(schema.name);
      const json* given = nullptr;
      for (const auto& [key, v] : entry.items()) {
        // Names match without regard to case. If two keys differ only in case, the later one in
        // the entry's order wins.
        if (Fold(Utf8ToWide(key)) == Fold(schema.name)) given = &v;
      }
      if (given != nullptr && !given->is_null()) {
        std::string at = where + "." + name;
        value.is_null = false;
        CIMTYPE base = schema.type & ~CIM_FLAG_ARRAY;
        if ((schema.type & CIM_FLAG_ARRAY) != 0) {
          if (!given->is_array()) Fail(at, "an array property takes a JSON array");
          // An empty array gives a value that is not null but has no items. A null element is
          // refused, since ParseScalar() has no type that takes it.
          for (std::size_t i = 0; i < given->size(); ++i) {
            value.items.push_back(
                ParseScalar(at + "[" + std::to_string(i) + "]", schema, base, (*given)[i], depth));
          }
        } else {
          // A scalar is kept as a list of exactly one item.
          value.items.push_back(ParseScalar(at, schema, base, *given, depth));
        }
      }
      instance->properties.emplace_back(schema.name, std::move(value));
    }
    return instance;
  }

 private:
  // Checks one JSON value against the base type, without the array flag. Each integer type passes
  // its own limits to SignedIn() or UnsignedIn(), and an embedded object goes back to
  // ParseInstance() one level deeper.
  Scalar ParseScalar(const std::string& where, const PropertySchema& schema, CIMTYPE base, const json& v,
                     int depth) {
    switch (base) {
      case CIM_SINT8:
        return SignedIn(where, v, -128, 127);
      case CIM_SINT16:
        return SignedIn(where, v, -32768, 32767);
      case CIM_SINT32:
        return SignedIn(where, v, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
      case CIM_SINT64:
        return SignedIn(where, v, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
      case CIM_UINT8:
        return UnsignedIn(where, v, 0xFF);
      case CIM_UINT16:
        return UnsignedIn(where, v, 0xFFFF);
      case CIM_UINT32:
        return UnsignedIn(where, v, 0xFFFFFFFFu);
      case CIM_UINT64:
        return UnsignedIn(where, v, std::numeric_limits<std::uint64_t>::max());
      case CIM_REAL32:
      case CIM_REAL64:
        if (!v.is_number()) Fail(where, "expected a number");
        // A real32 is held as a double too; nothing is rounded to single precision here.
        return v.get<double>();
      case CIM_BOOLEAN:
        if (!v.is_boolean()) Fail(where, "expected true or false");
        return v.get<bool>();
      case CIM_STRING:
      case CIM_DATETIME:
      case CIM_REFERENCE:
        if (!v.is_string()) Fail(where, "expected a text");
        return Utf8ToWide(v.get<std::string>());
      case CIM_CHAR16: {
        // Either a code up to 0xFFFF or a text of one UTF-16 unit. A character that needs a
        // surrogate pair has two units and is refused.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFF) return v.get<std::uint64_t>();
        if (v.is_string()) {
          std::u16string text = Utf8ToWide(v.get<std::string>());
          if (text.size() == 1) return static_cast<std::uint64_t>(text[0]);
        }
        Fail(where, "expected one character");
      }
      case CIM_OBJECT: {
        // The class is looked up only when a value is given, so a schema may name an undeclared
        // class as long as the property stays null.
        auto it = classes_.find(Fold(schema.object_class));
        if (it == classes_.end())
          Fail(where, "embedded class \"" + WideToUtf8(schema.object_class) + "\" is not declared");
        return ParseInstance(where, it->second, v, depth + 1);
      }
      default:
        Fail(where, "unsupported type");
    }
  }

  // 64-bit integers may be written as decimal text too (JSON readers lose precision beyond 2^53).
  static Scalar SignedIn(const std::string& where, const json& v, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    // The JSON library counts unsigned numbers as integers too, and reading one above the signed
    // range as int64 would turn it negative. Such numbers are therefore compared with the upper
    // limit first: 200 for a sint8 fails here, while -129 is caught by the range check at the end.
    if (v.is_number_integer() &&
        (!v.is_number_unsigned() || v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high))) {
      value = v.get<std::int64_t>();
    } else if (v.is_string()) {
      std::string text = v.get<std::string>();
      // The text must be plain decimal from end to end: "-12" passes, while "", "12 ", "+5" and
      // "0x10" are refused. A number too large for 64 bits comes back as an error as well.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) Fail(where, "expected an integer");
    } else {
      Fail(where, "expected an integer in range");
    }
    if (value < low || value > high) Fail(where, "integer out of range");
    return value;
  }

  static Scalar UnsignedIn(const std::string& where, const json& v, std::uint64_t high) {
    std::uint64_t value = 0;
    // A JSON value built in C++ from a signed integer is not unsigned to the library, even when it
    // is positive. Providers must therefore hand over unsigned types or decimal text for these
    // properties.
    if (v.is_number_unsigned()) {
      value = v.get<std::uint64_t>();
    } else if (v.is_string()) {
      std::string text = v.get<std::string>();
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) Fail(where, "expected an unsigned integer");
    } else {
      Fail(where, "expected an unsigned integer");
    }
    if (value > high) Fail(where, "integer out of range");
    return value;
  }

  const std::map<std::u16string, Class>& classes_;
};

// Works in two passes over the classes: the first collects schemas, failures and providers, the
// second parses instances once every class is known.
Namespace ParseNamespace(const std::string& where, const std::string& name, const json& entry) {
  if (!entry.is_object()) Fail(where, "a namespace is an object");
  Namespace ns;
  ns.name = Utf8ToWide(name);
  ns.fail = ParseFailures(where + ".fail", entry.value("fail", json()));
  const json classes = entry.value("classes", json::object());
  if (!classes.is_object()) Fail(where + ".classes", "must be an object");
  // Schemas first, so that embedded objects can refer to classes in any order.
  for (const auto& [class_name, class_entry] : classes.items()) {
    std::string at = where + "." + class_name;
    if (!class_entry.is_object()) Fail(at, "a class is an object");
    Class cls;
    cls.name = Utf8ToWide(class_name);
    const json properties = class_entry.value("properties", json::object());
    if (!properties.is_object()) Fail(at + ".properties", "must be an object");
    for (const auto& [property_name, property_entry] : properties.items()) {
      PropertySchema schema = ParseSchema(at + "." + property_name, property_name, property_entry);
      // FindProperty() ignores case, so "Name" and "NAME" in one class count as the same property.
      if (cls.FindProperty(schema.name) != nullptr)
        Fail(at, "property \"" + property_name + "\" declared twice");
      cls.schema.push_back(std::move(schema));
    }
    cls.fail = ParseFailures(at + ".fail", class_entry.value("fail", json()));
    if (class_entry.contains("provider")) {
      // The name is checked at load time, so a wrong provider shows up as a load error and not as
      // an empty query later.
      if (!class_entry["provider"].is_string() || !IsProvider(class_entry["provider"].get<std::string>()))
        Fail(at + ".provider", "not a provider of this host");
      cls.provider = class_entry["provider"].get<std::string>();
    }
    // Fold() makes its own copy of the name before emplace() moves the class into the map;
    // std::move() by itself moves nothing. The error text uses the path built earlier, not the
    // moved class.
    if (!ns.classes.emplace(Fold(cls.name), std::move(cls)).second) Fail(at, "class declared twice");
  }
  Loader loader(ns.classes);
  for (auto& [key, cls] : ns.classes) {
    // The lookup needs the name as it was written, which cls.name keeps; the map key is folded.
    // The JSON object is const, so the key must exist, and it does because the class was made from
    // it.
    const json& class_entry = classes[WideToUtf8(cls.name)];
    const json instances = class_entry.value("instances", json::array());
    if (!instances.is_array()) Fail(where + "." + WideToUtf8(cls.name) + ".instances", "must be an array");
    for (std::size_t i = 0; i < instances.size(); ++i) {
      std::string at = where + "." + WideToUtf8(cls.name) + ".instances[" + std::to_string(i) + "]";
      cls.instances.push_back(loader.ParseInstance(at, cls, instances[i], 0));
    }
  }
  return ns;
}

// Injected failures, by folded namespace and class.
struct Injected {
  // A failure of the namespace itself is kept under an empty class name, as FailureFor() looks it
  // up when it gets no class.
  std::map<std::pair<std::u16string, std::u16string>, Failures> by_target;
};

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// All the state that changes while the process runs. It is read and written only with StateMutex()
// held.
struct State {
  std::shared_ptr<const Repository> repository;
  // Empty after a successful load. After a failed one it holds the reason and the repository is
  // null.
  std::string error;
  bool loaded = false;
  bool for_testing = false;  // set by a test: kept whatever the description
  std::string directory;     // the description it was loaded from
  // Kept apart from the repository, so injected failures outlast a reload and are removed only by
  // ClearInjectedFailures().
  Injected injected;
};

// Never destroyed: provider and event threads may still ask for it while the process exits.
State& GlobalState() {
  static winhost::NoDestructor<State> state;
  return *state;
}

std::pair<std::u16string, std::u16string> TargetKey(std::u16string_view name_space,
                                                    std::u16string_view class_name) {
  // A path on another server cannot be normalized. Its folded text is used instead, so that a key
  // always exists.
  return {NormalizeNamespace(name_space).value_or(Fold(name_space)), Fold(class_name)};
}

}  // namespace

// Compares names without regard to case. A declared property without a value is still found, with
// is_null set; nullptr means the class has no such property. The pointer is valid as long as the
// instance.
const Value* Instance::Find(std::u16string_view name) const {
  std::u16string folded = Fold(name);
  for (const auto& [property, value] : properties) {
    if (Fold(property) == folded) return &value;
  }
  return nullptr;
}

const PropertySchema* Class::FindProperty(std::u16string_view name) const {
  std::u16string folded = Fold(name);
  for (const PropertySchema& schema : this->schema) {
    if (Fold(schema.name) == folded) return &schema;
  }
  return nullptr;
}

// The map is keyed by folded name, so one lookup is enough. The pointer belongs to the namespace
// and lasts only while its repository is held.
const Class* Namespace::FindClass(std::u16string_view name) const {
  auto it = classes.find(Fold(name));
  return it == classes.end() ? nullptr : &it->second;
}

// Lowers A to Z and the Latin-1 capitals by adding 0x20, whatever the locale: 0xC9 (É) becomes
// 0xE9 (é). The multiplication sign 0xD7 lies among those capitals and is left out, or it would
// become the division sign 0xF7. Other characters stay as they are. Map keys are made with this,
// so names must be folded before a lookup.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      c = static_cast<char16_t>(c + 0x20);
  }
  return folded;
}

// Gives the form used as a key: "//./ROOT/CIMV2/" becomes "root\cimv2". A path that names a server
// other than "." or "localhost" gives nullopt.
std::optional<std::u16string> NormalizeNamespace(std::u16string_view path) {
  std::u16string p(path);
  // Slashes are turned first, so that the server prefix and the trailing separators need to be
  // tested in one form only.
  for (char16_t& c : p) {
    if (c == u'/') c = u'\\';
  }
  p = Fold(p);
  if (p.starts_with(u"\\\\")) {
    std::size_t end = p.find(u'\\', 2);
    std::u16string server = p.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2);
    if (server != u"." && server != u"localhost") return std::nullopt;
    // A path with a server and nothing after it becomes empty, which is not nullopt; Load()
    // refuses it as a namespace name.
    p = end == std::u16string::npos ? std::u16string() : p.substr(end + 1);
  }
  while (!p.empty() && p.back() == u'\\')
    p.pop_back();
  return p;
}

std::shared_ptr<const Repository> Repository::Load(const nlohmann::json& description, std::string* error) {
  try {
    auto repository = std::make_shared<Repository>();
    // No description is not an error: the host then has a repository without namespaces.
    if (description.is_null()) return repository;
    if (!description.is_object()) Fail("wmi", "the section must be an object");
    const json namespaces = description.value("namespaces", json::object());
    if (!namespaces.is_object()) Fail("wmi.namespaces", "must be an object");
    for (const auto& [name, entry] : namespaces.items()) {
      std::optional<std::u16string> key = NormalizeNamespace(Utf8ToWide(name));
      if (!key || key->empty()) Fail("wmi.namespaces", "bad namespace name \"" + name + "\"");
      Namespace ns = ParseNamespace("wmi." + name, name, entry);
      // Keys are normalized, so "root/cimv2" and "ROOT\CIMV2" in one description are the same
      // namespace declared twice.
      if (!repository->namespaces_.emplace(*key, std::move(ns)).second) {
        Fail("wmi.namespaces", "namespace \"" + name + "\" declared twice");
      }
    }
    return repository;
  } catch (const LoadError& e) {
    if (error != nullptr) *error = std::string("WMI description: ") + e.what();
  } catch (const std::exception& e) {
    // Covers errors that are not LoadError, such as those of the JSON library. In both cases the
    // half-built repository is dropped and the caller gets null.
    if (error != nullptr) *error = std::string("WMI description: ") + e.what();
  }
  return nullptr;
}

// The result points into the repository, so the caller must hold its shared_ptr for as long as it
// uses the namespace.
const Namespace* Repository::FindNamespace(std::u16string_view path) const {
  std::optional<std::u16string> key = NormalizeNamespace(path);
  if (!key) return nullptr;
  auto it = namespaces_.find(*key);
  return it == namespaces_.end() ? nullptr : &it->second;
}

// For a class with a provider, instances listed in the description are ignored and the provider is
// asked again on each call. Its entries pass the same checks as described ones.
std::vector<Object> InstancesOf(const Namespace& name_space, const Class& cls) {
  if (cls.provider.empty()) return cls.instances;
  std::vector<Object> instances;
  Loader loader(name_space.classes);
  // Only the parsing of each entry is inside the try block; an exception from ProvidedInstances()
  // itself reaches the caller.
  for (const json& entry : ProvidedInstances(cls.provider)) {
    try {
      instances.push_back(loader.ParseInstance(cls.provider, cls, entry, 0));
    } catch (const std::exception&) {
      // An instance the provider could not give in the class's form is left out.
    }
  }
  return instances;
}

// Loads the description on first use and then shares the result. A caller's shared_ptr keeps its
// repository alive even if a later call loads another.
std::shared_ptr<const Repository> CurrentRepository(std::string* error) {
  std::lock_guard lock(StateMutex());
  State& state = GlobalState();
  // Loaded again when the process turns to another description (tests point WINHOST_MACHINE elsewhere).
  if (!state.loaded || (!state.for_testing && state.directory != MachineDir())) {
    state.error.clear();
    state.repository = Repository::Load(MachineSection("wmi"), &state.error);
    state.directory = MachineDir();
    // Set after a failed load too, so the same directory is not read again; later calls return
    // null with the stored error.
    state.loaded = true;
  }
  if (error != nullptr) *error = state.error;
  return state.repository;
}

// Replaces the description and returns the load error, empty on success. Even a failed load stays
// in force, with a null repository, until ResetDescriptionForTesting() is called.
std::string SetDescriptionForTesting(const nlohmann::json& description) {
  std::lock_guard lock(StateMutex());
  State& state = GlobalState();
  state.error.clear();
  state.repository = Repository::Load(description, &state.error);
  state.loaded = true;
  state.for_testing = true;
  return state.error;
}

void ResetDescriptionForTesting() {
  std::lock_guard lock(StateMutex());
  GlobalState().repository.reset();
  GlobalState().error.clear();
  // Makes the next CurrentRepository() call load the machine's description again. Injected
  // failures are not touched.
  GlobalState().loaded = false;
  GlobalState().for_testing = false;
}

// An empty class name aims at the namespace itself. A second call for the same target and
// operation replaces the first result.
void InjectFailure(std::u16string_view name_space, std::u16string_view class_name, Operation operation,
                   HRESULT result) {
  std::lock_guard lock(StateMutex());
  GlobalState().injected.by_target[TargetKey(name_space, class_name)].results[operation] = result;
}

void InjectStall(std::u16string_view name_space, std::u16string_view class_name, std::size_t after) {
  std::lock_guard lock(StateMutex());
  GlobalState().injected.by_target[TargetKey(name_space, class_name)].stall_after = after;
}

void ClearInjectedFailures() {
  std::lock_guard lock(StateMutex());
  GlobalState().injected.by_target.clear();
}

// Without a class, the namespace's own failures apply. With one, only the class's failures count;
// there is no fallback to the namespace.
HRESULT FailureFor(const Namespace& name_space, const Class* cls, Operation operation) {
  const Failures& described = cls != nullptr ? cls->fail : name_space.fail;
  std::lock_guard lock(StateMutex());
  const auto& injected = GlobalState().injected.by_target;
  auto it = injected.find(TargetKey(name_space.name, cls != nullptr ? std::u16string_view(cls->name) : u""));
  if (it != injected.end()) {
    auto result = it->second.results.find(operation);
    // An injected result wins whatever its value, so injecting S_OK switches off a described
    // failure of that operation.
    if (result != it->second.results.end()) return result->second;
  }
  auto result = described.results.find(operation);
  return result == described.results.end() ? S_OK : result->second;
}

std::optional<std::size_t> StallFor(const Namespace& name_space, const Class& cls) {
  std::lock_guard lock(StateMutex());
  const auto& injected = GlobalState().injected.by_target;
  auto it = injected.find(TargetKey(name_space.name, cls.name));
  // Tests whether a count was set, not its value, so an injected 0 also takes the place of the
  // described count.
  if (it != injected.end() && it->second.stall_after) return it->second.stall_after;
  return cls.fail.stall_after;
}

}  // namespace winhost::wmi

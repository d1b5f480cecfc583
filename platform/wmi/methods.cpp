/*
 * Finds the method behind a class and gives providers the means to read inputs and fill outputs.
 * Lookup takes one of two ways: the IPMI provider's fixed table, or a table of methods registered
 * by tests, which a mutex guards. Parameter objects are built from a method's definitions first,
 * and the setters then fill only properties that such an object already has. Names are folded
 * before comparing throughout, so case doesn't matter.
 */
#include "platform/wmi/methods.h"

#include <map>
#include <memory>
#include <mutex>

namespace winhost::wmi {

std::vector<Method> IpmiMethods();  // ipmi_provider.cpp

namespace {

// Guards the map that TestMethods returns; hold it for every use of that map.
std::mutex g_mutex;
std::map<std::u16string, std::vector<Method>>& TestMethods() {
  // Allocated once and never freed, so the map is still there for code that runs during program
  // exit.
  static auto* methods = new std::map<std::u16string, std::vector<Method>>();
  return *methods;
}

const Method* Find(const std::vector<Method>& methods, std::u16string_view name) {
  for (const Method& method : methods) {
    if (Fold(method.name) == Fold(name)) return &method;
  }
  return nullptr;
}

}  // namespace

const Method* FindMethod(const Class& cls, std::u16string_view name) {
  if (cls.provider == "ipmi") {
    // Built on first use and kept for the life of the process, so pointers into it stay valid.
    static const std::vector<Method> ipmi = IpmiMethods();
    return Find(ipmi, name);
  }
  std::lock_guard lock(g_mutex);
  auto it = TestMethods().find(Fold(cls.name));
  return it == TestMethods().end() ? nullptr : Find(it->second, name);
}

void RegisterMethodForTesting(std::u16string_view class_name, Method method) {
  std::lock_guard lock(g_mutex);
  // The key is folded just as FindMethod folds it; otherwise the lookup would miss. Registering a
  // name again replaces the earlier method rather than adding a second.
  std::vector<Method>& methods = TestMethods()[Fold(class_name)];
  for (Method& old : methods) {
    if (Fold(old.name) == Fold(method.name)) {
      old = std::move(method);
      return;
    }
  }
  methods.push_back(std::move(method));
}

// Each call makes a new object, so values set for one method call don't show up in another.
Object ParameterObject(const std::u16string& class_name, const std::vector<PropertySchema>& schema) {
  auto object = std::make_shared<Instance>();
  object->class_name = class_name;
  for (const PropertySchema& property : schema) {
    Value value;
    value.type = property.type;
    value.variant_type = property.variant_type;
    object->properties.emplace_back(property.name, std::move(value));
  }
  return object;
}

// On false `*value` is left as it was, which lets a caller preset a default. A signed -1 becomes
// 18446744073709551615, so callers must check the range.
bool UnsignedOf(const Instance& instance, std::u16string_view name, std::uint64_t* value) {
  const Value* property = instance.Find(name);
  if (property == nullptr || property->is_null || property->items.size() != 1) return false;
  const Scalar& item = property->items[0];
  if (const auto* s = std::get_if<std::int64_t>(&item)) {
    *value = static_cast<std::uint64_t>(*s);
    return true;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&item)) {
    *value = *u;
    return true;
  }
  return false;
}

// Each item keeps only its low 8 bits, so 300 becomes 44. Use `bytes` only after a true result.
bool BytesOf(const Instance& instance, std::u16string_view name, std::vector<std::uint8_t>* bytes) {
  const Value* property = instance.Find(name);
  if (property == nullptr || property->is_null || (property->type & CIM_FLAG_ARRAY) == 0) return false;
  bytes->clear();
  for (const Scalar& item : property->items) {
    if (const auto* s = std::get_if<std::int64_t>(&item)) {
      bytes->push_back(static_cast<std::uint8_t>(*s));
    } else if (const auto* u = std::get_if<std::uint64_t>(&item)) {
      bytes->push_back(static_cast<std::uint8_t>(*u));
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// The writable counterpart of Instance::Find, for the setters below.
Value* Slot(Instance& instance, std::u16string_view name) {
  for (auto& [property, value] : instance.properties) {
    if (Fold(property) == Fold(name)) return &value;
  }
  return nullptr;
}

}  // namespace

// The number is stored in 64 bits whatever width the property declares, and the declared type
// stays as it is.
void SetUnsigned(Instance& instance, std::u16string_view name, std::uint64_t value) {
  Value* slot = Slot(instance, name);
  if (slot == nullptr) return;
  slot->is_null = false;
  slot->items.assign(1, Scalar(value));
}

// An empty vector gives an array of no items, which is distinct from null.
void SetBytes(Instance& instance, std::u16string_view name, const std::vector<std::uint8_t>& bytes) {
  Value* slot = Slot(instance, name);
  if (slot == nullptr) return;
  slot->is_null = false;
  slot->items.clear();
  for (std::uint8_t byte : bytes)
    slot->items.emplace_back(static_cast<std::uint64_t>(byte));
}

}  // namespace winhost::wmi

// Methods of provider classes: a provider (providers.h) may give its classes methods, each with the
// definitions of its input and output parameters and the code that runs it. IWbemClassObject::GetMethod
// hands out the definitions, IWbemServices::ExecMethod runs the method.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi/repository.h"

namespace winhost::wmi {

struct Method {
  std::u16string name;
  std::vector<PropertySchema> in;  // empty: the method takes no input
  std::vector<PropertySchema> out;
  // Runs the method: `in` holds the inputs as the caller set them (null when it passed none), `out`
  // has every output property, null, in the definition's order; `target` is the instance of the path
  // (null for a class path).
  std::function<HRESULT(const Instance* target, const Instance* in, Instance& out)> run;
};

// The method of that name (compared without case) of a class: its provider's, or one a test gave the
// class; null when it has none.
const Method* FindMethod(const Class& cls, std::u16string_view name);

// Tests: give a class of the description a method (by class name, without case).
void RegisterMethodForTesting(std::u16string_view class_name, Method method);

// An object holding the properties of a definition, all null, named `class_name`.
Object ParameterObject(const std::u16string& class_name, const std::vector<PropertySchema>& schema);

// Helpers for providers: a property's unsigned value (false when null, absent or not an integer), its
// bytes (uint8[]), and setting a scalar or a byte array.
bool UnsignedOf(const Instance& instance, std::u16string_view name, std::uint64_t* value);
bool BytesOf(const Instance& instance, std::u16string_view name, std::vector<std::uint8_t>* bytes);
void SetUnsigned(Instance& instance, std::u16string_view name, std::uint64_t value);
void SetBytes(Instance& instance, std::u16string_view name, const std::vector<std::uint8_t>& bytes);

}  // namespace winhost::wmi

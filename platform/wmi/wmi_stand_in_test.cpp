/*
 * Runs the WMI client interfaces end to end against a small repository written as JSON, and checks
 * what a caller sees of values, errors and waits. The fixture installs the description, starts COM
 * and creates the locator; from there a test goes through ConnectServer to a query or class
 * enumeration, then Next, then Get. The description and the injected failures are shared by the
 * whole process, so teardown clears both. COM pointers held across a test have to be released
 * before CoUninitialize. The loader's error messages are tested apart from the fixture, by calling
 * Load directly.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/com/com_ptr.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "platform/wmi/wbem.h"

namespace {

using nlohmann::json;
using winhost::com::Bstr;
using winhost::com::ComPtr;
using winhost::com::Variant;
namespace wmi = winhost::wmi;

// T_Widths has one instance that sets every declared property but Missing, which therefore reads
// as null. T_Part has no instances of its own and serves as the embedded type. Failure codes may
// be hex text or plain numbers: 2147749889 is 0x80041001, WBEM_E_FAILED. S64 is given as text and
// U64 as a number, so both spellings of a 64-bit value are loaded.
const json kDescription = json::parse(R"({
  "namespaces": {
    "root\\test": {
      "classes": {
        "T_Widths": {
          "properties": {
            "S8": "sint8", "U8": "uint8", "S16": "sint16", "U16": "uint16", "S32": "sint32", "U32": "uint32",
            "S64": "sint64", "U64": "uint64", "R32": "real32", "R64": "real64", "B": "boolean", "Text": "string",
            "When": "datetime", "Ref": "reference", "C": "char16", "Bytes": "uint8[]", "Names": "string[]",
            "Part": "object:T_Part", "Parts": "object:T_Part[]", "Forced": {"type": "uint16", "variant": "VT_UI2"},
            "Missing": "uint32"
          },
          "instances": [
            {"S8": -5, "U8": 250, "S16": -300, "U16": 65535, "S32": -70000, "U32": 4294967295,
             "S64": "-9223372036854775808", "U64": 18446744073709551615, "R32": 1.5, "R64": 2.25, "B": true,
             "Text": "Zoë", "When": "20240814000000.000000+000", "Ref": "T_Part.Id=1", "C": "x",
             "Bytes": [1, 2, 3], "Names": ["a", "b"], "Part": {"Id": 7, "Label": "inner"},
             "Parts": [{"Id": 1}, {"Id": 2, "Label": "second"}], "Forced": 9}
          ]
        },
        "T_Part": {"properties": {"Id": "uint32", "Label": "string"}},
        "T_Busy": {
          "properties": {"Id": "uint32"},
          "instances": [{"Id": 1}, {"Id": 2}, {"Id": 3}],
          "fail": {"stall_after": 1}
        },
        "T_Broken": {
          "properties": {"Id": "uint32"},
          "instances": [{"Id": 1}],
          "fail": {"query": "0x80041004", "enum": 2147749889, "get": "0x80041003"}
        }
      }
    },
    "root\\closed": {"fail": {"connect": "0x80041003"}},
    "root\\unsafe": {"fail": {"blanket": "0x80070005"}}
  }
})");

class WmiStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The description goes in before any connection is made; an empty string means that it loaded.
    ASSERT_EQ(wmi::SetDescriptionForTesting(kDescription), "");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator_.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    // The member's own destructor runs only after TearDown returns, which would release the
    // locator after COM has been shut down.
    locator_.Reset();
    wmi::ClearInjectedFailures();
    wmi::ResetDescriptionForTesting();
    CoUninitialize();
  }

  // Hands back the HRESULT unchecked so that tests can expect failures. The null user and password
  // ask for the caller's own identity.
  HRESULT Connect(const char16_t* path, ComPtr<IWbemServices>& services) {
    Bstr name(path);
    return locator_->ConnectServer(name.Get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                   nullptr, nullptr, services.Put());
  }

  // The enumerators made here are forward-only, so Reset on them is refused; a test that needs
  // Reset has to use CreateInstanceEnum with other flags.
  HRESULT Query(IWbemServices* services, const char16_t* text, ComPtr<IEnumWbemClassObject>& result) {
    Bstr language(u"WQL");
    Bstr query(text);
    return services->ExecQuery(language.Get(), query.Get(),
                               WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, result.Put());
  }

  // The services and the enumerator are released on return, so the object must stay usable without
  // them. gtest's ASSERT macros need a void function, hence EXPECT here and the callers' own check
  // of the returned pointer.
  ComPtr<IWbemClassObject> First(const char16_t* class_name) {
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(u"root\\test", services), S_OK);
    ComPtr<IEnumWbemClassObject> enumerator;
    Bstr name(class_name);
    EXPECT_EQ(services->CreateInstanceEnum(name.Get(), WBEM_FLAG_SHALLOW, nullptr, enumerator.Put()), S_OK);
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // With a count of 1, WBEM_S_NO_ERROR means that an object came; a class without instances
    // would give WBEM_S_FALSE and fail here.
    EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, object.Put(), &returned), WBEM_S_NO_ERROR);
    return object;
  }

  // Built before SetUp and destroyed after TearDown, so the temporary root outlasts both the
  // loading and the resetting of the description.
  winhost::testing::TempHostRoot root_;
  ComPtr<IWbemLocator> locator_;
};

// Takes the length from the BSTR, not from a terminator. It reads bstrVal without looking at vt,
// so the variant must hold a VT_BSTR.
std::u16string Text(const VARIANT& v) {
  return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

// Checks the VARIANT type and the CIM type separately, because they often differ: uint16 65535
// doesn't fit VT_I2 and comes as VT_I4, and 64-bit integers come as decimal text. Forced is also a
// uint16, but its "variant" entry turns it into VT_UI2.
TEST_F(WmiStandIn, PropertiesArriveInTheVariantTypesOfWmi) {
  ComPtr<IWbemClassObject> object = First(u"T_Widths");
  ASSERT_TRUE(object);
  struct Case {
    const char16_t* name;
    VARTYPE vt;
    CIMTYPE cim;
    long long integer;     // for integer variants
    const char16_t* text;  // for text variants
  } cases[] = {
      {u"S8", VT_I2, CIM_SINT8, -5, nullptr},
      {u"U8", VT_UI1, CIM_UINT8, 250, nullptr},
      {u"S16", VT_I2, CIM_SINT16, -300, nullptr},
      {u"U16", VT_I4, CIM_UINT16, 65535, nullptr},
      {u"S32", VT_I4, CIM_SINT32, -70000, nullptr},
      {u"U32", VT_I4, CIM_UINT32, -1, nullptr},  // uint32 travels as the same bits in VT_I4
      {u"S64", VT_BSTR, CIM_SINT64, 0, u"-9223372036854775808"},
      {u"U64", VT_BSTR, CIM_UINT64, 0, u"18446744073709551615"},
      {u"Text", VT_BSTR, CIM_STRING, 0, u"Zo\u00EB"},
      {u"When", VT_BSTR, CIM_DATETIME, 0, u"20240814000000.000000+000"},
      {u"Ref", VT_BSTR, CIM_REFERENCE, 0, u"T_Part.Id=1"},
      {u"C", VT_I2, CIM_CHAR16, 'x', nullptr},
      {u"Forced", VT_UI2, CIM_UINT16, 9, nullptr},
      {u"Missing", VT_NULL, CIM_UINT32, 0, nullptr},
      {u"__CLASS", VT_BSTR, CIM_STRING, 0, u"T_Widths"},
  };
  for (const Case& c : cases) {
    // Narrows the name one character at a time, which works because the names in the table are
    // ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Variant value;
    CIMTYPE cim = 0;
    ASSERT_EQ(object->Get(c.name, 0, value.Get(), &cim, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(value->vt, c.vt);
    EXPECT_EQ(cim, c.cim);
    if (c.vt == VT_BSTR) {
      EXPECT_EQ(Text(*value), c.text);
    } else if (c.vt != VT_NULL) {
      // Widening to VT_I8 lets one comparison serve all the integer variants and keeps the sign:
      // U32 4294967295 arrives as VT_I4 -1 and stays -1. A VT_I8 owns no memory, so it needs no
      // VariantClear.
      VARIANT wide;
      VariantInit(&wide);
      ASSERT_EQ(VariantChangeType(&wide, value.Get(), 0, VT_I8), S_OK);
      EXPECT_EQ(wide.llVal, c.integer);
    }
  }
  Variant real;
  ASSERT_EQ(object->Get(u"R32", 0, real.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(real->vt, VT_R4);
  // 1.5 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(real->fltVal, 1.5f);
  Variant flag;
  ASSERT_EQ(object->Get(u"b", 0, flag.Get(), nullptr, nullptr), S_OK);  // names compare without case
  EXPECT_EQ(flag->vt, VT_BOOL);
  EXPECT_EQ(flag->boolVal, VARIANT_TRUE);
  Variant none;
  // A property the class lacks is an error, unlike Missing above, which is declared and succeeds
  // with VT_NULL. A null name is a different error again.
  EXPECT_EQ(object->Get(u"NoSuchProperty", 0, none.Get(), nullptr, nullptr), WBEM_E_NOT_FOUND);
  EXPECT_EQ(object->Get(nullptr, 0, none.Get(), nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
}

TEST_F(WmiStandIn, ArraysAndEmbeddedObjects) {
  ComPtr<IWbemClassObject> object = First(u"T_Widths");
  ASSERT_TRUE(object);
  Variant bytes;
  CIMTYPE cim = 0;
  ASSERT_EQ(object->Get(u"Bytes", 0, bytes.Get(), &cim, nullptr), S_OK);
  // The array flag is added to the element type: 17 | 0x2000 gives 0x2011.
  EXPECT_EQ(cim, CIM_UINT8 | CIM_FLAG_ARRAY);
  ASSERT_EQ(bytes->vt, VT_ARRAY | VT_UI1);
  void* data = nullptr;
  // Access locks the array, and a locked array can't be destroyed, so the matching
  // SafeArrayUnaccessData has to come before the variant is cleared.
  ASSERT_EQ(SafeArrayAccessData(bytes->parray, &data), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(data)[2], 3);
  SafeArrayUnaccessData(bytes->parray);

  Variant names;
  ASSERT_EQ(object->Get(u"Names", 0, names.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(names->vt, VT_ARRAY | VT_BSTR);
  // The arrays count from zero, so 1 picks the second element, here and for Parts below.
  LONG index = 1;
  BSTR second = nullptr;
  // SafeArrayGetElement returns a copy of the string, which the caller must free.
  ASSERT_EQ(SafeArrayGetElement(names->parray, &index, &second), S_OK);
  EXPECT_EQ(std::u16string(second), u"b");
  SysFreeString(second);

  Variant part;
  ASSERT_EQ(object->Get(u"Part", 0, part.Get(), &cim, nullptr), S_OK);
  EXPECT_EQ(cim, CIM_OBJECT);
  ASSERT_EQ(part->vt, VT_UNKNOWN);
  ComPtr<IWbemClassObject> inner;
  // The variant keeps its own reference to the embedded object; QueryInterface adds one for
  // `inner`.
  ASSERT_EQ(part->punkVal->QueryInterface(IID_IWbemClassObject, inner.PutVoid()), S_OK);
  Variant label;
  ASSERT_EQ(inner->Get(u"Label", 0, label.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(*label), u"inner");

  Variant parts;
  ASSERT_EQ(object->Get(u"Parts", 0, parts.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(parts->vt, VT_ARRAY | VT_UNKNOWN);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(SafeArrayGetElement(parts->parray, &index, &unknown), S_OK);
  // SafeArrayGetElement has already added a reference for the caller; adopting it avoids counting
  // it twice.
  auto second_part = ComPtr<IUnknown>::Adopt(unknown);
  ComPtr<IWbemClassObject> second_object;
  ASSERT_EQ(second_part->QueryInterface(IID_IWbemClassObject, second_object.PutVoid()), S_OK);
  Variant id;
  ASSERT_EQ(second_object->Get(u"Id", 0, id.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(id->lVal, 2);

  SAFEARRAY* all = nullptr;
  ASSERT_EQ(object->GetNames(nullptr, 0, nullptr, &all), S_OK);
  LONG upper = 0;
  SafeArrayGetUBound(all, 1, &upper);
  // The upper bound is the last index, 20, so 21 names came: exactly the declared properties,
  // including the null Missing. __CLASS isn't listed although Get answers it.
  EXPECT_EQ(upper + 1, 21);
  SafeArrayDestroy(all);
}

TEST_F(WmiStandIn, ConnectServerResolvesLocalNamespacesOnly) {
  struct Case {
    const char16_t* path;
    HRESULT result;
  } cases[] = {
      {u"root\\test", S_OK},
      {u"\\\\.\\ROOT\\Test", S_OK},
      {u"//localhost/root/test", S_OK},
      {u"\\\\.\\root\\test\\", S_OK},
      {u"\\\\far-away\\root\\test", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)},
      {u"root\\nothing", WBEM_E_INVALID_NAMESPACE},
      {u"root\\closed", WBEM_E_ACCESS_DENIED},
      {u"root\\unsafe", S_OK},
  };
  for (const Case& c : cases) {
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(c.path, services), c.result);
    // The services pointer must stay empty when the connection fails.
    EXPECT_EQ(static_cast<bool>(services), SUCCEEDED(c.result));
  }
  ComPtr<IWbemServices> services;
  Bstr name(u"root\\test"), user(u"admin");
  // Naming a user is refused for a local connection, even where the namespace exists.
  EXPECT_EQ(
      locator_->ConnectServer(name.Get(), user.Get(), nullptr, nullptr, 0, nullptr, nullptr, services.Put()),
      WBEM_E_LOCAL_CREDENTIALS);
  EXPECT_EQ(locator_->ConnectServer(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put()),
            WBEM_E_INVALID_NAMESPACE);
  // The blanket of a namespace's proxy can be made to fail.
  ASSERT_EQ(Connect(u"root\\unsafe", services), S_OK);
  EXPECT_EQ(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            E_ACCESSDENIED);
}

TEST_F(WmiStandIn, FailuresFromTheDescriptionAndFromTests) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(u"root\\test", services), S_OK);
  ComPtr<IEnumWbemClassObject> result;
  // T_Broken has a different code for each operation, so the result shows which entry was used:
  // "query" here, "enum" for CreateInstanceEnum.
  EXPECT_EQ(Query(services.Get(), u"SELECT * FROM T_Broken", result), WBEM_E_PROVIDER_FAILURE);
  Bstr broken(u"T_Broken");
  EXPECT_EQ(services->CreateInstanceEnum(broken.Get(), 0, nullptr, result.Put()), WBEM_E_FAILED);
  EXPECT_FALSE(result);

  // The empty class name aims the failure at the namespace, and the path is normalised, so the
  // server prefix still matches root\test. Only new connections are refused; `services` goes on
  // working below.
  wmi::InjectFailure(u"\\\\.\\root\\test", u"", wmi::Operation::kConnect, WBEM_E_ACCESS_DENIED);
  ComPtr<IWbemServices> refused;
  EXPECT_EQ(Connect(u"root\\test", refused), WBEM_E_ACCESS_DENIED);

  // The class name matches without case. T_Part has no instances, so without the injection Next
  // would report the end, WBEM_S_FALSE.
  wmi::InjectFailure(u"root\\test", u"t_part", wmi::Operation::kNext, WBEM_E_PROVIDER_FAILURE);
  ASSERT_EQ(Query(services.Get(), u"SELECT * FROM T_Part", result), S_OK);
  ComPtr<IWbemClassObject> object;
  // Starts at a value other than zero to show that Next writes the count even when it fails.
  ULONG returned = 7;
  EXPECT_EQ(result->Next(0, 1, object.Put(), &returned), WBEM_E_PROVIDER_FAILURE);
  EXPECT_EQ(returned, 0u);

  wmi::InjectFailure(u"root\\test", u"T_Widths", wmi::Operation::kBlanket, E_ACCESSDENIED);
  ASSERT_EQ(Query(services.Get(), u"SELECT * FROM T_Widths", result), S_OK);
  EXPECT_EQ(CoSetProxyBlanket(result.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            E_ACCESSDENIED);
  // The same enumerator is accepted afterwards, so the failure is looked up at each blanket call
  // and not stored when the enumerator is made.
  wmi::ClearInjectedFailures();
  EXPECT_EQ(CoSetProxyBlanket(result.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            S_OK);
}

TEST_F(WmiStandIn, NextIsForwardOnlyAndHonoursItsTimeOut) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(u"root\\test", services), S_OK);
  ComPtr<IEnumWbemClassObject> result;
  ASSERT_EQ(Query(services.Get(), u"SELECT Id FROM T_Busy", result), S_OK);
  // Next fills the slots from the front and gives the caller a reference to each object, so those
  // returned are released by hand.
  IWbemClassObject* objects[3] = {};
  ULONG returned = 0;
  // One instance comes, then the provider stalls: the call ends at its time-out with what it has.
  EXPECT_EQ(result->Next(50, 3, objects, &returned), WBEM_S_TIMEDOUT);
  ASSERT_EQ(returned, 1u);
  objects[0]->Release();
  // A zero time-out only polls. The result is a time-out and not the end, because two instances
  // are still to come.
  EXPECT_EQ(result->Next(0, 1, objects, &returned), WBEM_S_TIMEDOUT);
  EXPECT_EQ(returned, 0u);
  // Once the stall is lifted the rest comes, then the end.
  wmi::InjectStall(u"root\\test", u"T_Busy", 100);
  // Three are asked for and two are left, so the end is reported along with them. They are Ids 2
  // and 3, which shows that the timed-out calls lost nothing.
  EXPECT_EQ(result->Next(WBEM_INFINITE, 3, objects, &returned), WBEM_S_FALSE);
  ASSERT_EQ(returned, 2u);
  Variant id;
  ASSERT_EQ(objects[1]->Get(u"Id", 0, id.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(id->lVal, 3);
  objects[0]->Release();
  objects[1]->Release();
  EXPECT_EQ(result->Next(WBEM_INFINITE, 1, objects, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(result->Reset(), WBEM_E_INVALID_OPERATION);
  // WBEM_INFINITE (-1) is accepted but -5 is not, and asking for zero objects is an error too.
  EXPECT_EQ(result->Next(-5, 1, objects, &returned), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(result->Next(0, 0, objects, &returned), WBEM_E_INVALID_PARAMETER);
}

TEST_F(WmiStandIn, SelectListLimitsTheProperties) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(u"root\\test", services), S_OK);
  ComPtr<IEnumWbemClassObject> result;
  // The WHERE clause tests properties outside the select list, so filtering must see the whole
  // instance. 18446744073709551615 is above 1e19 only when compared as unsigned; as a signed value
  // it would be -1.
  ASSERT_EQ(Query(services.Get(), u"SELECT u8, Text FROM T_Widths WHERE S64 < '0' AND U64 > 1e19", result),
            S_OK);
  ComPtr<IWbemClassObject> object;
  ULONG returned = 0;
  ASSERT_EQ(result->Next(0, 1, object.Put(), &returned), S_OK);
  Variant value;
  EXPECT_EQ(object->Get(u"U8", 0, value.Get(), nullptr, nullptr), S_OK);
  // S8 has a value in the instance but wasn't selected, so it is absent rather than null.
  EXPECT_EQ(object->Get(u"S8", 0, value.Get(), nullptr, nullptr), WBEM_E_NOT_FOUND);

  // The query text itself is valid, which leaves the language as the only reason to refuse it.
  Bstr wrong_language(u"SQL"), query(u"SELECT * FROM T_Part");
  EXPECT_EQ(services->ExecQuery(wrong_language.Get(), query.Get(), 0, nullptr, result.Put()),
            WBEM_E_INVALID_QUERY_TYPE);
}

// The range cases sit one step outside their types: 256 against a uint8 maximum of 255, and -129
// against a sint8 minimum of -128. In the last case class C contains itself, which is refused for
// its depth of nesting.
TEST(WmiDescription, ErrorsNameTheFault) {
  struct Case {
    const char* description;
    const char* mentions;
  } cases[] = {
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "uint33"}}}}}})", "uint33"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "uint8"}, "instances": [{"P": 256}]}}}}})",
       "C.instances[0].P"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "sint8"}, "instances": [{"P": -129}]}}}}})",
       "out of range"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "string"}, "instances": [{"Q": "a"}]}}}}})",
       "\"Q\" is not declared"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "object:Nope"}, "instances": [{"P": {}}]}}}}})",
       "Nope"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "uint8[]"}, "instances": [{"P": 3}]}}}}})",
       "array"},
      {R"({"namespaces": {"root\\x": {"fail": {"explode": 1}}}})", "explode"},
      {R"({"namespaces": {"\\\\server\\root": {}}})", "bad namespace"},
      {R"({"namespaces": {"root\\x": {"classes": {"C": {"properties": {"P": "object:C"}, "instances": [
         {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {"P": {}}}}}}}}}}}}}}}}}}}
       ]}}}}})",
       "nest"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(wmi::Repository::Load(json::parse(c.description), &error), nullptr) << c.description;
    // Looks only for the telling fragment, so the rest of the message may be reworded.
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
  // A broken description makes every connection fail rather than the process.
  winhost::testing::TempHostRoot root;
  EXPECT_NE(wmi::SetDescriptionForTesting(json::parse(cases[0].description)), "");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ComPtr<IWbemLocator> locator;
  ASSERT_EQ(
      CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid()),
      S_OK);
  Bstr name(u"root\\x");
  ComPtr<IWbemServices> services;
  // The locator can still be created; the load error surfaces here, and as an initialization
  // failure rather than an unknown namespace.
  EXPECT_EQ(
      locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put()),
      WBEM_E_INITIALIZATION_FAILURE);
  // Same order as the fixture's TearDown: the pointer goes before COM does.
  locator.Reset();
  wmi::ResetDescriptionForTesting();
  CoUninitialize();
}

}  // namespace

namespace {

// An enumerator asked for without WBEM_FLAG_FORWARD_ONLY starts over on Reset.
TEST_F(WmiStandIn, ResetStartsAnEnumeratorThatIsNotForwardOnlyOver) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(u"root\\test", services), S_OK);
  for (const LONG flags : {LONG{0}, LONG{WBEM_FLAG_FORWARD_ONLY}}) {
    ComPtr<IEnumWbemClassObject> enumerator;
    Bstr name(u"T_Busy");
    ASSERT_EQ(services->CreateInstanceEnum(name.Get(), flags, nullptr, enumerator.Put()), S_OK);
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    ASSERT_EQ(enumerator->Next(WBEM_INFINITE, 1, object.Put(), &returned), WBEM_S_NO_ERROR);
    if (flags == 0) {
      EXPECT_EQ(enumerator->Reset(), WBEM_S_NO_ERROR);
      Variant id;
      ComPtr<IWbemClassObject> again;
      // T_Busy stalls after one object, so this unlimited wait ends only because Reset also starts
      // the count towards the stall again.
      ASSERT_EQ(enumerator->Next(WBEM_INFINITE, 1, again.Put(), &returned), WBEM_S_NO_ERROR);
      ASSERT_EQ(again->Get(u"Id", 0, id.Get(), nullptr, nullptr), S_OK);
      Variant first;
      ASSERT_EQ(object->Get(u"Id", 0, first.Get(), nullptr, nullptr), S_OK);
      // Both Ids are 1; an enumerator that had merely carried on would give 2.
      EXPECT_EQ(id->lVal, first->lVal);
    } else {
      EXPECT_EQ(enumerator->Reset(), WBEM_E_INVALID_OPERATION);
    }
  }
}

}  // namespace

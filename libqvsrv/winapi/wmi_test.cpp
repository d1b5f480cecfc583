/*
 * Runs the WMI wrapper classes, and the IPMI transport that sits on WMI, against a repository
 * described in JSON. The fixture installs the description, starts COM and connects to root\test;
 * its teardown lets go of the connection before COM ends. Property tests read one instance through
 * getters of different types. Method tests register a lambda as the method body, so the test
 * controls what comes back and can see what arrived. The IPMI tests use the same mechanism to play
 * the driver, whose class is in root\WMI, apart from the fixture's own connection.
 */
#include "libqvsrv/winapi/wmi.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libqvsrv/ipmi/ipmi.h"
#include "platform/com/com.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/methods.h"
#include "platform/wmi/repository.h"

namespace {

using nlohmann::json;
namespace wmi = winhost::wmi;

// A plain type name leaves the VARIANT type to the usual WMI mapping, while the "variant" entries
// force one. "Nothing" is declared but has no value in the instance, so it reads as null; that is
// a different case from a property that is not declared at all.
const json kDescription = json::parse(R"({
  "namespaces": {
    "root\\test": {
      "classes": {
        "T_Values": {
          "properties": {
            "S32": "sint32", "U32": "uint32", "U16": "uint16", "U8": "uint8", "B": "boolean", "Text": "string",
            "Bytes": "uint8[]", "Nothing": "uint32", "Exact16": {"type": "uint16", "variant": "VT_UI2"},
            "Exact32": {"type": "uint32", "variant": "VT_UI4"}, "When": {"type": "real64", "variant": "VT_DATE"}
          },
          "instances": [{"S32": -5, "U32": 4000000000, "U16": 65535, "U8": 200, "B": true, "Text": "Zeverin",
                         "Bytes": [1, 2, 3, 4], "Exact16": 7, "Exact32": 9, "When": 45000.75}]
        },
        "T_Echo": {"properties": {"Name": "string"}, "instances": [{"Name": "only"}]}
      }
    },
    "root\\WMI": {
      "classes": {
        "Microsoft_IPMI": {
          "properties": {"InstanceName": "string", "Active": "boolean", "BMCAddress": "uint8"},
          "instances": [{"InstanceName": "ROOT\\SYSTEM\\0001_0", "Active": true, "BMCAddress": 32}]
        }
      }
    }
  }
})");

wmi::PropertySchema Param(const char16_t* name, CIMTYPE type) {
  wmi::PropertySchema schema;
  schema.name = name;
  schema.type = type;
  return schema;
}

class QvsrvWmi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(wmi::SetDescriptionForTesting(kDescription), "");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    name_space_ = base_.Connect(u"root\\test");
    ASSERT_TRUE(name_space_.IsValid());
  }
  // The namespace is emptied by hand because members are destroyed only after TearDown, when
  // CoUninitialize has already run.
  void TearDown() override {
    name_space_ = qvsrv::WmiNamespace();
    wmi::ResetDescriptionForTesting();
    CoUninitialize();
  }

  winhost::testing::TempHostRoot root_;
  qvsrv::WmiBase base_;
  qvsrv::WmiNamespace name_space_;
};

TEST_F(QvsrvWmi, TypedGettersTakeTheirTypesOnly) {
  qvsrv::WmiEnumerator values = name_space_.GetInstances(u"T_Values");
  ASSERT_NE(values.GetNextInstance(), nullptr);
  qvsrv::WmiPropertyCollection p = values.Properties();
  int s32 = 0;
  unsigned int u32 = 0;
  unsigned short u16 = 0;
  unsigned char u8 = 0;
  struct Case {
    const char* what;
    bool got;
    bool expected;
  };
  // The getters run in order while the array is built, and several share one output variable, so
  // the table checks only success or refusal.
  const Case cases[] = {
      {"int from sint32", p.Get(u"S32", &s32), true},
      {"int from uint32 (VT_I4)", p.Get(u"U32", &s32), true},
      {"int refuses VT_UI4", p.Get(u"Exact32", &s32), false},
      {"unsigned int from VT_I4", p.Get(u"U32", &u32), true},
      {"unsigned int from VT_UI4", p.Get(u"Exact32", &u32), true},
      {"unsigned short from VT_I4", p.Get(u"U16", &u16), true},
      {"unsigned short from VT_UI2", p.Get(u"Exact16", &u16), true},
      {"unsigned char from uint8", p.Get(u"U8", &u8), true},
      {"unsigned char refuses VT_I4", p.Get(u"U16", &u8), false},
      {"null fails", p.Get(u"Nothing", &u32), false},
      {"absent fails", p.Get(u"Absent", &u32), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  // Read again before comparing values: in the table Exact32 wrote to u32 after U32 did, and
  // Exact16 wrote to u16 after U16.
  EXPECT_EQ(p.Get(u"U32", &u32), true);
  EXPECT_EQ(u32, 4000000000u);
  EXPECT_EQ(p.Get(u"U16", &u16), true);
  EXPECT_EQ(u16, 65535);

  std::u16string text;
  // The last argument allows conversion to text: without it a number is refused, with it -5
  // becomes "-5".
  EXPECT_FALSE(p.Get(u"S32", &text, false));
  EXPECT_TRUE(p.Get(u"S32", &text, true));
  EXPECT_EQ(text, u"-5");
  std::string narrow;
  EXPECT_TRUE(p.Get(u"Text", &narrow, false));
  EXPECT_EQ(narrow, "Zeverin");

  SYSTEMTIME when{};
  // A VT_DATE counts days from 30 December 1899, with the time as the fraction: 45000 is 15 March
  // 2023 and .75 of a day is 18:00.
  ASSERT_TRUE(p.Get(u"When", &when));
  EXPECT_EQ(when.wYear, 2023);
  EXPECT_EQ(when.wHour, 18);

  // Sized buffers: a text cut to the room, a byte array whole or not at all, from an offset.
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  // The size is in bytes, so 8 is room for four 16-bit characters: "Zev" and the terminator, which
  // has to overwrite the last x.
  std::uint64_t size = 8;
  EXPECT_TRUE(p.Get(u"Text", small, &size));
  EXPECT_EQ(std::u16string(small), u"Zev");
  BYTE bytes[4] = {};
  int room = 3;
  // The refused call stores the needed size, 4, in room, and the next call succeeds because it
  // passes that value back in.
  EXPECT_FALSE(p.Get(u"Bytes", bytes, &room));
  EXPECT_EQ(room, 4);
  EXPECT_TRUE(p.Get(u"Bytes", bytes, &room));
  EXPECT_EQ(bytes[3], 4);
  // Here the variable carries the capacity in and the byte count out; the last argument is the
  // offset. Skipping 1 of the 4 bytes leaves 3, beginning with the value 2.
  std::uint32_t from = 4;
  EXPECT_TRUE(p.Get(u"Bytes", bytes, &from, 1));
  EXPECT_EQ(from, 3u);
  EXPECT_EQ(bytes[0], 2);
  // An offset equal to the array's length is valid and copies nothing, even with no room; offset 5
  // below lies past the end and fails.
  from = 0;
  EXPECT_TRUE(p.Get(u"Bytes", bytes, &from, 4));
  EXPECT_EQ(from, 0u);
  from = 9;
  EXPECT_FALSE(p.Get(u"Bytes", bytes, &from, 5));
  EXPECT_EQ(from, 0u);
  // With room for 1 byte but 3 left after the offset, the call fails and reports the 3 it needs.
  from = 1;
  EXPECT_FALSE(p.Get(u"Bytes", bytes, &from, 1));
  EXPECT_EQ(from, 3u);
  std::uint64_t flag_size = 1;
  // Starts at 9 so that the 1 can only have come from the getter.
  BYTE flag = 9;
  EXPECT_TRUE(p.Get(u"B", &flag, &flag_size));
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(p.Get(u"Nothing", &flag, &flag_size));  // null: an unsupported type
}

// Objects without a connection or instance must report failure through their return values, so
// callers may chain them without checking each step first.
TEST_F(QvsrvWmi, NotConnectedAndNoObjectFailPolitely) {
  qvsrv::WmiNamespace never;
  qvsrv::WmiEnumerator empty = never.Query(u"SELECT * FROM T_Values");
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetNextInstance(), nullptr);
  qvsrv::WmiPropertyCollection none;
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(none.Get(u"X", &value), E_FAIL);
  EXPECT_FALSE(none.Set(u"X", 1));
  qvsrv::WmiMethod method(never, u"T_Echo", u"T_Echo", u"Echo");
  EXPECT_FALSE(method.IsValid());
  EXPECT_TRUE(FAILED(method.Exec()));
}

TEST_F(QvsrvWmi, MethodsTakeTypedInputsAndGiveResults) {
  wmi::Method echo;
  echo.name = u"Echo";
  echo.in = {Param(u"Number", CIM_UINT32), Param(u"Small", CIM_UINT8), Param(u"Word", CIM_STRING),
             Param(u"Data", CIM_UINT8 | CIM_FLAG_ARRAY)};
  echo.out = {Param(u"Sum", CIM_UINT32), Param(u"Data", CIM_UINT8 | CIM_FLAG_ARRAY)};
  // Word is declared but not read here; the other three inputs are required. The extra 0xEE byte
  // shows that the Data read back is the method's output and not the caller's input.
  echo.run = [](const wmi::Instance* target, const wmi::Instance* in, wmi::Instance& out) -> HRESULT {
    if (target == nullptr || in == nullptr) return WBEM_E_INVALID_PARAMETER;
    std::uint64_t number = 0;
    std::uint64_t small = 0;
    std::vector<std::uint8_t> data;
    if (!wmi::UnsignedOf(*in, u"Number", &number) || !wmi::UnsignedOf(*in, u"Small", &small) ||
        !wmi::BytesOf(*in, u"Data", &data))
      return WBEM_E_INVALID_PARAMETER;
    wmi::SetUnsigned(out, u"Sum", number + small);
    data.push_back(0xEE);
    wmi::SetBytes(out, u"Data", data);
    return WBEM_S_NO_ERROR;
  };
  wmi::RegisterMethodForTesting(u"T_Echo", echo);

  // A method name the class lacks is detected at construction, before any Exec.
  qvsrv::WmiMethod unknown(name_space_, u"T_Echo", u"T_Echo.Name=\"only\"", u"Missing");
  EXPECT_FALSE(unknown.IsValid());
  qvsrv::WmiMethod method(name_space_, u"T_Echo", u"T_Echo.Name=\"only\"", u"Echo");
  ASSERT_TRUE(method.IsValid());
  qvsrv::WmiPropertyCollection in = method.Parameters();
  EXPECT_TRUE(in.Set(u"Number", 40u));
  EXPECT_TRUE(in.Set(u"Small", static_cast<unsigned char>(2)));
  // A refused Set must leave the earlier value in place: the sum of 42 below needs Number still at
  // 40 and Small still at 2.
  EXPECT_FALSE(in.Set(u"Small", 300));  // does not fit a uint8
  EXPECT_FALSE(in.Set(u"Number", "text"));
  EXPECT_TRUE(in.Set(u"Word", "text"));
  const BYTE data[] = {7, 8};
  EXPECT_TRUE(in.Set(u"Data", data, 2));
  ASSERT_EQ(method.Exec(), WBEM_S_NO_ERROR);
  unsigned int sum = 0;
  EXPECT_TRUE(method.Results().Get(u"Sum", &sum));
  EXPECT_EQ(sum, 42u);
  BYTE back[3] = {};
  int room = 3;
  EXPECT_TRUE(method.Results().Get(u"Data", back, &room));
  EXPECT_EQ(std::vector<BYTE>(back, back + 3), (std::vector<BYTE>{7, 8, 0xEE}));

  // The class and method exist, so construction succeeds; that the path names no instance shows
  // only when Exec runs.
  qvsrv::WmiMethod gone(name_space_, u"T_Echo", u"T_Echo.Name=\"other\"", u"Echo");
  ASSERT_TRUE(gone.IsValid());
  gone.Parameters().Set(u"Number", 1);
  EXPECT_EQ(gone.Exec(), WBEM_E_NOT_FOUND);
}

// IPMI through the driver's WMI class, with a controller that answers every request with `response`.
class QvsrvOverKcs : public QvsrvWmi {
 protected:
  // The lambda keeps its own copy of the response, so it outlives this call. The response must
  // hold at least the completion code, its first byte, which is returned both separately and at
  // the head of ResponseData. Requests must carry address 32, the BMCAddress of the described
  // instance. A test may call this again to change the answer.
  void Answer(std::vector<std::uint8_t> response) {
    wmi::Method method;
    method.name = u"RequestResponse";
    method.in = {Param(u"NetworkFunction", CIM_UINT8),  Param(u"Lun", CIM_UINT8),
                 Param(u"ResponderAddress", CIM_UINT8), Param(u"Command", CIM_UINT8),
                 Param(u"RequestDataSize", CIM_UINT32), Param(u"RequestData", CIM_UINT8 | CIM_FLAG_ARRAY)};
    method.out = {Param(u"CompletionCode", CIM_UINT8), Param(u"ResponseDataSize", CIM_UINT32),
                  Param(u"ResponseData", CIM_UINT8 | CIM_FLAG_ARRAY)};
    method.run = [response](const wmi::Instance*, const wmi::Instance* in, wmi::Instance& out) -> HRESULT {
      std::uint64_t address = 0;
      if (in == nullptr || !wmi::UnsignedOf(*in, u"ResponderAddress", &address) || address != 32)
        return WBEM_E_INVALID_PARAMETER;
      wmi::SetUnsigned(out, u"CompletionCode", response.at(0));
      wmi::SetUnsigned(out, u"ResponseDataSize", response.size());
      wmi::SetBytes(out, u"ResponseData", response);
      return WBEM_S_NO_ERROR;
    };
    wmi::RegisterMethodForTesting(u"Microsoft_IPMI", method);
  }
};

TEST_F(QvsrvOverKcs, ResponsesThatDoNotFitFail) {
  // These 21 bytes are a completion code and 20 bytes of data, so a 16-byte buffer is too small
  // and a 20-byte one fits exactly.
  std::vector<std::uint8_t> twenty(21, 0x55);
  twenty[0] = 0;
  Answer(twenty);
  IPMI::OverKCS transport;
  ASSERT_TRUE(transport.IsOpen());
  BYTE buffer[20] = {};
  DWORD length = 0;
  BYTE code = 0;
  EXPECT_FALSE(transport.Execute(0x06, 0x01, nullptr, 0, buffer, 16, &length, &code));
  EXPECT_TRUE(transport.Execute(0x06, 0x01, nullptr, 0, buffer, 20, &length, &code));
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(code, 0);

  // Twelve bytes with the completion code, which the reported length of 11 leaves out; the device
  // ID is the byte after the code.
  std::vector<std::uint8_t> id = {0, 0x20, 1, 2, 0x10, 0x02, 0xBF, 0x11, 0x22, 0x33, 0x44, 0x55};
  Answer(id);
  IPMI::GET_DEVICE_ID::RESPONSE response{};
  DWORD got = 0;
  EXPECT_TRUE(IPMI::GetDeviceID(&transport, &response, &got, &code));
  EXPECT_EQ(got, 11u);
  EXPECT_EQ(response.deviceId, 0x20);
  // A lone non-zero completion code makes the call fail, yet the code still reaches the caller.
  Answer({0xC1});
  EXPECT_FALSE(IPMI::GetDeviceID(&transport, &response, &got, &code));
  EXPECT_EQ(code, 0xC1);
}

TEST_F(QvsrvOverKcs, WithoutTheDriverInstanceTheTransportStaysClosed) {
  // Changes a copy, since kDescription serves the other tests. The class stays and only its
  // instances go, which is enough to keep the transport from opening.
  json description = kDescription;
  description["namespaces"]["root\\WMI"]["classes"]["Microsoft_IPMI"]["instances"] = json::array();
  ASSERT_EQ(wmi::SetDescriptionForTesting(description), "");
  IPMI::OverKCS transport;
  EXPECT_FALSE(transport.IsOpen());
  IPMI::GET_DEVICE_ID::RESPONSE response{};
  EXPECT_FALSE(IPMI::GetDeviceID(&transport, &response, nullptr, nullptr));
  EXPECT_FALSE(IPMI::LogMaintenanceNoteToZEV(&transport, "never sent"));
}

}  // namespace

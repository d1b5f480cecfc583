// Device information sets over a small tree: the enumerator, present, setup-class and interface-class
// filters, the walk by index, instance ids and the properties in both forms with their errors; then the
// sample machine's tree.
#include "platform/devices/setupapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// The first PCI node of the tree carries this GUID as its ClassGUID in lower case, so the class
// tests also show that the text is matched by value.
constexpr GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Two nodes offer this interface: one spells it in lower case, the absent one in upper case with a
// "\ref" suffix, and both have to match.
constexpr GUID kChannelInterface = {
    0x6A1E0C31, 0x52B4, 0x4D1F, {0x9E, 0x3A, 0x10, 0x2C, 0x7B, 0x44, 0x0D, 0x95}};

// Every test gets the same five-node tree: an ACPI root, two i40ea functions, an absent SAS3x
// device and a device without a service. The expected lists depend on the order of these nodes and
// on which properties each one lacks, so a change to the tree shifts the results below.
class SetupApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test makes its first call. In the raw string a double backslash stays as it is, and
    // JSON reads it as one.
    std::ofstream(winhost::MachineDir() + "/devices.json") << R"({"nodes": [
      {"id": "ACPI\\PNP0A08\\0"},
      {"id": "PCI\\VEN_8086&DEV_1572\\0", "parent": "ACPI\\PNP0A08\\0",
       "properties": {"Service": "i40ea", "BusNumber": 59, "Address": 0,
                      "ClassGUID": "{4d36e972-e325-11ce-bfc1-08002be10318}"}},
      {"id": "PCI\\VEN_8086&DEV_1572\\1", "parent": "ACPI\\PNP0A08\\0",
       "properties": {"Service": "i40ea", "BusNumber": 59, "Address": 1},
       "interfaces": ["{6a1e0c31-52b4-4d1f-9e3a-102c7b440d95}"]},
      {"id": "PCI\\VEN_1000&DEV_0097\\0", "present": false, "properties": {"Service": "SAS3x"},
       "interfaces": ["{6A1E0C31-52B4-4D1F-9E3A-102C7B440D95}\\ref"]},
      {"id": "pci\\VEN_1234&DEV_0001\\0", "properties": {"DeviceDesc": "No service"}}]})";
  }

  // The instance ids' services of a set, in order ("-" for none).
  static std::vector<std::string> Services(HDEVINFO set) {
    std::vector<std::string> out;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // The index rises until the call fails, so an empty set gives an empty list.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
      char name[512] = {};
      // A failed read is part of the result: a device without the property yields "-" and keeps
      // its place in the list.
      const bool read = SetupDiGetDeviceRegistryPropertyA(
          set, &data, SPDRP_SERVICE, nullptr, reinterpret_cast<PBYTE>(name), sizeof name, nullptr);
      out.push_back(read ? name : "-");
    }
    // The last call made was the enumeration that ended the loop, so this tells a normal end from
    // a bad handle or a bad structure size.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return out;
  }

  // Constructed with the fixture and therefore before SetUp, which writes into the machine
  // directory.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(SetupApi, SetsOfAnEnumeratorAClassOrAll) {
  HDEVINFO pci = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  ASSERT_NE(pci, INVALID_HANDLE_VALUE);
  // The "-" is the node whose id starts with a lower-case "pci", so the enumerator is compared
  // without regard to case. The ACPI root and the absent device are left out.
  EXPECT_EQ(Services(pci), (std::vector<std::string>{"i40ea", "i40ea", "-"}));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(pci));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(pci));

  HDEVINFO with_absent = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES);
  // Without DIGCF_PRESENT the absent device appears at its place in the tree, third and not last.
  EXPECT_EQ(Services(with_absent), (std::vector<std::string>{"i40ea", "i40ea", "SAS3x", "-"}));
  SetupDiDestroyDeviceInfoList(with_absent);

  // With no DIGCF_ALLCLASSES the setup class decides, and just one of the two i40ea nodes has a
  // ClassGUID.
  HDEVINFO net = SetupDiGetClassDevsW(&kNetClass, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(Services(net), (std::vector<std::string>{"i40ea"}));
  SetupDiDestroyDeviceInfoList(net);

  // Neither a class nor an enumerator nor DIGCF_ALLCLASSES is given, so nothing says what to list
  // and the call is refused.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SetupApi, PropertiesAndTheirErrors) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA data{};
  // One byte off is enough for the structure to be rejected, even for an index that exists.
  data.cbSize = sizeof data - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
  data.cbSize = sizeof data;
  // Index 1 is the second i40ea function, whose Address is 1; index 0 would give 0, which the
  // initial value could hide.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &data));
  DWORD value = 0, type = 0, required = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_ADDRESS, &type,
                                                reinterpret_cast<PBYTE>(&value), sizeof value, &required));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(required, 4u);
  // "i40ea" takes 5 characters and a NUL, 6 bytes in all, so 3 bytes are too few and the needed
  // size comes back.
  char name[3] = {};
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_SERVICE, nullptr,
                                                 reinterpret_cast<PBYTE>(name), sizeof name, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 6u);
  // The node has no such property, which is a different error from a buffer that is too small.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_UI_NUMBER, nullptr,
                                                 reinterpret_cast<PBYTE>(&value), sizeof value, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, InterfaceClassesAndElementsOfTheirSet) {
  // No DIGCF_PRESENT here, so the absent SAS3x device counts as offering the interface.
  HDEVINFO offering = SetupDiGetClassDevsW(&kChannelInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  EXPECT_EQ(Services(offering), (std::vector<std::string>{"i40ea", "SAS3x"}));
  HDEVINFO present =
      SetupDiGetClassDevsW(&kChannelInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  EXPECT_EQ(Services(present), (std::vector<std::string>{"i40ea"}));
  // The interface class is no setup class.
  HDEVINFO by_setup_class = SetupDiGetClassDevsW(&kChannelInterface, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(Services(by_setup_class), std::vector<std::string>{});

  // An element carries its setup class; it is good for its own set only.
  HDEVINFO pci = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(pci, 0, &data));
  EXPECT_EQ(data.ClassGuid, kNetClass);
  WCHAR id[MAX_DEVICE_ID_LEN] = {};
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(pci, &data, id, MAX_DEVICE_ID_LEN, nullptr));
  EXPECT_EQ(winhost::WideToUtf8(id), "PCI\\VEN_8086&DEV_1572\\0");
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(present, &data, id, MAX_DEVICE_ID_LEN, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(pci, 1, &data));
  // This node has no ClassGUID, which shows as an all-zero GUID and must replace the class left by
  // the previous element.
  EXPECT_EQ(data.ClassGuid, GUID{});

  // The same text in both forms; a null buffer is a size query only when its size is 0.
  char narrow[16] = {};
  char16_t wide[16] = {};
  DWORD type = 0, required = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(pci, &data, SPDRP_SERVICE, &type,
                                                reinterpret_cast<PBYTE>(narrow), sizeof narrow, &required));
  EXPECT_EQ(std::string(narrow), "i40ea");
  EXPECT_EQ(required, 6u);
  // Sizes are in bytes for the wide form too: 6 characters of 2 bytes make the 12 expected below.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(pci, &data, SPDRP_SERVICE, &type,
                                                reinterpret_cast<PBYTE>(wide), sizeof wide, &required));
  EXPECT_EQ(std::u16string(wide), u"i40ea");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(required, 12u);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(pci, &data, SPDRP_SERVICE, nullptr, nullptr, 0, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 12u);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(pci, &data, SPDRP_SERVICE, nullptr, nullptr, 4, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // 0x7F is refused as a property code, unlike a valid code the device has no value for, which
  // gives ERROR_INVALID_DATA.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(pci, &data, 0x7F, nullptr, reinterpret_cast<PBYTE>(wide),
                                                 sizeof wide, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  for (HDEVINFO set : {offering, present, by_setup_class, pci})
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The structure still has its valid size, so the destroyed handle is the only reason left to
  // fail.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(pci, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The sample machine's tree through the wide calls, as libqvsrv's device wrappers read it.
TEST(SetupApiOnTheSample, SetsListTheTreesPciDevicesWithTheirProperties) {
  winhost::testing::TempHostRoot root;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"pci", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA data{};
  // 28 is the size of this structure in a 32-bit build; a 64-bit caller has to pass 32.
  data.cbSize = 28;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  DWORD count = 0;
  bool found_sata = false;
  // The count is both the index and, after the loop, the number of devices; the continue below
  // still raises it.
  for (; SetupDiEnumDeviceInfo(set, count, &data); ++count) {
    WCHAR id[MAX_DEVICE_ID_LEN];
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &data, id, MAX_DEVICE_ID_LEN, &required));
    EXPECT_EQ(std::u16string(id).rfind(u"PCI\\", 0), 0u);
    // Here the required size is in characters with the NUL, not in bytes as for the properties.
    EXPECT_EQ(required, std::u16string(id).size() + 1);
    if (std::u16string(id).find(u"DEV_A182") == std::u16string::npos) continue;
    found_sata = true;
    DWORD type = 0, address = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(
        set, &data, SPDRP_ADDRESS, &type, reinterpret_cast<PBYTE>(&address), sizeof address, nullptr));
    EXPECT_EQ(type, REG_DWORD);
    // A PCI address holds the device number in the high word and the function in the low one:
    // device 23, function 0.
    EXPECT_EQ(address, 23u << 16);
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The text has 29 characters, so with the NUL the size is 30 x 2 = 60 bytes.
    EXPECT_EQ(required, (std::u16string(u"Standard SATA AHCI Controller").size() + 1) * 2);
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &required));
    // A size query for a missing property reports the absence, not a size.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &data, id, 4, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Guards against an empty pass: with no devices the checks in the loop would never run.
  EXPECT_GT(count, 10u);
  EXPECT_TRUE(found_sata);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

}  // namespace

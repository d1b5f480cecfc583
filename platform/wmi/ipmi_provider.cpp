/*
 * Turns a WMI method call into one control on the IPMI device and its answer back into output
 * properties. The instance list depends on the device endpoint being there, while the method opens
 * the device anew for each call and keeps no state between calls. Inputs are checked in full
 * before the device is opened, so a bad request never reaches it. The method table at the end ties
 * the parameter definitions to the function that reads and fills them by name.
 */
#include "platform/wmi/ipmi_provider.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devices/endpoints.h"
#include "platform/devio/devio.h"
#include "platform/wmi/methods.h"

namespace winhost::wmi {

// The one instance while the device is there.
std::vector<nlohmann::json> IpmiInstances() {
  if (!devices::FindEndpoint(kIpmiDeviceName)) return {};
  return {{{"InstanceName", "ROOT\\SYSTEM\\0001_0"}, {"Active", true}, {"BMCAddress", kIpmiBmcAddress}}};
}

namespace {

PropertySchema Property(const char16_t* name, CIMTYPE type) {
  PropertySchema schema;
  schema.name = name;
  schema.type = type;
  return schema;
}

// RequestResponse: the inputs go to the device as one control; the outputs are the completion code,
// the response with the completion code in front, and its size.
HRESULT RequestResponse(const Instance* target, const Instance* in, Instance& out) {
  if (target == nullptr || in == nullptr) return WBEM_E_INVALID_PARAMETER;
  std::uint64_t netfn = 0;
  std::uint64_t lun = 0;
  std::uint64_t address = 0;
  std::uint64_t command = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> data;
  // These three inputs are required. A negative number arrives as a huge unsigned one, so the
  // range check below refuses it.
  if (!UnsignedOf(*in, u"NetworkFunction", &netfn) || !UnsignedOf(*in, u"Command", &command) ||
      !UnsignedOf(*in, u"RequestDataSize", &size)) {
    return WBEM_E_INVALID_PARAMETER;
  }
  // Lun is optional: UnsignedOf leaves its target alone when it fails, so the 0 set above stays.
  UnsignedOf(*in, u"Lun", &lun);
  if (!UnsignedOf(*in, u"ResponderAddress", &address)) address = kIpmiBmcAddress;
  // With a size of 0 the data is not looked at and may be null.
  if (size > 0 && !BytesOf(*in, u"RequestData", &data)) return WBEM_E_INVALID_PARAMETER;
  // This has to come before the request is built: it keeps the narrowing casts lossless and the
  // copied range inside `data`. Data longer than the size is accepted, and only the first `size`
  // bytes are sent.
  if (size > data.size() || size > kIpmiMaxRequestData || netfn > 0x3F || lun > 3 || address > 0xFF ||
      command > 0xFF) {
    return WBEM_E_INVALID_PARAMETER;
  }
  std::vector<std::uint8_t> request = {static_cast<std::uint8_t>(netfn), static_cast<std::uint8_t>(lun),
                                       static_cast<std::uint8_t>(address),
                                       static_cast<std::uint8_t>(command)};
  request.insert(request.end(), data.begin(), data.begin() + static_cast<long>(size));
  HANDLE device =
      CreateFileW(u"\\\\.\\IPMI", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return WBEM_E_NOT_FOUND;  // the driver's device went away
  std::vector<std::uint8_t> response(kIpmiMaxResponse);
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(device, kIpmiRequestResponseControl, request.data(), static_cast<DWORD>(request.size()),
                      response.data(), static_cast<DWORD>(response.size()), &returned, nullptr);
  CloseHandle(device);
  // At least the completion code must have come back, since response[0] is read below.
  if (!ok || returned < 1 || returned > response.size()) return WBEM_E_FAILED;
  response.resize(returned);
  SetUnsigned(out, u"CompletionCode", response[0]);
  // The size counts the completion code too: a reply of 0x00 0x51 0x01 gives CompletionCode 0,
  // ResponseDataSize 3 and all three bytes in ResponseData.
  SetUnsigned(out, u"ResponseDataSize", returned);
  SetBytes(out, u"ResponseData", response);
  return WBEM_S_NO_ERROR;
}

}  // namespace

std::vector<Method> IpmiMethods() {
  Method method;
  method.name = u"RequestResponse";
  // The names must match those RequestResponse uses, because SetUnsigned and SetBytes silently
  // skip a property that the output definition lacks.
  method.in = {
      Property(u"NetworkFunction", CIM_UINT8),  Property(u"Lun", CIM_UINT8),
      Property(u"ResponderAddress", CIM_UINT8), Property(u"Command", CIM_UINT8),
      Property(u"RequestDataSize", CIM_UINT32), Property(u"RequestData", CIM_UINT8 | CIM_FLAG_ARRAY)};
  method.out = {Property(u"CompletionCode", CIM_UINT8), Property(u"ResponseDataSize", CIM_UINT32),
                Property(u"ResponseData", CIM_UINT8 | CIM_FLAG_ARRAY)};
  method.run = RequestResponse;
  return {std::move(method)};
}

}  // namespace winhost::wmi

// "ngBmapi.dll": the NIC chip vendor's adapter management library stand-in.
#include "outside/nicvendor/library_common.h"

using namespace nicvendor;
using nic_vendor::NgPhyNic;

namespace {
constexpr char kLibrary[] = "ngbmapi";
constexpr std::uint32_t kNoAdapter = 21;
bool g_ready = false;
}  // namespace

// The three version numbers are accepted without being compared to anything. The result comes from
// the adapter list first and then from InitializeAnswer, and only a 0 from the latter makes the
// library ready.
NICVENDOR_EXPORT std::uint32_t ngBmapiInitialize(std::uint32_t major, std::uint32_t minor,
                                                 std::uint32_t build) {
  if (Adapters(kLibrary).empty()) return kNoAdapter;
  const std::uint32_t answer = InitializeAnswer(kLibrary, kNoAdapter);
  g_ready = answer == 0;
  return answer;
}

NICVENDOR_EXPORT std::uint32_t ngBmapiIsInitialized() {
  return g_ready ? 1 : 0;
}

NICVENDOR_EXPORT std::uint32_t ngBmapiUninitialize() {
  g_ready = false;
  return kOk;
}

// Counts adapters alone, where the shared NumPhyNic also counts virtual bus devices: two adapters
// with one device each give 2 here and 4 there.
NICVENDOR_EXPORT std::uint32_t ngBmapiGetNumPhyNic(std::uint32_t* count) {
  if (!g_ready) return kNotReady;
  if (count == nullptr) return kBadParameter;
  *count = static_cast<std::uint32_t>(Adapters(kLibrary).size());
  return kOk;
}

NICVENDOR_EXPORT std::uint32_t ngBmapiGetAllPhyNicHandles(std::uint32_t* handles, std::uint32_t count) {
  if (!g_ready) return kNotReady;
  if (handles == nullptr) return kBadParameter;
  const auto adapters = Adapters(kLibrary);
  // Stops at the shorter of the caller's array and the list. With room for 4 and 2 adapters, the
  // last two elements stay untouched and the answer is still kOk, so the number filled has to come
  // from ngBmapiGetNumPhyNic.
  for (std::uint32_t i = 0; i < count && i < adapters.size(); ++i)
    handles[i] = adapters[i].handle;
  return kOk;
}

// Answers the same before and after initialization and leaves the records untouched.
NICVENDOR_EXPORT std::uint32_t ngBmapiGetAllPhyNic(std::uint8_t* records_out, std::uint32_t count) {
  return kNotFound;
}

NICVENDOR_EXPORT std::uint32_t ngBmapiGetPhyNic(std::uint32_t handle, std::uint8_t* record) {
  if (!g_ready) return kNotReady;
  if (record == nullptr) return kBadParameter;
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByHandle(adapters, handle);
  if (a == nullptr) return kNotFound;
  // Three fields are written and the others keep the caller's bytes. The record carries no version
  // check, so the caller must pass one large enough for these offsets.
  PutText(record + NgPhyNic::kServiceName, NgPhyNic::kServiceNameWidth, a->service_name);
  records::PutU32(record + NgPhyNic::kDeviceFamily, a->device_family);
  records::PutU32(record + NgPhyNic::kDuplex, a->duplex);
  return kOk;
}

NICVENDOR_EXPORT std::uint32_t ngBmapiGetServiceName(std::uint32_t handle, char* name, std::uint32_t size) {
  return kNotFound;
}

// A null handle pointer gives kBadParameter, while a null name simply matches no adapter and gives
// kNotFound.
NICVENDOR_EXPORT std::uint32_t ngBmapiGetHandleByServiceName(const char* name, std::uint32_t* handle) {
  if (!g_ready) return kNotReady;
  return HandleByServiceName(kLibrary, name, handle);
}

NICVENDOR_EXPORT std::uint32_t ngBmapiGetFirmwareInfo(std::uint32_t handle, char* texts) {
  if (!g_ready) return kNotReady;
  if (texts == nullptr) return kBadParameter;
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByHandle(adapters, handle);
  if (a == nullptr) return kNotFound;
  // The caller's buffer must hold kNgFirmwareTextBytes. An adapter without firmware text has an
  // empty string here, so it answers kOk and not kNotFound.
  PutText(reinterpret_cast<std::uint8_t*>(texts), nic_vendor::kNgFirmwareTextBytes, a->firmware);
  return kOk;
}

// "bmapia.dll": a NIC vendor's adapter management library stand-in.
#include "outside/nicvendor/library_common.h"

using namespace nicvendor;

namespace {
constexpr char kLibrary[] = "bmapia";
constexpr std::uint32_t kUnusable = 51;
// Set only when an initialize call answers 0 and cleared by BmapiUninitialize. The queries that
// look up data answer kNotReady while it is false, but the ones that answer a fixed kNotFound do
// not consult it.
bool g_ready = false;
}  // namespace

// The flags are ignored. An empty adapter list answers kUnusable before InitializeAnswer is asked,
// so that call uses up none of the counted not-ready answers and leaves g_ready as it was. Any
// other failed answer clears g_ready, even after an earlier success.
NICVENDOR_EXPORT std::uint32_t BmapiInitializeEx(std::uint32_t flags) {
  if (Adapters(kLibrary).empty()) return kUnusable;
  const std::uint32_t answer = InitializeAnswer(kLibrary, kUnusable);
  g_ready = answer == 0;
  return answer;
}
NICVENDOR_EXPORT std::uint32_t BmapiUninitialize() {
  g_ready = false;
  return kOk;
}
NICVENDOR_EXPORT std::uint32_t BmapiIsInitialized() {
  return g_ready ? 1 : 0;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetHandleByServiceName(const char* name, std::uint32_t* handle) {
  return g_ready ? HandleByServiceName(kLibrary, name, handle) : kNotReady;
}
// Fills in just the duplex word; the rest of the record stays as the caller left it, and no
// version word is checked.
NICVENDOR_EXPORT std::uint32_t BmapiGetBRCMNicInfo(std::uint32_t handle, std::uint8_t* record) {
  if (!g_ready) return kNotReady;
  // The list is a local copy that the found pointer points into, so it has to stay alive until the
  // last use of that pointer.
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByHandle(adapters, handle);
  if (a == nullptr || record == nullptr) return kNotFound;
  records::PutU32(record + nic_vendor::BrcmNicInfo::kDuplex, a->duplex);
  return kOk;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetNumPhyNic(std::uint32_t* count) {
  return g_ready ? NumPhyNic(kLibrary, count) : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetAllPhyNic(std::uint8_t* records_out, std::uint32_t count) {
  return g_ready ? AllPhyNic(kLibrary, records_out, count) : kNotReady;
}
// The record is input as well: its first word must already hold the expected version, or the
// answer is kBadParameter.
NICVENDOR_EXPORT std::uint32_t BmapiGetVbdEnumInfo(std::uint32_t handle, std::uint8_t* record) {
  return g_ready ? VbdEnumInfo(kLibrary, handle, record) : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetFirmwareInfo(std::uint32_t handle, std::uint8_t* record) {
  return kNotFound;
}
// The handle here is a virtual bus device's, as handed out in the type 6 records of
// BmapiGetAllPhyNic; an adapter's own handle is not what the lookup compares.
NICVENDOR_EXPORT std::uint32_t BmapiGet5706FwInfo(std::uint32_t handle, std::uint8_t* record) {
  using R = nic_vendor::Fw5706;
  return g_ready
             ? FirmwareRecord(kLibrary, handle, record, R::kVersion, R::kSize, R::kText, &Adapter::fw_5706)
             : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t BmapiGet57710FwInfo(std::uint32_t handle, std::uint8_t* record) {
  using R = nic_vendor::Fw57710;
  return g_ready
             ? FirmwareRecord(kLibrary, handle, record, R::kVersion, R::kSize, R::kText, &Adapter::fw_57710)
             : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t BmapiReadVPDVal(std::uint32_t handle, const char* keyword,
                                               std::uint8_t* buffer, std::uint32_t* length) {
  if (!g_ready) return kNotReady;
  // The one keyword answered is "VA", matched by exact case; any other is a bad parameter, not a
  // missing value.
  if (keyword == nullptr || buffer == nullptr || length == nullptr || std::strcmp(keyword, "VA") != 0)
    return kBadParameter;
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByHandle(adapters, handle);
  if (a == nullptr || !a->vpd) return kNotFound;
  // The VPD field is not terminated when it fills the buffer.
  const std::uint32_t n = std::min<std::uint32_t>(*length, static_cast<std::uint32_t>(a->vpd->size()));
  // On entry the length is the buffer's capacity, so the clearing must come before it is
  // overwritten with the copied count. A 10-byte value in a 64-byte buffer leaves 54 zero bytes
  // and length 10; in an 8-byte buffer it is cut to 8 bytes and still answers kOk.
  std::memset(buffer, 0, *length);
  std::memcpy(buffer, a->vpd->data(), n);
  *length = n;
  return kOk;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetAllPhyNicHandles(std::uint32_t* handles, std::uint32_t count) {
  return kNotFound;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetPhyNic(std::uint32_t handle, std::uint8_t* record) {
  return kNotFound;
}
NICVENDOR_EXPORT std::uint32_t BmapiGetServiceName(std::uint32_t handle, char* name, std::uint32_t size) {
  return kNotFound;
}

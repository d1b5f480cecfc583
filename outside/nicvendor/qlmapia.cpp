// "qlmapia.dll": a NIC vendor's adapter management library stand-in.
#include "outside/nicvendor/library_common.h"

using namespace nicvendor;

namespace {
constexpr char kLibrary[] = "qlmapia";
constexpr std::uint32_t kUnusable = 51;
// Gates the queries that read adapter data; only an initialize answer of 0 sets it.
bool g_ready = false;
}  // namespace

// The flags have no effect. With no adapter listed for this library the call ends early with
// kUnusable and g_ready keeps its value; otherwise g_ready follows the answer, so a failed repeat
// call makes the library not ready again.
NICVENDOR_EXPORT std::uint32_t QLmapiInitializeEx(std::uint32_t flags) {
  if (Adapters(kLibrary).empty()) return kUnusable;
  const std::uint32_t answer = InitializeAnswer(kLibrary, kUnusable);
  g_ready = answer == 0;
  return answer;
}
NICVENDOR_EXPORT std::uint32_t QLmapiUninitialize() {
  g_ready = false;
  return kOk;
}
NICVENDOR_EXPORT std::uint32_t QLmapiGetHandleByServiceName(const char* name, std::uint32_t* handle) {
  return g_ready ? HandleByServiceName(kLibrary, name, handle) : kNotReady;
}
// Answers kNotFound whatever the handle or ready state; the duplex value is served by
// QLmapiRetrieveLinkStatus.
NICVENDOR_EXPORT std::uint32_t QLmapiGetBRCMNicInfo(std::uint32_t handle, std::uint8_t* record) {
  return kNotFound;
}
NICVENDOR_EXPORT std::uint32_t QLmapiRetrieveLinkStatus(std::uint32_t handle, std::uint8_t* record) {
  if (!g_ready) return kNotReady;
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByHandle(adapters, handle);
  // A null record is reported as kNotFound, the same as an unknown handle.
  if (a == nullptr || record == nullptr) return kNotFound;
  records::PutU32(record + nic_vendor::QlLinkStatus::kDuplex, a->duplex);
  return kOk;
}
NICVENDOR_EXPORT std::uint32_t QLmapiGetPhyNic(std::uint32_t handle, std::uint8_t* record) {
  return kNotFound;
}
// An adapter with a virtual bus device counts as 2, which matches the number of records
// QLmapiGetAllPhyNic can fill, so this count sizes that array.
NICVENDOR_EXPORT std::uint32_t QLmapiGetNumPhyNic(std::uint32_t* count) {
  return g_ready ? NumPhyNic(kLibrary, count) : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t QLmapiGetAllPhyNic(std::uint8_t* records_out, std::uint32_t count) {
  return g_ready ? AllPhyNic(kLibrary, records_out, count) : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t QLmapiGetVbdEnumInfo(std::uint32_t handle, std::uint8_t* record) {
  return g_ready ? VbdEnumInfo(kLibrary, handle, record) : kNotReady;
}
NICVENDOR_EXPORT std::uint32_t QLmapiGet5706FwInfo(std::uint32_t handle, std::uint8_t* record) {
  using R = nic_vendor::Fw5706;
  return g_ready
             ? FirmwareRecord(kLibrary, handle, record, R::kVersion, R::kSize, R::kText, &Adapter::fw_5706)
             : kNotReady;
}
// Does not go through FirmwareRecord because this record holds more than one text: a packed
// number, a version text, and a flagged firmware text. The handle is a virtual bus device's, and
// the version word must be set by the caller.
NICVENDOR_EXPORT std::uint32_t QLmapiGet57710FwInfo(std::uint32_t handle, std::uint8_t* record) {
  using R = nic_vendor::QlFw57710;
  if (!g_ready) return kNotReady;
  if (record == nullptr || records::GetU32(record) != R::kVersion) return kBadParameter;
  const auto adapters = Adapters(kLibrary);
  const Adapter* a = ByVbdHandle(adapters, handle);
  // Any one of the three values is enough. With only packed_57710 set to 7, the call answers kOk
  // with 7 and an empty version text.
  if (a == nullptr || (!a->fw_57710 && a->packed_57710 == 0 && a->text_57710.empty())) return kNotFound;
  records::PutU32(record + R::kPacked, a->packed_57710);
  PutText(record + R::kVersionText, 128, a->text_57710);
  // The flag and its text are written only when the firmware text exists; otherwise both keep what
  // the caller put there.
  if (a->fw_57710) {
    record[R::kFlag] = 1;
    PutText(record + R::kText, 128, *a->fw_57710);
  }
  return kOk;
}
// The text width is the smaller of 128 and the space left after its offset, so it stays within the
// record size.
NICVENDOR_EXPORT std::uint32_t QLmapiGet579XXFwInfo(std::uint32_t handle, std::uint8_t* record) {
  using R = nic_vendor::QlFw579XX;
  return g_ready
             ? FirmwareRecord(kLibrary, handle, record, R::kVersion, R::kSize, R::kText, &Adapter::fw_579xx)
             : kNotReady;
}

// What the three library stand-ins share: the record writers and the adapter walks that the Bmapi
// and QLmapi families answer alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/records/nic_vendor_records.h"
#include "common/records/record_bytes.h"
#include "outside/nicvendor/vendor_data.h"

#define NICVENDOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace nicvendor {

inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBadParameter = 2;
inline constexpr std::uint32_t kNotFound = 3;
inline constexpr std::uint32_t kNotReady = 5;

inline void PutText(std::uint8_t* at, std::size_t width, const std::string& text) {
  records::PutText(at, width, text);
}

inline std::uint32_t HandleByServiceName(const char* library, const char* name, std::uint32_t* handle) {
  if (handle == nullptr) return kBadParameter;
  const auto adapters = Adapters(library);
  const Adapter* a = ByServiceName(adapters, name);
  if (a == nullptr) return kNotFound;
  *handle = a->handle;
  return kOk;
}

inline std::uint32_t NumPhyNic(const char* library, std::uint32_t* count) {
  if (count == nullptr) return kBadParameter;
  const auto adapters = Adapters(library);
  // Each adapter and its virtual bus device.
  std::uint32_t n = 0;
  for (const Adapter& a : adapters)
    n += a.vbd_handle != 0 ? 2 : 1;
  *count = n;
  return kOk;
}

// The 420-byte records: an adapter (type 0) and its virtual bus device (type 6) after it.
inline std::uint32_t AllPhyNic(const char* library, std::uint8_t* records_out, std::uint32_t count) {
  if (records_out == nullptr) return kBadParameter;
  const auto adapters = Adapters(library);
  std::uint32_t i = 0;
  for (const Adapter& a : adapters) {
    for (int vbd = 0; vbd < (a.vbd_handle != 0 ? 2 : 1) && i < count; ++vbd, ++i) {
      std::uint8_t* record = records_out + static_cast<std::size_t>(i) * nic_vendor::PhyNic::kSize;
      std::memset(record, 0, nic_vendor::PhyNic::kSize);
      records::PutU32(record + nic_vendor::PhyNic::kType, vbd == 0 ? 0 : 6);
      records::PutU32(record + nic_vendor::PhyNic::kHandle, vbd == 0 ? a.handle : a.vbd_handle);
    }
  }
  return kOk;
}

// A virtual bus device answers with its adapter's handle; an adapter itself has no enumeration info.
inline std::uint32_t VbdEnumInfo(const char* library, std::uint32_t handle, std::uint8_t* record) {
  if (record == nullptr || records::GetU32(record) != nic_vendor::VbdEnumInfo::kVersionValue)
    return kBadParameter;
  const auto adapters = Adapters(library);
  const Adapter* a = ByVbdHandle(adapters, handle);
  if (a == nullptr) return kNotFound;
  records::PutU32(record + nic_vendor::VbdEnumInfo::kAdapterHandle, a->handle);
  return kOk;
}

// A firmware record of `size` bytes whose version word must be `version`: the text at `offset`.
inline std::uint32_t FirmwareRecord(const char* library, std::uint32_t vbd_handle, std::uint8_t* record,
                                    std::uint32_t version, std::size_t size, std::size_t offset,
                                    const std::optional<std::string> Adapter::*field) {
  if (record == nullptr || records::GetU32(record) != version) return kBadParameter;
  const auto adapters = Adapters(library);
  const Adapter* a = ByVbdHandle(adapters, vbd_handle);
  if (a == nullptr || !(a->*field)) return kNotFound;
  PutText(record + offset, std::min<std::size_t>(size - offset, 128), *(a->*field));
  return kOk;
}

}  // namespace nicvendor

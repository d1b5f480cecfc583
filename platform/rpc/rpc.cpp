/*
 * Builds version-4 UUIDs from 16 bytes of getrandom output. UuidCreate first consults one
 * process-wide status that SetUuidCreateStatusForTesting stores: a failure status ends the call
 * before `uuid` is touched, while RPC_S_UUID_LOCAL_ONLY lets generation run and is then returned
 * in place of RPC_S_OK.
 */
#include "platform/rpc/rpc.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<RPC_STATUS> g_status{RPC_S_OK};

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop advances
// `out` until `size` reaches zero.
bool RandomBytes(BYTE* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_OUT_OF_MEMORY;
  const RPC_STATUS status = g_status.load();
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return status;
  BYTE bytes[16];
  if (!RandomBytes(bytes, sizeof bytes)) return RPC_S_UUID_NO_ADDRESS;
  uuid->Data1 = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  uuid->Data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  // Version 4 in the high nibble of the third field, variant 10 in the top bits of the fourth.
  uuid->Data3 = static_cast<std::uint16_t>(((bytes[6] | (bytes[7] << 8)) & 0x0FFF) | 0x4000);
  std::memcpy(uuid->Data4, bytes + 8, 8);
  // Keeps six random bits and forces the top two to 10: 0xFF becomes 0xBF.
  uuid->Data4[0] = static_cast<BYTE>((uuid->Data4[0] & 0x3F) | 0x80);
  return status;
}

namespace winhost::rpc {

void SetUuidCreateStatusForTesting(RPC_STATUS status) {
  g_status.store(status);
}

}  // namespace winhost::rpc

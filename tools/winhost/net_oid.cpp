// winhost net oid: what an adapter's NDIS miniport answers, and failures on command.
//   winhost net oid IFINDEX OID              the answer (bytes in hexadecimal) or the error
//   winhost net oid IFINDEX OID fail CODE    the OID fails with CODE for every process of the host
//   winhost net oid IFINDEX OID heal         it answers again
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/devio/devio.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ntddndis.h"
#include "tools/winhost/command.h"
#include "tools/winhost/net_commands.h"

namespace winhost::tool {
namespace {

// The whole text must be one number of at most 32 bits, and `*value` is written only then. A
// leading minus is refused because strtoul would accept it and wrap the number round. Base 0 lets
// the prefix decide: 0x1F and 31 give the same value, and 010 gives 8.
bool ParseNumber(const char* text, int base, DWORD* value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, base);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<DWORD>(parsed);
  return true;
}

int Show(DWORD index, DWORD oid) {
  const std::u16string device_name = ndis::MiniportDeviceName(index);
  if (device_name.empty()) {
    std::fprintf(stderr, "winhost net oid: interface %u has no miniport\n", index);
    return 1;
  }
  // No access rights are asked for, since the handle serves only to send the query; sharing reads
  // and writes keeps it from shutting out other openers.
  HANDLE device = CreateFileW(device_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::printf("interface %u OID 0x%08X: the device does not open (error %u)\n", index, oid, GetLastError());
    return 1;
  }
  std::vector<BYTE> answer(4096, 0);
  DWORD returned = 0;
  DWORD input = oid;
  // The OID itself is the 4-byte input. The answer comes back raw in the buffer with its length in
  // `returned`, and only that many of the 4096 bytes are printed.
  const BOOL ok = DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &input, 4, answer.data(),
                                  static_cast<DWORD>(answer.size()), &returned, nullptr);
  // Read before CloseHandle, which may overwrite the thread's last error.
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(device);
  if (!ok) {
    std::printf("interface %u OID 0x%08X: error %u\n", index, oid, error);
    return 1;
  }
  std::printf("interface %u OID 0x%08X: %u bytes ", index, oid, returned);
  for (DWORD n = 0; n < returned; ++n)
    std::printf("%02X", answer[n]);
  std::printf("\n");
  return 0;
}

}  // namespace

int RunNetOid(int argc, char** argv) {
  DWORD index = 0, oid = 0, code = 0;
  const bool arguments =
      argc >= 3 && ParseNumber(argv[1], 10, &index) && index != 0 && ParseNumber(argv[2], 0, &oid);
  if (arguments && argc == 3) return Show(index, oid);
  // CODE 0 is refused because SetOidFailure takes 0 to mean that the OID answers again, which is
  // what heal passes below.
  const bool fail = arguments && argc == 5 && std::strcmp(argv[3], "fail") == 0 &&
                    ParseNumber(argv[4], 0, &code) && code != 0;
  const bool heal = arguments && argc == 4 && std::strcmp(argv[3], "heal") == 0;
  if (!fail && !heal) {
    std::fprintf(stderr, "winhost net oid: usage: net oid IFINDEX OID [fail CODE | heal]\n");
    return kUsageError;
  }
  const DWORD status = ndis::SetOidFailure(index, oid, fail ? code : 0);
  if (status == ERROR_NOT_FOUND) {
    std::fprintf(stderr, "winhost net oid: interface %u has no miniport\n", index);
    return 1;
  }
  if (status != NO_ERROR) {
    std::fprintf(stderr, "winhost net oid: could not change the host's state (error %u)\n", status);
    return 1;
  }
  return 0;
}

}  // namespace winhost::tool

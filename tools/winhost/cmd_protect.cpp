// winhost protect: prints TEXT protected under the machine's key as hex, for a REG_BINARY value
// (`winhost reg add KEY /v NAME /t REG_BINARY /d HEX`).
//   winhost protect TEXT
#include <cstdio>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/crypt/crypt.h"
#include "platform/security/security.h"
#include "tools/winhost/command.h"

namespace {

constexpr char kUsage[] = "usage: winhost protect TEXT\n";

int RunProtect(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  DATA_BLOB in{static_cast<DWORD>(std::strlen(argv[1])), reinterpret_cast<BYTE*>(argv[1])};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    std::fprintf(stderr, "winhost protect: cannot protect the text (error %u)\n", GetLastError());
    return 1;
  }
  for (DWORD i = 0; i < out.cbData; ++i)
    std::printf("%02X", out.pbData[i]);
  std::printf("\n");
  LocalFree(out.pbData);
  return 0;
}

}  // namespace

WINHOST_COMMAND(protect, "Prints a text protected under the machine's key, as hex", RunProtect);

// libqvsrv's credentials on any bytes: the bytes as a credentials file loaded from the host's drive C:
// (every rule of its lines), and as a scrambled text given to DecodeCredentialData. A loaded text that
// is "encoded" decodes or is refused, never read past; what decodes is a NUL-terminated text that
// scrambles and decodes back to itself.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "libqvsrv/mpc/credentials.h"

namespace {

// One host root for the whole run, with the file the inputs go to.
std::string FilePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/qvsrv-credentials-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    ::setenv("WINHOST_ROOT", folder, 1);
    std::filesystem::create_directories(std::string(folder) + "/drives/c");
    return std::string(folder) + "/drives/c/fuzz.cred";
  }();
  return path;
}

// Decodes a scrambled text; a text that decodes scrambles again and comes back.
void CheckDecode(const char* scrambled) {
  char* text = DecodeCredentialData(scrambled);
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  if (length > 0) {
    char* again = EncodeCredentialData(text);
    char* back = DecodeCredentialData(again);
    if (back == nullptr || std::strcmp(back, text) != 0) std::abort();
    FreeCredentialDataBuffer(back);
    FreeCredentialDataBuffer(again);
  }
  FreeCredentialDataBuffer(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes;

  MPC_CREDENTIALS credentials{};
  const DWORD result = MpcLoadCredentialsFromFile(&credentials, u"C:\\fuzz.cred");
  if (result == 0) {
    if (credentials.UserName == nullptr || credentials.Password == nullptr) std::abort();
    if (credentials.CredentialType != MPC_CREDENTIALS_PLAIN &&
        credentials.CredentialType != MPC_CREDENTIALS_ENCODED)
      std::abort();
    if (std::strlen(credentials.UserName) > size || std::strlen(credentials.Password) > size) std::abort();
    if (credentials.CredentialType == MPC_CREDENTIALS_ENCODED) {
      CheckDecode(credentials.UserName);
      CheckDecode(credentials.Password);
    }
  } else if (result != ERROR_INVALID_DATA || credentials.UserName != nullptr ||
             credentials.Password != nullptr) {
    std::abort();
  }
  MpcFreeLoadedCredentials(&credentials);

  // The bytes as a scrambled text of their own.
  CheckDecode(bytes.c_str());
  return 0;
}

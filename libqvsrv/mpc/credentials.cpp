/*
 * Scrambles credentials into printable text and back, and moves them between a memory record and a
 * key=value file. A save encodes clear values, passes encoded ones through and replaces the file
 * in one move; a load copies the values as found, so its caller decodes encoded ones. Encoding and
 * decoding share the checksum, the mask step and the Base64 functions, and must run under the same
 * seed and factor settings.
 */
#include "libqvsrv/mpc/credentials.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/file_data.h"
#include "libqvsrv/util/heap.h"
#include "libqvsrv/winapi/library_settings.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"
#include "tornel_config.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogWarning;

constexpr std::size_t kTrailer = 8;  // checksum and mask bytes
constexpr char kFileComment[] = "# Management processor credentials";

// The settings are read on each call, so a text encoded under one seed and factor is refused once
// either changes. With seed S and factor F, "ab" gives (S*F + 97)*F + 98; no bytes give the seed
// itself.
DWORD Checksum(const unsigned char* text, std::size_t length) {
  DWORD sum = qvsrv::LibrarySettingDword(u"CredentialSeed").value_or(TORNEL_CREDENTIAL_SEED);
  const DWORD factor = qvsrv::LibrarySettingDword(u"CredentialFactor").value_or(TORNEL_CREDENTIAL_FACTOR);
  for (std::size_t i = 0; i < length; ++i)
    sum = sum * factor + text[i];
  return sum;
}

// XORs bytes 0 to n+3 with the mask bytes at n+4..n+7, going backwards from n+3 (its own inverse).
void Mask(unsigned char* block, std::size_t n) {
  // For n = 5 the masks sit at 9 to 12: byte 8 takes the first, byte 7 the second, and byte 0, the
  // ninth in turn, the first again. The masks stay readable, which lets a decoder undo the step.
  const unsigned char* masks = block + n + 4;
  for (std::size_t k = 0; k < n + 4; ++k)
    block[n + 3 - k] ^= masks[k % 4];
}

// umalloc'd bytes that are overwritten before they are freed.
struct WipedBlock {
  explicit WipedBlock(std::size_t bytes) : size(bytes), data(static_cast<unsigned char*>(umalloc(bytes))) {}
  ~WipedBlock() {
    if (data != nullptr) {
      mbedtls_platform_zeroize(data, size);
      ufree(data);
    }
  }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  std::size_t size;
  unsigned char* data;
};

char* CopyText(const char* text) {
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(umalloc(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Folds ASCII letters alone, whatever the locale. The loop stops where the shorter text ends, so
// "user" against "users" finally compares NUL with 's' and fails.
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return *a == *b;
}

// Zero-filling after the frees leaves no dangling pointers, so clearing twice is harmless.
void ClearRecord(MPC_CREDENTIALS* credentials) {
  FreeCredentialDataBuffer(credentials->UserName);
  FreeCredentialDataBuffer(credentials->Password);
  *credentials = MPC_CREDENTIALS{};
}

// Writes `text` (LF line ends, turned into CR LF by text mode) to a new owner-only file beside
// `file_name`, then puts it in place: a reader never finds half a file, and the old one stays when
// writing fails.
DWORD WriteOwnerOnly(const WCHAR* file_name, const std::string& text) {
  const std::u16string temporary = std::u16string(file_name) + u".new";
  // CREATE_NEW fails on an existing file, so a leftover from an interrupted save has to go first.
  DeleteFileW(temporary.c_str());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OWNER_ONLY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DebugLine(kLogFailure, u"MpcSaveCredentialsToFile: Can't create %s\n", file_name);
    return ERROR_GEN_FAILURE;
  }
  // Ownership moves along here: the descriptor takes over the handle and the stream the
  // descriptor, so closing the stream closes the file.
  const int fd = crt::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), crt::_O_WRONLY | crt::_O_TEXT);
  std::FILE* stream = fd >= 0 ? crt::_wfdopen(fd, u"wt") : nullptr;
  bool written = stream != nullptr && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (stream != nullptr) {
    // fclose stands first in the condition so that it runs even after a short write. It flushes
    // the buffer, so an error there counts as a failed write too.
    written = std::fclose(stream) == 0 && written;
  } else if (fd < 0) {
    CloseHandle(file);
  }
  // The move waits until the stream is closed, because the file was opened without sharing. A
  // failed write skips the move.
  if (!written || !MoveFileExW(temporary.c_str(), file_name, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    DebugLine(kLogFailure, u"MpcSaveCredentialsToFile: Can't write %s\n", file_name);
    return ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

// Fits the caller's function, which travels as the parameter, to the system's callback shape. TRUE
// marks the record as done; FALSE would let a later call run the function again.
BOOL CALLBACK RunOnce(PINIT_ONCE init_once, PVOID parameter, PVOID*) {
  reinterpret_cast<ONE_TIME_INIT_FUNCTION>(parameter)(init_once);
  return TRUE;
}

}  // namespace

extern "C" {

char* EncodeCredentialData(const char* text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  const std::size_t n = std::strlen(text);
  WipedBlock block(n + kTrailer);
  std::memcpy(block.data, text, n);
  // The sum covers the clear text, so it is taken before masking.
  const DWORD sum = Checksum(block.data, n);
  for (int i = 0; i < 4; ++i)
    block.data[n + i] = static_cast<unsigned char>(sum >> (8 * i));
  // A zero mask would leave the bytes it covers, one in four, unchanged, so zeros are drawn again.
  for (int i = 0; i < 4; ++i) {
    unsigned char mask = 0;
    while (mask == 0)
      mask = static_cast<unsigned char>(std::rand());
    block.data[n + 4 + i] = mask;
  }
  Mask(block.data, n);
  return Base64Encode(block.data, block.size, nullptr);
}

char* DecodeCredentialData(const char* scrambled) {
  if (scrambled == nullptr) return nullptr;
  std::size_t length = 0;
  auto* block = static_cast<unsigned char*>(Base64Decode(scrambled, std::strlen(scrambled), &length));
  if (block == nullptr) return nullptr;
  // Without this check the subtraction below would wrap to a huge length. Exactly eight bytes pass
  // and stand for the empty text, which EncodeCredentialData does not produce.
  if (length < kTrailer) {
    mbedtls_platform_zeroize(block, length);
    ufree(block);
    return nullptr;
  }
  const std::size_t n = length - kTrailer;
  Mask(block, n);
  // The sum has to be read before the next step clears it. The casts come first because a byte
  // promoted to int could overflow when shifted by 24.
  const DWORD stored = static_cast<DWORD>(block[n]) | static_cast<DWORD>(block[n + 1]) << 8 |
                       static_cast<DWORD>(block[n + 2]) << 16 | static_cast<DWORD>(block[n + 3]) << 24;
  std::memset(block + n, 0, kTrailer);  // terminates the text
  if (Checksum(block, n) != stored) {
    mbedtls_platform_zeroize(block, length);
    ufree(block);
    return nullptr;
  }
  return reinterpret_cast<char*>(block);
}

void FreeCredentialDataBuffer(char* text) {
  if (text == nullptr) return;
  // The volatile access keeps the compiler from dropping writes to memory that is about to be
  // freed. The loop ends at the first NUL, so the text must be terminated.
  for (char* at = text; *at != 0; ++at)
    *reinterpret_cast<volatile char*>(at) = static_cast<char>(0xFF);
  ufree(text);
}

// A refused argument or an unreadable file leaves the record untouched. Otherwise it is reset
// without freeing, so a record that still holds texts must go through MpcFreeLoadedCredentials
// first.
DWORD MpcLoadCredentialsFromFile(MPC_CREDENTIALS* credentials, const WCHAR* file_name) {
  if (credentials == nullptr || file_name == nullptr || file_name[0] == 0) return ERROR_INVALID_PARAMETER;
  qvsrv::TextFileReader reader;
  if (!reader.Load(file_name)) {
    DebugLine(kLogFailure, u"MpcLoadCredentialsFromFile: Can't open %s\n", file_name);
    return ERROR_GEN_FAILURE;
  }
  *credentials = MPC_CREDENTIALS{};
  credentials->CredentialType = MPC_CREDENTIALS_PLAIN;
  for (char* line = reader.ReadLine(); line != nullptr; line = reader.ReadLine()) {
    while (*line == ' ' || *line == '\t')
      ++line;
    if (*line == 0 || *line == '#' || *line == ';') continue;
    char* key = nullptr;
    char* value = nullptr;
    if (!qvsrv::TextFileReader::Split(line, &key, &value, '=')) continue;
    if (EqualsNoCase(key, "credfmt")) {
      if (EqualsNoCase(value, "plain")) {
        credentials->CredentialType = MPC_CREDENTIALS_PLAIN;
      } else if (EqualsNoCase(value, "encoded")) {
        credentials->CredentialType = MPC_CREDENTIALS_ENCODED;
      } else {
        DebugLine(kLogWarning, u"MpcLoadCredentialsFromFile: Invalid credential format\n");
      }
    } else if (EqualsNoCase(key, "user")) {
      // Freeing the earlier copy lets a repeated key replace it without a leak.
      FreeCredentialDataBuffer(credentials->UserName);
      credentials->UserName = CopyText(value);
    } else if (EqualsNoCase(key, "password")) {
      FreeCredentialDataBuffer(credentials->Password);
      credentials->Password = CopyText(value);
    } else {
      DebugLine(kLogWarning, u"MpcLoadCredentialsFromFile: Invalid directive\n");
    }
  }
  // Tests for null, not for empty: "password=" stores an empty copy and is accepted, while a file
  // without that line fails.
  if (credentials->UserName == nullptr || credentials->Password == nullptr) {
    ClearRecord(credentials);
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

DWORD MpcSaveCredentialsToFile(const MPC_CREDENTIALS* credentials, const WCHAR* file_name) {
  if (credentials == nullptr || file_name == nullptr || file_name[0] == 0) return ERROR_INVALID_PARAMETER;
  const DWORD type = credentials->CredentialType;
  if (type != MPC_CREDENTIALS_PLAIN && type != MPC_CREDENTIALS_ENCODED) {
    DebugLine(kLogFailure, u"MpcSaveCredentialsToFile: Invalid credential type\n");
    return ERROR_INVALID_DATA;
  }
  // The file is marked encoded whichever type came in, so plain values are scrambled here, while
  // encoded ones pass unchanged or they would be scrambled twice. A null or empty text becomes an
  // empty value.
  auto value = [&](const char* text) -> std::string {
    if (text == nullptr) return {};
    if (type == MPC_CREDENTIALS_ENCODED) return text;
    char* scrambled = EncodeCredentialData(text);
    std::string copy = scrambled != nullptr ? scrambled : "";
    ufree(scrambled);
    return copy;
  };
  std::string text = std::string(kFileComment) +
                     "\r\ncredfmt=encoded\r\nuser=" + value(credentials->UserName) +
                     "\r\npassword=" + value(credentials->Password) + "\r\n";
  const DWORD result = WriteOwnerOnly(file_name, text);
  // The joined text can be unscrambled without a key, so it is wiped whether or not the write
  // succeeded.
  mbedtls_platform_zeroize(text.data(), text.size());
  if (result == ERROR_SUCCESS) DebugLine(kLogInfo, u"MpcSaveCredentialsToFile: Saved to %s\n", file_name);
  return result;
}

void MpcFreeLoadedCredentials(MPC_CREDENTIALS* credentials) {
  if (credentials == nullptr) {
    DebugLine(kLogWarning, u"MpcFreeLoadedCredentials: No credentials\n");
    return;
  }
  // Certificate and key are wiped by their sizes, since binary data may contain zero bytes that
  // would end a text wipe early.
  if (credentials->CredentialType == MPC_CREDENTIALS_CERTIFICATE) {
    if (credentials->Certificate != nullptr) {
      mbedtls_platform_zeroize(credentials->Certificate, credentials->CertificateSize);
      ufree(credentials->Certificate);
    }
    if (credentials->PrivateKey != nullptr) {
      mbedtls_platform_zeroize(credentials->PrivateKey, credentials->PrivateKeySize);
      ufree(credentials->PrivateKey);
    }
    *credentials = MPC_CREDENTIALS{};
    return;
  }
  if (credentials->CredentialType == MPC_CREDENTIALS_PLAIN ||
      credentials->CredentialType == MPC_CREDENTIALS_ENCODED) {
    ClearRecord(credentials);
    return;
  }
  *credentials = MPC_CREDENTIALS{};
}

char* Base64Encode(const void* data, std::size_t length, const char* prefix) {
  if (length == 0 || data == nullptr) return nullptr;
  const std::size_t prefix_length = prefix != nullptr ? std::strlen(prefix) : 0;
  std::size_t needed = 0;
  // Without a buffer the call just reports the size needed, final NUL included: 5 for three bytes.
  // The later call reports 4 written, so after the prefix "pre:" the NUL lands at index 8.
  mbedtls_base64_encode(nullptr, 0, &needed, static_cast<const unsigned char*>(data), length);
  auto* text = static_cast<char*>(umalloc(prefix_length + needed + 1));
  if (prefix_length > 0) std::memcpy(text, prefix, prefix_length);
  std::size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(text) + prefix_length, needed + 1, &written,
                            static_cast<const unsigned char*>(data), length) != 0) {
    ufree(text);
    return nullptr;
  }
  text[prefix_length + written] = 0;
  return text;
}

void* Base64Decode(const char* text, std::size_t length, std::size_t* decoded_length) {
  // Cleared up front so that each failure below reports a count of 0.
  if (decoded_length != nullptr) *decoded_length = 0;
  if (text == nullptr || length == 0) return nullptr;
  const auto* source = reinterpret_cast<const unsigned char*>(text);
  std::size_t needed = 0;
  // The probe has no room to write, so a too-small error is its normal result and still delivers
  // the size.
  const int probe = mbedtls_base64_decode(nullptr, 0, &needed, source, length);
  if (probe == MBEDTLS_ERR_BASE64_INVALID_CHARACTER || needed == 0) return nullptr;
  auto* bytes = static_cast<unsigned char*>(umalloc(needed));
  std::size_t written = 0;
  if (mbedtls_base64_decode(bytes, needed, &written, source, length) != 0 || written == 0) {
    mbedtls_platform_zeroize(bytes, needed);
    ufree(bytes);
    return nullptr;
  }
  if (decoded_length != nullptr) *decoded_length = written;
  return bytes;
}

BOOL OneTimeInit(INIT_ONCE* init_once, ONE_TIME_INIT_FUNCTION function) {
  if (init_once == nullptr || function == nullptr) return FALSE;
  return InitOnceExecuteOnce(init_once, &RunOnce, reinterpret_cast<PVOID>(function), nullptr);
}

}  // extern "C"

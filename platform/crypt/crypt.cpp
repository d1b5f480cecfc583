// A protected blob: "TPD1", the 12-byte nonce, the 16-byte tag, then the text encrypted with the
// machine's key; the magic is authenticated with the text.
#include "platform/crypt/crypt.h"

#include <fcntl.h>
#include <mbedtls/gcm.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/base/errors.h"
#include "platform/base/host.h"

namespace {

constexpr BYTE kMagic[4] = {'T', 'P', 'D', '1'};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 4 + 12 + 16 = 32: the nonce starts at byte 4, the tag at 16, the encrypted text at 32. GCM
// doesn't pad, so a 6-byte text makes a 38-byte blob.
constexpr std::size_t kHeadSize = sizeof(kMagic) + kNonceSize + kTagSize;
using Key = std::array<BYTE, 32>;

// getrandom may be interrupted or give fewer bytes than asked, so it is repeated until the buffer
// is full. On false the buffer may be partly filled and must not be used.
bool Random(BYTE* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

DWORD ErrorOf(int error) {
  return error == EACCES ? ERROR_ACCESS_DENIED : error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA;
}

// An end of file before `size` bytes counts as failure, so true means the buffer is full.
bool ReadAll(int fd, BYTE* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The machine's key, made at first use; the first of two racing makers wins, the other reads its key.
std::optional<Key> MachineKey(DWORD* error) {
  // Serialises the threads of this process; between processes, O_EXCL below decides.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string path = winhost::HostPath("crypt/machine.key");
  Key key{};
  // O_EXCL makes the test for the file and its creation one step, so a key that exists is never
  // overwritten. Replacing it would leave every earlier blob unreadable.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool ok = Random(key.data(), key.size());
    // The key is returned only after it was written in full and synced, because a blob made under
    // a key that was then lost could not be opened again.
    ok = ok && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    close(fd);
    if (ok) return key;
    // A partial file left behind would fail the size check below on every later call; without it,
    // the next call can make a new key.
    unlink(path.c_str());
    *error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  if (errno != EEXIST) {
    *error = ErrorOf(errno);
    return std::nullopt;
  }
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return std::nullopt;
  }
  struct stat info {};
  // The size must be exactly 32 bytes, so a truncated or extended file is refused instead of part
  // of it being used as a key.
  const bool ok = fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(key.size()) &&
                  ReadAll(fd, key.data(), key.size());
  close(fd);
  if (!ok) {
    *error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  return key;
}

// Ties the mbedtls context to a scope, so its key material is released on each return path.
// Copying is deleted because two copies would free the same context.
struct Gcm {
  mbedtls_gcm_context context;
  Gcm() { mbedtls_gcm_init(&context); }
  ~Gcm() { mbedtls_gcm_free(&context); }
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
};

// An empty input may have a null pointer; a nonempty one may not.
bool ArgumentsValid(const DATA_BLOB* in, const void* description, const DATA_BLOB* entropy, PVOID reserved,
                    PVOID prompt, DATA_BLOB* out) {
  return in != nullptr && out != nullptr && (in->cbData == 0 || in->pbData != nullptr) &&
         description == nullptr && entropy == nullptr && reserved == nullptr && prompt == nullptr;
}

}  // namespace

// `out` is written only on success, so after a failure there is nothing in it for the caller to
// free.
BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR description, const DATA_BLOB* entropy, PVOID reserved,
                      PVOID prompt, DWORD /*flags*/, DATA_BLOB* out) {
  if (!ArgumentsValid(in, description, entropy, reserved, prompt, out) ||
      in->cbData > 0x7FFFFFFFu - kHeadSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  std::optional<Key> key = MachineKey(&error);
  if (!key) {
    SetLastError(error);
    return FALSE;
  }
  const std::size_t size = kHeadSize + in->cbData;
  auto* blob = static_cast<BYTE*>(std::malloc(size));
  if (blob == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(blob, kMagic, sizeof(kMagic));
  BYTE* nonce = blob + sizeof(kMagic);
  BYTE* tag = nonce + kNonceSize;
  Gcm gcm;
  const bool ok =
      Random(nonce, kNonceSize) &&
      mbedtls_gcm_setkey(&gcm.context, MBEDTLS_CIPHER_ID_AES, key->data(), 256) == 0 &&
      mbedtls_gcm_crypt_and_tag(&gcm.context, MBEDTLS_GCM_ENCRYPT, in->cbData, nonce, kNonceSize, kMagic,
                                sizeof(kMagic), in->pbData, blob + kHeadSize, kTagSize, tag) == 0;
  // Wiped before `ok` is looked at, so success and failure both clear this copy of the key.
  std::memset(key->data(), 0, key->size());
  if (!ok) {
    std::free(blob);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  out->cbData = static_cast<DWORD>(size);
  out->pbData = blob;
  return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR* description, const DATA_BLOB* entropy, PVOID reserved,
                        PVOID prompt, DWORD /*flags*/, DATA_BLOB* out) {
  if (!ArgumentsValid(in, description, entropy, reserved, prompt, out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The length is tested first: it keeps the comparison inside the input and the later subtraction
  // from wrapping. 31 bytes are refused; 32 are the blob of an empty text.
  if (in->cbData < kHeadSize || std::memcmp(in->pbData, kMagic, sizeof(kMagic)) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  DWORD error = 0;
  std::optional<Key> key = MachineKey(&error);
  if (!key) {
    SetLastError(error);
    return FALSE;
  }
  const std::size_t size = in->cbData - kHeadSize;
  // malloc(0) may return null, which would look like a lack of memory, so an empty text gets one
  // byte.
  auto* text = static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size));
  if (text == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const BYTE* nonce = in->pbData + sizeof(kMagic);
  const BYTE* tag = nonce + kNonceSize;
  Gcm gcm;
  // Succeeds only if the tag fits the key, nonce, magic and encrypted text, so a change to one of
  // them ends here as ERROR_INVALID_DATA.
  const bool ok = mbedtls_gcm_setkey(&gcm.context, MBEDTLS_CIPHER_ID_AES, key->data(), 256) == 0 &&
                  mbedtls_gcm_auth_decrypt(&gcm.context, size, nonce, kNonceSize, kMagic, sizeof(kMagic), tag,
                                           kTagSize, in->pbData + kHeadSize, text) == 0;
  std::memset(key->data(), 0, key->size());
  if (!ok) {
    // No output of a failed decryption may reach the caller, so the buffer is cleared before it is
    // freed.
    std::memset(text, 0, size);
    std::free(text);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  out->cbData = static_cast<DWORD>(size);
  out->pbData = text;
  return TRUE;
}

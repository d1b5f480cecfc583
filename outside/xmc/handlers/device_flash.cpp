/*
 * Simulates a firmware flash in memory: packets fill one upload buffer, a dispatch checks its
 * signature and notes the time, and progress is computed from that time. No thread or timer runs:
 * Progress works out state and percent when a packet needs them, and it also turns a pending image
 * into the flashed one. Packets and client commands share one State and lock its mutex before
 * using it. A host opens, uploads without gaps, and dispatches while the session is open; polling
 * needs no session.
 */
#include "outside/xmc/handlers/device_flash.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "outside/xmc/command_number.h"
#include "platform/base/clock.h"
#include "platform/machine/machine.h"

namespace xmcsim {
namespace {

constexpr std::uint16_t kFlash = 0x0089;
constexpr std::size_t kHead = 60;
constexpr std::size_t kMaxImage = 64u << 20;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Progress moves in whole steps: 2500 ms after a dispatch two steps have passed, which gives 40
// percent, and 100 percent is reached at 5000 ms.
constexpr std::uint64_t kStepMs = 1000;
constexpr std::uint32_t kStepPercent = 20;

const char kBegin[] = "--=</Begin QV Signed File Fingerprint\\>=--";
const char kEnd[] = "--=</End QV Signed File Fingerprint\\>=--";
const char kCertBegin[] = "-----BEGIN CERTIFICATE-----";
const char kCertEnd[] = "-----END CERTIFICATE-----";

struct Flashed {
  std::string name;
  std::size_t size = 0;
  std::string sha256;
};

// One state for all channels. dispatched and handler_reset change together and are always
// opposites. Progress reads the dispatch fields and the faults but never the buffer, so closing
// the session does not disturb a running flash.
struct State {
  std::mutex mutex;
  bool session = false;
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint32_t> uploads;  // data lengths since the last open
  std::size_t request_size = 0;        // of the last upload
  bool dispatched = false;
  bool handler_reset = true;
  std::uint64_t dispatch_ms = 0;
  bool verified = false;
  // Described at dispatch, because the buffer may be gone by the time the flash ends. A failed
  // flash leaves flashed as it was.
  std::optional<Flashed> pending;
  std::optional<Flashed> flashed;
  // faults
  bool stall = false;
  std::optional<std::uint32_t> fail_code;
  bool busy = false;
  bool old_firmware = false;
};

State& TheState() {
  static State state;
  return state;
}

std::string Hex(const unsigned char* p, std::size_t n) {
  std::string text;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    text += two;
  }
  return text;
}

std::size_t Find(const std::vector<std::uint8_t>& b, std::size_t from, const char* text) {
  const std::size_t n = std::strlen(text);
  for (std::size_t at = from; at + n <= b.size(); ++at)
    if (std::memcmp(b.data() + at, text, n) == 0) return at;
  return std::string::npos;
}

// Steps over one line end at most: LF, CR LF or a lone CR. Verify depends on this, since the
// signed bytes start right after the last line end skipped.
std::size_t SkipEol(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at < b.size() && b[at] == '\r') ++at;
  if (at < b.size() && b[at] == '\n') ++at;
  return at;
}

std::string TrustFile() {
  const nlohmann::json& section = winhost::MachineSection("xmc");
  if (!section.is_object() || !section.contains("processor")) return "";
  const nlohmann::json& p = section["processor"];
  if (!p.is_object() || !p.contains("flash") || !p["flash"].is_object()) return "";
  const nlohmann::json& f = p["flash"];
  if (!f.contains("trust") || !f["trust"].is_string()) return "";
  return winhost::MachineDir() + "/" + f["trust"].get<std::string>();
}

// Whether the image's signature block signs the rest and chains to the trusted certificates.
bool Verify(const std::vector<std::uint8_t>& image, std::string* why) {
  if (image.size() < std::strlen(kBegin) || std::memcmp(image.data(), kBegin, std::strlen(kBegin)) != 0) {
    *why = "no signature block";
    return false;
  }
  const std::size_t end = Find(image, std::strlen(kBegin), kEnd);
  if (end == std::string::npos) {
    *why = "no end marker";
    return false;
  }
  // Whitespace goes first, because EVP_DecodeBlock works on groups of four characters and the text
  // may be broken into lines. Empty or uneven text counts as a decoding failure.
  std::string encoded;
  for (std::size_t i = std::strlen(kBegin); i < end; ++i)
    if (!std::isspace(image[i])) encoded.push_back(static_cast<char>(image[i]));
  std::vector<unsigned char> signature(encoded.size() / 4 * 3 + 3);
  int length = encoded.empty() || encoded.size() % 4 != 0
                   ? -1
                   : EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) {
    *why = "the fingerprint is no base64";
    return false;
  }
  // EVP_DecodeBlock counts padding as decoded bytes. A 256-byte signature is 344 characters ending
  // in two '=': 344 / 4 * 3 gives 258, and the loop brings it back to 256.
  for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i)
    --length;
  signature.resize(static_cast<std::size_t>(length));

  std::size_t at = SkipEol(image, end + std::strlen(kEnd));
  std::vector<X509*> certificates;
  // The parsed certificates belong to this vector, so each return after the first one is parsed
  // must run free_all.
  auto free_all = [&] {
    for (X509* c : certificates)
      X509_free(c);
  };
  // The list ends at the first bytes that are not a begin line, and those are the first signed
  // bytes. A blank line after the last certificate is therefore part of the signed data.
  while (at + std::strlen(kCertBegin) <= image.size() &&
         std::memcmp(image.data() + at, kCertBegin, std::strlen(kCertBegin)) == 0) {
    const std::size_t cert_end = Find(image, at, kCertEnd);
    if (cert_end == std::string::npos) {
      free_all();
      *why = "a certificate without its end";
      return false;
    }
    const std::size_t stop = cert_end + std::strlen(kCertEnd);
    BIO* bio = BIO_new_mem_buf(image.data() + at, static_cast<int>(stop - at));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      free_all();
      *why = "a certificate that does not parse";
      return false;
    }
    certificates.push_back(cert);
    at = SkipEol(image, stop);
  }
  if (certificates.empty()) {
    *why = "no signer certificate";
    return false;
  }

  bool signed_ok = false;
  // The key is borrowed from the first certificate, which must live until the digest check is
  // over.
  EVP_PKEY* key = X509_get0_pubkey(certificates[0]);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (key != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1)
    signed_ok =
        EVP_DigestVerify(md, signature.data(), signature.size(), image.data() + at, image.size() - at) == 1;
  EVP_MD_CTX_free(md);
  if (!signed_ok) {
    free_all();
    *why = "the signature does not match";
    return false;
  }

  bool chained = false;
  const std::string trust = TrustFile();
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // The stack holds bare pointers and sk_X509_free releases only the stack, so free_all remains
  // the one owner. These certificates only help to build the chain; trust comes from the store.
  for (std::size_t i = 1; i < certificates.size(); ++i)
    sk_X509_push(untrusted, certificates[i]);
  if (!trust.empty() && X509_STORE_load_file(store, trust.c_str()) == 1) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (X509_STORE_CTX_init(ctx, store, certificates[0], untrusted) == 1)
      chained = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
  }
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  free_all();
  if (!chained)
    *why = trust.empty() ? "no trusted certificate in the description" : "the signer is not trusted";
  return chained;
}

Flashed Describe(const std::vector<std::uint8_t>& image) {
  Flashed f;
  f.size = image.size();
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(image.data(), image.size(), digest, &n, EVP_sha256(), nullptr);
  f.sha256 = Hex(digest, n);
  // The name field is 64 bytes long and starts 96 bytes after the first marker, hence the test for
  // 160 bytes. Without a marker or a complete field the name stays empty, while size and digest
  // are still given.
  std::size_t at = Find(image, 0, "QVIMAGE");
  if (at != std::string::npos && at + 160 <= image.size()) {
    const char* name = reinterpret_cast<const char*>(image.data() + at + 96);
    f.name.assign(name, strnlen(name, 64));
  }
  return f;
}

// The handler's state and percent now (called with the lock held).
void Progress(State& s, std::uint32_t* state, std::uint32_t* percent, std::uint32_t* code) {
  *code = kNone;
  if (!s.dispatched || s.handler_reset) {
    *state = 0;
    *percent = 0;
    return;
  }
  const std::uint64_t steps = (winhost::clock::NowMs() - s.dispatch_ms) / kStepMs;
  const std::uint64_t raw = steps * kStepPercent;
  // The order of the cases sets their precedence: a bad signature, then the fail fault, then
  // stall. A bad signature fails at 1000 ms, the fail fault at 3000 ms. The faults are read on
  // each call, so arming one also changes a flash already running.
  if (!s.verified) {
    *state = raw >= kStepPercent ? 3 : 1;
    *percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, kStepPercent));
    if (*state == 3) *code = kFlashSignatureFailure;
    return;
  }
  if (s.fail_code) {
    *state = raw >= 60 ? 3 : 1;
    *percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, 60));
    if (*state == 3) *code = *s.fail_code;
    return;
  }
  if (s.stall) {
    *state = 1;
    *percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, 99));
    return;
  }
  *state = raw >= 100 ? 2 : 1;
  *percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, 100));
  // Happens once per dispatch, on the first call that finds the flash complete.
  if (*state == 2 && s.pending) {
    s.flashed = s.pending;
    s.pending.reset();
  }
}

void Handle(Channel& channel, const Header& header, const Packet& request) {
  std::vector<std::uint8_t> reply(kHead, 0);
  auto answer = [&](std::uint32_t status, std::uint32_t result) {
    StoreU32(reply.data() + 12, status);
    StoreU32(reply.data() + 32, result);
    channel.Send(MakeReply(header, reply.data() + kHeaderSize, reply.size() - kHeaderSize));
  };
  if (request.size() < kHead) return answer(5, 0);
  const std::uint32_t sub = LoadU32(request.data() + 16);
  const std::uint32_t offset = LoadU32(request.data() + 20);
  const std::uint32_t length = LoadU32(request.data() + 24);
  const std::uint32_t code = LoadU32(request.data() + 28);
  State& s = TheState();
  // Held until the reply is sent, so a sub-command, signature check included, is one step for
  // other channels and for the client commands.
  std::lock_guard lock(s.mutex);
  switch (sub) {
    case 0:
      return answer(s.session ? 0 : 4, 0);
    case 1:
      if (s.old_firmware) return answer(3, 0);
      if (s.busy || s.session) return answer(1, 0);
      s.session = true;
      s.buffer.clear();
      s.uploads.clear();
      return answer(0, 0);
    case 2:
      s.session = false;
      s.buffer.clear();
      s.buffer.shrink_to_fit();
      return answer(0, 0);
    case 3:
      if (!s.session) return answer(4, 0);
      // The request has at least kHead bytes here, so the subtraction cannot wrap. An offset past
      // the buffer's end would leave a gap and is refused; one inside overwrites: 500 bytes at
      // 1000 in a 1200-byte buffer replace 200 and grow it to 1500.
      if (length > request.size() - kHead || offset > s.buffer.size() ||
          offset + std::uint64_t{length} > kMaxImage)
        return answer(5, 0);
      s.uploads.push_back(length);
      s.request_size = request.size();
      if (offset + length > s.buffer.size()) s.buffer.resize(offset + length);
      // With length 0 the buffer may still be empty and its data() null.
      if (length != 0) std::memcpy(s.buffer.data() + offset, request.data() + kHead, length);
      return answer(0, 0);
    case 4: {
      if (!s.session) return answer(4, 0);
      std::uint32_t state = 0, percent = 0, internal = 0;
      // Comes before the new check for two reasons: a busy handler refuses the dispatch, and a
      // finished flash is recorded before pending is overwritten.
      Progress(s, &state, &percent, &internal);
      if (state == 1) return answer(1, 0);
      std::string why;
      s.verified = Verify(s.buffer, &why);
      if (!s.verified) std::fprintf(stderr, "xmcsim: flash refused: %s\n", why.c_str());
      s.pending = s.verified ? std::optional<Flashed>(Describe(s.buffer)) : std::nullopt;
      s.dispatched = true;
      s.handler_reset = false;
      s.dispatch_ms = winhost::clock::NowMs();
      return answer(0, 0);
    }
    case 5: {
      std::uint32_t state = 0, percent = 0, internal = 0;
      Progress(s, &state, &percent, &internal);
      if (code == 1) return answer(0, state);
      if (code == 2) return answer(0, percent);
      if (code == 3) return answer(0, internal);
      return answer(5, 0);
    }
    case 6: {
      std::uint32_t state = 0, percent = 0, internal = 0;
      Progress(s, &state, &percent, &internal);  // a finished flash is recorded first
      s.handler_reset = true;
      s.dispatched = false;
      return answer(0, 0);
    }
    default:
      return answer(5, 0);
  }
}

}  // namespace

void RegisterDeviceFlashHandler(Router& router) {
  router.Add(0, kFlash, Handle);
}

std::optional<std::string> ExecuteDeviceFlashCommand(const std::vector<std::string>& words) {
  State& s = TheState();
  if (words.size() == 1 && words[0] == "flashed") {
    std::lock_guard lock(s.mutex);
    if (!s.flashed) return "ok none";
    return "ok name=\"" + s.flashed->name + "\" size=" + std::to_string(s.flashed->size) +
           " sha256=" + s.flashed->sha256;
  }
  if (words.size() == 1 && words[0] == "flash-uploads") {
    std::lock_guard lock(s.mutex);
    std::string text = "ok request=" + std::to_string(s.request_size) + " lengths=";
    for (std::size_t i = 0; i < s.uploads.size(); ++i)
      text += (i ? "," : "") + std::to_string(s.uploads[i]);
    return text;
  }
  if (words.size() < 3 || words[0] != "fault" || words[1] != "flash") return std::nullopt;
  std::lock_guard lock(s.mutex);
  const std::string& what = words[2];
  if (words.size() == 3 && what == "stall") {
    s.stall = true;
  } else if (words.size() == 4 && what == "fail") {
    // The range ends one below kNone, which a query reports when there is no failure code.
    auto value = CommandNumber(words[3], 0, 0xFFFFFFFE);
    if (!value) return "error: fault flash fail takes a code";
    s.fail_code = static_cast<std::uint32_t>(*value);
  } else if (words.size() == 3 && what == "busy") {
    s.busy = true;
  } else if (words.size() == 3 && what == "old-firmware") {
    s.old_firmware = true;
  } else if (words.size() == 3 && what == "clear") {
    // Clears the faults only. A flash held by stall goes on by its true age: cleared 30 seconds
    // after the dispatch, it is finished at the next query.
    s.stall = s.busy = s.old_firmware = false;
    s.fail_code.reset();
  } else {
    return "error: usage: fault flash stall|fail CODE|busy|old-firmware|clear";
  }
  return "ok";
}

}  // namespace xmcsim

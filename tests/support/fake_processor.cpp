/*
 * Plays the device side of an encrypted packet channel inside the test process. A write carries
 * one request: it is decrypted if the channel has keys, answered by command number here or by the
 * test's callback, and the replies go to a waiting read or into the channel's queue before the
 * write completes. Each opened channel has its own keys, nonces and queue, while the RSA key and
 * the current processor are process-wide. A channel starts in the clear and encrypts once a key
 * exchange succeeds, until a driver control resets it.
 */
#include "tests/support/fake_processor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/gcm.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include "mpc/mpchdr.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/interface_events.h"
#include "platform/devio/device_model.h"
#include "tornel_config.h"

namespace qvsrv_testing {
namespace {

namespace devio = winhost::devio;

constexpr GUID kDriverInterface = TORNEL_XMCMPC_INTERFACE_GUID;
constexpr DWORD kVersionControl = 0x223200;

// The processor's key, its certificate and a generator, made once per process.
class Keys {
 public:
  Keys() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_pk_init(&key_);
    const char personal[] = "fake processor";
    mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                          reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1);
    mbedtls_pk_setup(&key_, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
    mbedtls_rsa_gen_key(mbedtls_pk_rsa(key_), mbedtls_ctr_drbg_random, &drbg_, 2048, 65537);
    mbedtls_x509write_cert writer;
    mbedtls_x509write_crt_init(&writer);
    // Subject and issuer share one key and one name, which makes the certificate self-signed.
    mbedtls_x509write_crt_set_subject_key(&writer, &key_);
    mbedtls_x509write_crt_set_issuer_key(&writer, &key_);
    mbedtls_x509write_crt_set_subject_name(&writer, "CN=Fake channel security,O=Tornel Sample Systems");
    mbedtls_x509write_crt_set_issuer_name(&writer, "CN=Fake channel security,O=Tornel Sample Systems");
    mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_validity(&writer, "20200101000000", "20400101000000");
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    mbedtls_mpi_lset(&serial, 1);
    mbedtls_x509write_crt_set_serial(&writer, &serial);
    std::vector<unsigned char> buffer(4096);
    // The result is the DER length or a negative error code; on an error certificate_ stays empty.
    const int length =
        mbedtls_x509write_crt_der(&writer, buffer.data(), buffer.size(), mbedtls_ctr_drbg_random, &drbg_);
    // The DER form is written at the end of the buffer.
    if (length > 0) certificate_.assign(buffer.end() - length, buffer.end());
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&writer);
  }

  const Bytes& certificate() const { return certificate_; }

  // The wrapping key of a SetSymmetricKeys request; false when it does not decrypt to 32 bytes.
  bool Unwrap(const BYTE* wrapped, std::size_t length, BYTE* key) {
    // Channels on different threads share the key context and the generator, so both are used
    // under this lock.
    std::lock_guard lock(mutex_);
    std::size_t out = 0;
    std::array<BYTE, 256> plain{};
    // The comma expression copies the key and yields true, so `key` is written only when
    // decryption gave exactly 32 bytes.
    return mbedtls_pk_decrypt(&key_, wrapped, length, plain.data(), &out, plain.size(),
                              mbedtls_ctr_drbg_random, &drbg_) == 0 &&
           out == 32 && (std::memcpy(key, plain.data(), 32), true);
  }

  void Random(BYTE* out, std::size_t length) {
    std::lock_guard lock(mutex_);
    mbedtls_ctr_drbg_random(&drbg_, out, length);
  }

 private:
  // Guards key_ and drbg_ after construction. certificate_ needs no lock because only the
  // constructor writes it.
  std::mutex mutex_;
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_pk_context key_;
  Bytes certificate_;
};

Keys& TheKeys() {
  static winhost::NoDestructor<Keys> keys;  // for the life of the process
  return *keys;
}

// The processor that channels ask for answers, null when there is none. Read and written under
// g_processor_mutex.
FakeProcessor* g_processor = nullptr;
std::mutex g_processor_mutex;

// Tells which packets stay unencrypted on a keyed channel: those with a nonzero service, and four
// commands. The top bit is masked off so that a request and its reply are judged alike, for
// example 0x0140 and 0x8140.
bool IsClear(const MPCHDR& header) {
  const WORD plain = header.command & 0x7FFF;
  return header.service != 0 || plain == 0x0002 || plain == 0x0140 || plain == 0x0141 || plain == 0x0FFF;
}

// Adds one to the little-endian counter in the last four bytes, so FF 00 00 00 becomes 00 01 00
// 00. The first eight bytes never change, and the counter wraps to zero after 0xFFFFFFFF.
void Increment(std::array<BYTE, 12>& nonce) {
  DWORD counter = static_cast<DWORD>(nonce[8]) | static_cast<DWORD>(nonce[9]) << 8 |
                  static_cast<DWORD>(nonce[10]) << 16 | static_cast<DWORD>(nonce[11]) << 24;
  ++counter;
  for (int i = 0; i < 4; ++i)
    nonce[8 + i] = static_cast<BYTE>(counter >> (8 * i));
}

// Runs AES-256-GCM in place over `data`. Encrypting writes the 16-byte tag, decrypting checks it
// and returns false on a mismatch. The packet header is not passed as additional data, which lets
// Reply change its size and flags after encrypting.
bool Gcm(bool encrypt, const std::array<BYTE, 32>& key, const std::array<BYTE, 12>& iv, BYTE* data,
         std::size_t length, BYTE* tag) {
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key.data(), 256) == 0;
  if (ok && encrypt) {
    ok = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, length, iv.data(), iv.size(), nullptr, 0, data,
                                   data, 16, tag) == 0;
  } else if (ok) {
    ok = mbedtls_gcm_auth_decrypt(&gcm, length, iv.data(), iv.size(), nullptr, 0, tag, 16, data, data) == 0;
  }
  mbedtls_gcm_free(&gcm);
  return ok;
}

// One channel of the fake driver.
class FakeChannel final : public devio::DeviceFile {
 public:
  DWORD StartRead(const devio::IoRequest& request) override {
    std::unique_lock lock(mutex_);
    // A read waits only while the queue is empty, and Send queues only while no read waits, so
    // packets keep their order.
    if (queue_.empty()) {
      pending_ = request;
      has_pending_ = true;
      return ERROR_IO_PENDING;
    }
    Bytes packet = std::move(queue_.front());
    queue_.pop_front();
    // Completion runs without the lock, so a completion that calls back into this channel can't
    // deadlock on mutex_.
    lock.unlock();
    return Deliver(request, packet);
  }

  DWORD StartWrite(const devio::IoRequest& request, const void* data, DWORD length) override {
    const auto* bytes = static_cast<const BYTE*>(data);
    // The request is answered before the write completes, so by then its replies are queued or
    // already delivered.
    Handle(Bytes(bytes, bytes + length));
    devio::CompleteRequest(request, ERROR_SUCCESS, length);
    return ERROR_SUCCESS;
  }

  DWORD StartControl(const devio::IoRequest& request, DWORD code, const void*, DWORD) override {
    DWORD bytes = 0;
    // A buffer under 4 bytes still gets success, with zero bytes reported; a larger one gets as
    // much of the record as fits.
    if (code == kVersionControl && request.capacity >= 4) {
      Bytes record(160, 0);
      record[0] = 1;
      record[4] = 2;
      const char text[] = "Fake channel driver";
      std::memcpy(record.data() + 32, text, sizeof text);
      bytes = std::min<DWORD>(request.capacity, 160);
      std::memcpy(request.buffer, record.data(), bytes);
    }
    if (code == 0x223210 || code == 0x223214) {
      std::lock_guard lock(mutex_);
      // The channel goes back to clear packets until the next successful SetKeys. Queued packets
      // stay as they are.
      keyed_ = false;
    }
    devio::CompleteRequest(request, ERROR_SUCCESS, bytes);
    return ERROR_SUCCESS;
  }

  bool Cancel(const OVERLAPPED* overlapped) override {
    std::unique_lock lock(mutex_);
    // A null `overlapped` matches whichever read is waiting.
    if (!has_pending_ || (overlapped != nullptr && pending_.overlapped != overlapped)) return false;
    // Cleared under the lock, so Send can't complete the same read a second time.
    has_pending_ = false;
    const devio::IoRequest request = pending_;
    lock.unlock();
    devio::CompleteRequest(request, ERROR_OPERATION_ABORTED, 0);
    return true;
  }

 private:
  // Completes a read with one packet. If the packet is too long the rest is lost: 100 bytes into a
  // buffer of 60 copies 60 and gives ERROR_MORE_DATA, and the next read starts with the next
  // packet.
  static DWORD Deliver(const devio::IoRequest& request, const Bytes& packet) {
    const std::size_t n = std::min<std::size_t>(packet.size(), request.capacity);
    if (n > 0) std::memcpy(request.buffer, packet.data(), n);
    const DWORD status = packet.size() > request.capacity ? ERROR_MORE_DATA : ERROR_SUCCESS;
    devio::CompleteRequest(request, status, static_cast<DWORD>(n));
    return status;
  }

  void Send(Bytes packet) {
    std::unique_lock lock(mutex_);
    if (has_pending_) {
      has_pending_ = false;
      const devio::IoRequest request = pending_;
      lock.unlock();
      Deliver(request, packet);
      return;
    }
    queue_.push_back(std::move(packet));
  }

  // A reply on its way out: encrypted on a keyed channel when it is of that kind.
  void Reply(FakeReply reply) {
    if (reply.packet.size() >= MPCHDR_SIZE && !reply.raw) {
      MPCHDR header = MPCHDR::Load(reply.packet.data());
      // Held across encryption and the nonce step so that two replies can't use the same nonce. It
      // must be released before Send, which locks the same mutex.
      std::lock_guard lock(mutex_);
      if (keyed_ && !IsClear(header)) {
        BYTE tag[16];
        Gcm(true, key_, own_nonce_, reply.packet.data() + MPCHDR_SIZE, reply.packet.size() - MPCHDR_SIZE,
            tag);
        Increment(own_nonce_);
        // The size in the header counts the tag, which is appended below.
        header.size = static_cast<WORD>(header.size + 16);
        header.flags |= 1;
        header.Store(reply.packet.data());
        reply.packet.insert(reply.packet.end(), tag, tag + 16);
      }
    }
    Send(std::move(reply.packet));
  }

  // Takes its own copy of the packet because decryption and trimming change it in place.
  void Handle(Bytes packet) {
    if (packet.size() < MPCHDR_SIZE) return;
    MPCHDR header = MPCHDR::Load(packet.data());
    {
      std::lock_guard lock(mutex_);
      // 48 is the 32-byte token plus the 16-byte tag. A packet that is shorter, or lacks the flag,
      // is handled as it came.
      if (keyed_ && !IsClear(header) && (header.flags & 1) != 0 && packet.size() >= MPCHDR_SIZE + 48) {
        BYTE tag[16];
        std::memcpy(tag, packet.data() + packet.size() - 16, 16);
        packet.resize(packet.size() - 16);
        const bool good =
            Gcm(false, key_, host_nonce_, packet.data() + MPCHDR_SIZE, packet.size() - MPCHDR_SIZE, tag);
        // Steps even when the tag is wrong, so one bad packet doesn't put the following ones out
        // of step.
        Increment(host_nonce_);
        // A packet that fails authentication gets no reply, though its write still succeeds.
        if (!good) return;
        packet.resize(packet.size() - 32);  // the login token
        header.size = static_cast<WORD>(packet.size());
        header.flags = 0;
        header.Store(packet.data());
      }
    }
    // The pointer is used after the lock is released, so the FakeProcessor must outlive writes in
    // progress.
    FakeProcessor* processor = nullptr;
    {
      std::lock_guard lock(g_processor_mutex);
      processor = g_processor;
    }
    if (processor == nullptr) return;
    switch (header.command) {
      case 0x0002: {
        Bytes body(92, 0);
        processor->Status(&body[60], &body[63], &body[64]);
        body[9] = 40;
        body[8] = 0;
        Reply({MakeFakeReply(packet, body)});
        return;
      }
      case 0x0FFF:
        Reply({MakeFakeReply(packet, Bytes(packet.begin() + MPCHDR_SIZE, packet.end()))});
        return;
      case 0x0140: {
        std::optional<Bytes> body = processor->CertificateReply();
        if (!body) {
          const Bytes& certificate = FakeProcessor::Certificate();
          // The length is little-endian in bytes 4 and 5: a certificate of 700 bytes (0x02BC)
          // gives BC 02.
          body = Bytes(6, 0);
          (*body)[4] = static_cast<BYTE>(certificate.size());
          (*body)[5] = static_cast<BYTE>(certificate.size() >> 8);
          body->insert(body->end(), certificate.begin(), certificate.end());
        }
        Reply({MakeFakeReply(packet, *body)});
        return;
      }
      case 0x0141:
        // SetKeys has already keyed the channel when Reply runs, but IsClear exempts this command,
        // so the host can read the nonce it needs.
        Reply({MakeFakeReply(packet, SetKeys(packet))});
        return;
      case 0x0078: {
        Bytes body(48, 0);
        body[12] = 1;  // privileges
        // The random token isn't stored; Handle strips the token from later requests without
        // comparing it.
        TheKeys().Random(body.data() + 16, 32);
        Reply({MakeFakeReply(packet, body)});
        return;
      }
      case 0x0124:
        Reply({MakeFakeReply(packet, Bytes(16, 0))});
        return;
      default:
        for (FakeReply& reply : processor->Answer(packet))
          Reply(std::move(reply));
        return;
    }
  }

  Bytes SetKeys(const Bytes& request) {
    Bytes body(20, 0);
    body[0] = 2;  // refused unless everything decodes
    // The exact size keeps every fixed offset below in range; the last field read is the nonce at
    // 884 to 895.
    if (request.size() != 900) return body;
    const std::size_t wrapped = request[8] | request[9] << 8;
    std::array<BYTE, 32> wrapping{};
    if (wrapped > 256 || !TheKeys().Unwrap(request.data() + 10, wrapped, wrapping.data())) return body;
    mbedtls_cipher_context_t cbc;
    mbedtls_cipher_init(&cbc);
    // Room for the 80 input bytes plus one cipher block. With a full block of padding, update
    // yields 64 bytes and finish 0, which meets the total of 64 required below.
    std::array<BYTE, 96> material{};
    std::size_t first = 0, last = 0;
    const bool ok =
        mbedtls_cipher_setup(&cbc, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)) == 0 &&
        mbedtls_cipher_setkey(&cbc, wrapping.data(), 256, MBEDTLS_DECRYPT) == 0 &&
        mbedtls_cipher_set_iv(&cbc, request.data() + 266, 16) == 0 && mbedtls_cipher_reset(&cbc) == 0 &&
        mbedtls_cipher_update(&cbc, request.data() + 286, 80, material.data(), &first) == 0 &&
        mbedtls_cipher_finish(&cbc, material.data() + first, &last) == 0 && first + last == 64;
    mbedtls_cipher_free(&cbc);
    if (!ok) return body;
    // Key, nonces and flag change together under the lock, so no packet is processed with a
    // half-replaced set.
    std::lock_guard lock(mutex_);
    // Of the 64 decrypted bytes only the first 32 are used, as the key for both directions.
    std::memcpy(key_.data(), material.data(), 32);
    std::memcpy(host_nonce_.data(), request.data() + 884, 12);
    TheKeys().Random(own_nonce_.data(), own_nonce_.size());
    keyed_ = true;
    body[0] = 0;
    std::memcpy(body.data() + 4, own_nonce_.data(), 12);
    return body;
  }

  std::mutex mutex_;
  std::deque<Bytes> queue_;
  devio::IoRequest pending_{};
  bool has_pending_ = false;
  bool keyed_ = false;
  std::array<BYTE, 32> key_{};
  // Each direction counts with its own nonce: this one for packets from the host, own_nonce_ for
  // replies.
  std::array<BYTE, 12> host_nonce_{};
  std::array<BYTE, 12> own_nonce_{};
};

std::string InterfaceLink() {
  return winhost::WideToUtf8(winhost::devices::InterfacePath(FakeProcessor::kDeviceName, kDriverInterface));
}

}  // namespace

Bytes MakeFakeReply(const Bytes& request, const Bytes& body) {
  Bytes reply(MPCHDR_SIZE + body.size());
  // `request` must hold at least a whole header. Fields not set below are carried over from it.
  MPCHDR header = MPCHDR::Load(request.data());
  header.size = static_cast<WORD>(reply.size());
  header.command = static_cast<WORD>(header.command | MPC_REPLY_BIT);
  header.flags = 0;
  header.Store(reply.data());
  std::copy(body.begin(), body.end(), reply.begin() + MPCHDR_SIZE);
  return reply;
}

FakeProcessor::FakeProcessor() {
  // Makes the keys now, so that the slow RSA generation doesn't fall into the first request.
  TheKeys();
  {
    std::lock_guard lock(g_processor_mutex);
    g_processor = this;
  }
  // Registered before the arrival is announced, so that whoever opens the device on that event
  // finds it.
  devio::RegisterDeviceModel(kDeviceName, [](std::shared_ptr<devio::DeviceFile>* file) {
    *file = std::make_shared<FakeChannel>();
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
  std::string error;
  winhost::devices::InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kDriverInterface,
                                          InterfaceLink(), &error);
}

FakeProcessor::~FakeProcessor() {
  std::string error;
  // Undoes the constructor in reverse: the interface goes first, then the model, and last the
  // pointer, after which packets on channels still open get no answer.
  winhost::devices::InjectInterfaceChange(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kDriverInterface,
                                          InterfaceLink(), &error);
  devio::RegisterDeviceModel(kDeviceName, nullptr);
  std::lock_guard lock(g_processor_mutex);
  g_processor = nullptr;
}

void FakeProcessor::SetAnswer(std::function<std::vector<FakeReply>(const Bytes& request)> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void FakeProcessor::SetCertificateReply(std::optional<Bytes> body) {
  std::lock_guard lock(mutex_);
  certificate_reply_ = std::move(body);
}

void FakeProcessor::SetStatus(BYTE hardware_code, BYTE generation, BYTE security_state) {
  std::lock_guard lock(mutex_);
  hardware_code_ = hardware_code;
  generation_ = generation;
  security_state_ = security_state;
}

// The reference stays valid for the life of the process, since the keys are never destroyed.
const Bytes& FakeProcessor::Certificate() {
  return TheKeys().certificate();
}

std::vector<FakeReply> FakeProcessor::Answer(const Bytes& request) {
  std::function<std::vector<FakeReply>(const Bytes&)> answer;
  {
    std::lock_guard lock(mutex_);
    // Calls a copy outside the lock, so the callback may itself use SetAnswer or SetStatus. A call
    // already running keeps the old function.
    answer = answer_;
  }
  if (answer) return answer(request);
  Bytes body(4, 0);
  body[0] = 1;
  Bytes reply = MakeFakeReply(request, body);
  reply[4] = reply[5] = 0xFF;  // an error reply
  return {{reply}};
}

std::optional<Bytes> FakeProcessor::CertificateReply() {
  std::lock_guard lock(mutex_);
  return certificate_reply_;
}

void FakeProcessor::Status(BYTE* hardware_code, BYTE* generation, BYTE* security_state) {
  // All three values are read under one lock, so a status never mixes two SetStatus calls.
  std::lock_guard lock(mutex_);
  *hardware_code = hardware_code_;
  *generation = generation_;
  *security_state = security_state_;
}

}  // namespace qvsrv_testing

// A management processor inside the test's own process, behind a channel driver of its own, for the
// tests and fuzz targets of libqvsrv's channel stack that need replies no simulator sends (a clear packet
// where an encrypted one belongs, encrypted packets of any bytes) or need them fast and in-process.
//
// The driver is the device "FAKEXMC", registered as an in-process device model, whose interface of the
// channel driver's class is plugged in while the object lives (so the device layer finds it as it finds
// the real one; a host root must be in force). Each CreateFile is one channel: driver controls succeed
// (the version control answers a 160-byte record), every packet written is answered at once, in the
// writer's thread, and reads take the answers in order.
//
// The processor: GetStatus (0x0002) from the settings below, echo (0x0FFF), and the channel security
// protocol (certificate of an RSA-2048 key made once per process, key exchange, login of any user,
// VerifySecurity) written on mbed TLS; packets of a keyed channel travel encrypted as libqvsrv expects.
// Any other packet goes to `answer`.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qvsrv_testing {

using Bytes = std::vector<BYTE>;

struct FakeReply {
  Bytes packet;
  bool raw = false;  // sent as it is, never encrypted
};

class FakeProcessor {
 public:
  static constexpr const char* kDeviceName = "FAKEXMC";

  FakeProcessor();
  ~FakeProcessor();
  FakeProcessor(const FakeProcessor&) = delete;
  FakeProcessor& operator=(const FakeProcessor&) = delete;

  // The answers to packets that are neither status, echo nor security commands (the plaintext request
  // in; replies out, encrypted on a keyed channel unless raw). Null: an error reply (code 1).
  void SetAnswer(std::function<std::vector<FakeReply>(const Bytes& request)> answer);
  // The body of GetCertificate replies (after the header): the status, the length and the certificate as
  // given; nothing restores the real one.
  void SetCertificateReply(std::optional<Bytes> body);
  void SetStatus(BYTE hardware_code, BYTE generation, BYTE security_state);

  // The DER certificate of the processor's key.
  static const Bytes& Certificate();

  // Used by the device model.
  std::vector<FakeReply> Answer(const Bytes& request);
  std::optional<Bytes> CertificateReply();
  void Status(BYTE* hardware_code, BYTE* generation, BYTE* security_state);

 private:
  std::mutex mutex_;
  std::function<std::vector<FakeReply>(const Bytes& request)> answer_;
  std::optional<Bytes> certificate_reply_;
  BYTE hardware_code_ = 6;
  BYTE generation_ = 5;
  BYTE security_state_ = 3;
};

// The MPCHDR of a reply to `request` with `body`, as the processor makes it.
Bytes MakeFakeReply(const Bytes& request, const Bytes& body);

}  // namespace qvsrv_testing

// Fuzzes libqvsrv's IPMI requests against any reply: a transport that answers every request with bytes
// from the input (a completion code, a claimed response length and the response data, through the
// same copy rules as the channel transport: at most the capacity copied, 198 when it does not fit).
// Every request function runs against it. Beyond "no crash": GetEV's size stays within 0..256 and
// within the capacity on success; GetZEVEvent never writes past its 256-byte record (ASan).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libqvsrv/ipmi/ipmi.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class FuzzTransport : public IPMI::Transport {
 public:
  FuzzTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool IsOpen() override { return true; }
  bool Execute(BYTE, BYTE, const void* request, DWORD request_length, void* response, DWORD capacity,
               DWORD* response_length, BYTE* completion_code) override {
    if (response_length != nullptr) *response_length = 0;
    if (completion_code != nullptr) *completion_code = 0xFF;
    Check((request == nullptr) == (request_length == 0));
    if (size_ < 1) return false;
    BYTE code = data_[0];
    ++data_;
    --size_;
    // The reply: one length byte pair, then that many bytes (at most what is left).
    if (size_ < 2) return false;
    std::size_t length = static_cast<std::size_t>(data_[0] | data_[1] << 8) % 1100;
    data_ += 2;
    size_ -= 2;
    if (length > size_) length = size_;
    std::size_t copied = length;
    if (length > capacity) {
      code = IPMI::kCompletionBufferTooSmall;
      copied = capacity;
    }
    if (copied > 0) std::memcpy(response, data_, copied);
    data_ += length;
    size_ -= length;
    if (response_length != nullptr) *response_length = static_cast<DWORD>(length);
    if (completion_code != nullptr) {
      *completion_code = code;
      return true;
    }
    return code == 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzTransport transport(data, size);
  IPMI::GET_DEVICE_ID::RESPONSE id;
  DWORD length = 0;
  BYTE code = 0;
  IPMI::GetDeviceID(&transport, &id, &length, &code);
  for (int capacity : {0, 16, 256, 1000}) {
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    int got = capacity;
    const bool ok = IPMI::GetEV(&transport, "Fuzz.Variable", capacity > 0 ? buffer.data() : nullptr, &got);
    Check(got >= 0 && got <= 256);
    if (ok) Check(got <= capacity);
  }
  IPMI::SetEV(&transport, "Fuzz.Variable", "value", 5);
  auto* record = new IPMI::_evtLogEntry;
  IPMI::InitZEVEvent(record, 2, 3, 4, 10);
  DWORD number = 0;
  IPMI::LogZEVEvent(&transport, record, 0, &number);
  IPMI::GetZEVEvent(&transport, 1, record);
  IPMI::ModifyZEVEvent(&transport, record);
  delete record;
  IPMI::LogTextEventToZEV(&transport, 0x120, "a text record");
  return 0;
}

// For tests: an in-process device under a name ("Scsi7:"), whose device controls a test function
// answers. The function sees the control code and the buffer (the input copied into the output, as a
// METHOD_BUFFERED control has it) and returns {Win32 status, bytes returned}.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/devio/device_model.h"

namespace storage_testing {

struct ControlReply {
  DWORD status = ERROR_SUCCESS;
  DWORD bytes = 0;
};
using ControlAnswer = std::function<ControlReply(DWORD code, std::vector<BYTE>& buffer)>;

class FakeControlDevice {
 public:
  // The answer is stored before the name is registered, so an open that comes at once finds it in
  // place.
  FakeControlDevice(std::string name, ControlAnswer answer)
      : name_(std::move(name)), state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    // The callback holds the shared state rather than `this`. Each open makes a new File on that
    // same state, so the counters run across all opens of the name.
    winhost::devio::RegisterDeviceModel(name_,
                                        [state = state_](std::shared_ptr<winhost::devio::DeviceFile>* file) {
                                          ++state->opens;
                                          *file = std::make_shared<File>(state);
                                          return static_cast<DWORD>(ERROR_SUCCESS);
                                        });
  }
  // Files still open keep the state alive through their own pointers, so they can go on answering
  // after the device is gone.
  ~FakeControlDevice() { winhost::devio::RegisterDeviceModel(name_, nullptr); }
  // A copy's destructor would register null under the name while the other object still used it.
  FakeControlDevice(const FakeControlDevice&) = delete;
  FakeControlDevice& operator=(const FakeControlDevice&) = delete;

  int opens() const { return state_->opens; }
  int controls() const { return state_->controls; }
  // The buffer the last control carried in.
  const std::vector<BYTE>& last_input() const { return state_->last_input; }
  DWORD last_code() const { return state_->last_code; }

 private:
  struct State {
    ControlAnswer answer;
    int opens = 0;
    int controls = 0;
    DWORD last_code = 0;
    std::vector<BYTE> last_input;
  };
  class File final : public winhost::devio::DeviceFile {
   public:
    explicit File(std::shared_ptr<State> state) : state_(std::move(state)) {}
    DWORD StartRead(const winhost::devio::IoRequest& request) override {
      return Finish(request, {ERROR_INVALID_FUNCTION, 0});
    }
    DWORD StartWrite(const winhost::devio::IoRequest& request, const void*, DWORD) override {
      return Finish(request, {ERROR_INVALID_FUNCTION, 0});
    }
    // The call is counted and its input saved before the answer runs. The buffer takes the larger
    // of the two lengths: 8 bytes in with a capacity of 64 give 64 bytes, the input first and
    // zeros after it.
    DWORD StartControl(const winhost::devio::IoRequest& request, DWORD code, const void* input,
                       DWORD input_length) override {
      ++state_->controls;
      state_->last_code = code;
      const auto* in = static_cast<const BYTE*>(input);
      state_->last_input.assign(in, in + input_length);
      std::vector<BYTE> buffer(std::max(input_length, request.capacity), 0);
      if (input_length != 0) std::memcpy(buffer.data(), input, input_length);
      ControlReply reply = state_->answer(code, buffer);
      // The reply is cut to the caller's capacity, so an answer of 100 bytes for a capacity of 64
      // copies and reports 64. Bytes are copied whatever the status, so a failing reply can carry
      // data too.
      const DWORD bytes = std::min<DWORD>(reply.bytes, request.capacity);
      if (bytes != 0) std::memcpy(request.buffer, buffer.data(), bytes);
      return Finish(request, {reply.status, bytes});
    }
    // There is nothing left to cancel, because each Start method completes its request before it
    // returns.
    bool Cancel(const OVERLAPPED*) override { return false; }

   private:
    static DWORD Finish(const winhost::devio::IoRequest& request, ControlReply reply) {
      winhost::devio::CompleteRequest(request, reply.status, reply.bytes);
      return reply.status;
    }
    std::shared_ptr<State> state_;
  };

  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace storage_testing

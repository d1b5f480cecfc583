/*
 * Holds the armed faults and applies them at two points: TakeRequestFault fails a request from the
 * host, and Shape alters or drops a packet going to it. Setting a fault replaces its earlier
 * setting; counted and one-shot faults are used up as they strike, while silence ends by the
 * clock. One mutex guards all of the state.
 */
#include "outside/xmc/faults.h"

#include <sstream>

#include "platform/base/clock.h"

namespace xmcsim {

void FaultPlan::SetBusy(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  busy_ = count;
}

void FaultPlan::SetSilence(std::uint64_t milliseconds) {
  std::lock_guard lock(mutex_);
  silent_until_ms_ = winhost::clock::NowMs() + milliseconds;
}

void FaultPlan::SetRefuse(std::uint32_t status, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  refuse_status_ = status;
  // TakeRequestFault returns 0 for "no fault", so a status of 0 disarms the fault.
  refuse_count_ = status != 0 ? count : 0;
}

void FaultPlan::SetWrongSequence(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  wrong_sequence_ = count;
}

void FaultPlan::SetShort(std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  short_bytes_ = bytes;
  // A flag of its own, since 0 is a valid length to cut to.
  short_armed_ = true;
}

void FaultPlan::Clear() {
  std::lock_guard lock(mutex_);
  busy_ = 0;
  silent_until_ms_ = 0;
  refuse_status_ = refuse_count_ = 0;
  wrong_sequence_ = 0;
  short_armed_ = false;
}

std::uint32_t FaultPlan::TakeRequestFault(bool is_write) {
  std::lock_guard lock(mutex_);
  // Busy goes first: with "busy 1" and "refuse 5 2" armed, three writes get 170, 5 and 5. A driver
  // control leaves the busy count alone.
  if (is_write && busy_ > 0) {
    --busy_;
    return 170;  // ERROR_BUSY: the driver's send queue is full
  }
  if (refuse_count_ > 0) {
    --refuse_count_;
    return refuse_status_;
  }
  return 0;
}

std::vector<Packet> FaultPlan::Shape(Packet packet) {
  std::lock_guard lock(mutex_);
  std::vector<Packet> out;
  // Returns before the other faults are looked at, so they stay armed for a packet after the
  // silence.
  if (winhost::clock::NowMs() < silent_until_ms_) return out;
  Header header;
  if (wrong_sequence_ > 0 && ParseHeader(packet, &header)) {
    for (std::uint32_t i = 0; i < wrong_sequence_; ++i) {
      Packet foreign = packet;
      Header h = header;
      // Wraps at 16 bits: for sequence 65535 and two copies the numbers are 0 and 1.
      h.sequence = static_cast<std::uint16_t>(header.sequence + 1 + i);
      WriteHeader(h, &foreign);
      out.push_back(std::move(foreign));
    }
    wrong_sequence_ = 0;
  }
  if (short_armed_) {
    if (packet.size() > short_bytes_) packet.resize(short_bytes_);
    short_armed_ = false;
  }
  out.push_back(std::move(packet));
  return out;
}

std::string FaultPlan::Describe() const {
  std::lock_guard lock(mutex_);
  std::ostringstream text;
  const std::uint64_t now = winhost::clock::NowMs();
  text << "busy=" << busy_ << " silence_ms=" << (silent_until_ms_ > now ? silent_until_ms_ - now : 0)
       << " refuse=" << refuse_status_ << "x" << refuse_count_ << " wrong_seq=" << wrong_sequence_
       << " short=" << (short_armed_ ? std::to_string(short_bytes_) : std::string("off"));
  return text.str();
}

}  // namespace xmcsim

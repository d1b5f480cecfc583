// Fault injection: what the simulated processor and its driver do wrong on command. Every fault is
// armed by a client command (xmcsim fault ...) and applies to the next matching events on any channel.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/xmc/packet.h"

namespace xmcsim {

class FaultPlan {
 public:
  // busy N: the next N packets the host writes are refused with "send queue full" (ERROR_BUSY).
  void SetBusy(std::uint32_t count);
  // silence MS: for MS platform milliseconds the processor sends nothing (packets are dropped).
  void SetSilence(std::uint64_t milliseconds);
  // refuse STATUS [N]: the next N requests of the host (writes and driver controls) fail with the
  // Win32 status STATUS.
  void SetRefuse(std::uint32_t status, std::uint32_t count);
  // wrong-seq [N]: the next packet to the host is preceded by N packets with foreign sequence numbers.
  void SetWrongSequence(std::uint32_t count);
  // short [BYTES]: the next packet to the host is cut to BYTES bytes (its size field unchanged).
  void SetShort(std::uint32_t bytes);
  void Clear();

  // The status to fail a host write or control with, or 0; consumes the fault.
  std::uint32_t TakeRequestFault(bool is_write);
  // What actually goes out for one packet to the host: nothing, the packet, or foreign copies first.
  std::vector<Packet> Shape(Packet packet);

  std::string Describe() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t busy_ = 0;
  std::uint64_t silent_until_ms_ = 0;
  std::uint32_t refuse_status_ = 0;
  std::uint32_t refuse_count_ = 0;
  std::uint32_t wrong_sequence_ = 0;
  std::uint32_t short_bytes_ = 0;
  bool short_armed_ = false;
};

}  // namespace xmcsim

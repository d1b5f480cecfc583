// The system I/O driver's device: the answers to its three requests (common/records/sysio_requests.h)
// over the description's physical memory, and the device endpoint $WINHOST_ROOT/devices/KPZSYSIO.
//
// Reads of unmapped memory fail with ERROR_INVALID_ADDRESS (487), a request too short or asking for
// more than the output room with ERROR_INVALID_PARAMETER, any other code with ERROR_INVALID_FUNCTION.
// Allocations are made up: physical addresses from 4 GiB on and process addresses from 0x7F0000000000
// on, each rounded up to a page. The fault file $WINHOST_ROOT/sysio/short-read makes every read return
// one byte less than asked (and success), as a faulty driver might.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/sysio/physical_memory.h"

namespace sysio {

struct Answer {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> output;
};

class SysioDevice {
 public:
  explicit SysioDevice(PhysicalMemory memory);
  ~SysioDevice();
  SysioDevice(const SysioDevice&) = delete;
  SysioDevice& operator=(const SysioDevice&) = delete;

  Answer Control(std::uint32_t code, const std::uint8_t* input, std::size_t input_size,
                 std::size_t output_room);

  // Serves the device endpoint until Stop; "" or what failed.
  std::string Start();
  void Stop();

 private:
  struct Endpoint;
  PhysicalMemory memory_;
  std::mutex mutex_;
  std::uint64_t next_physical_ = 0x100000000ull;
  std::uint64_t next_process_ = 0x7F0000000000ull;
  std::unique_ptr<Endpoint> endpoint_;
};

}  // namespace sysio

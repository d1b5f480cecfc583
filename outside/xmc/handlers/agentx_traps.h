// The notifications the simulated processor received: every Notify PDU that the host's sub-agent sent
// on a service-13 channel (whether the simulator answered it as master or relayed it), in order of
// arrival, the last kKeptTraps of them.
//
// `xmcsim traps` prints them decoded, one block per trap, much as snmptrapd prints a v2 notification
// with -On (this output is kept stable for tests that read it):
//
//   ok 2 trap(s)
//   trap 1 session 3 packet 7:
//   .1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1
//   .1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.32473.42
//   trap 2 session 3 packet 8:
//   ...
//
// The block header holds the trap's number (counted from 1 since the simulator started or the log
// was cleared; a gap at the front means older traps were dropped), the PDU's session and packet ids,
// and ` context "NAME"` when the PDU carries a non-default context. Each binding follows as one
// `OID = TYPE: value` line (agentx_wire's FormatBinding); a binding that cannot be decoded ends the
// block with the line `(malformed binding)`. `xmcsim traps --clear` empties the log and restarts the
// numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace xmcsim {

constexpr std::size_t kKeptTraps = 256;

class TrapLog {
 public:
  // A whole Notify PDU, already checked against the packet that carried it.
  void Record(const std::uint8_t* pdu, std::size_t size);
  void Clear();
  // The reply of `traps`, as above.
  std::string Text() const;

 private:
  struct Entry {
    std::uint64_t number = 0;
    std::vector<std::uint8_t> pdu;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> traps_;
  std::uint64_t received_ = 0;
};

TrapLog& Traps();

// One trap as its block of lines (no final line break); exposed for tests.
std::string FormatTrap(std::uint64_t number, const std::vector<std::uint8_t>& pdu);

}  // namespace xmcsim

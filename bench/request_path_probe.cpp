// The recorder behind agentx/request_path_probe.h, linked only into the request-path benchmark's
// build of the sample host. For each AgentX request it keeps the time its packet came off the channel
// (keyed by the PDU's packet id); when the Response with that packet id is sent, two figures go into
// the file named by TLR_REQUEST_PATH_PROBE: the time from the arrival to the Response handed to the
// channel, and to the channel's send returned (a count, then a pair of 32-bit nanosecond figures per
// request), which the benchmark reads between its load runs.
#include "agentx/request_path_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "agentx/pdu.h"
#include "bench/request_path_probe_file.h"
#include "platform/base/no_destructor.h"

namespace request_path_probe {
namespace {

using request_path_probe_file::kFiguresPerSample;
using request_path_probe_file::kFileSize;
using request_path_probe_file::kMaxSamples;
using request_path_probe_file::Until;

// Arrival times by packet id (the low bits pick the cell; a request whose cell a later one took is not
// counted). Lock-free, so that the probe adds no lock between the two threads it watches.
constexpr std::size_t kArrivalCells = 1 << 16;

struct Record {
  std::atomic<std::uint64_t>* count = nullptr;
  std::uint32_t* samples = nullptr;
  std::atomic<std::uint32_t> ids[kArrivalCells];
  std::atomic<std::int64_t> arrivals[kArrivalCells];
};

Record& TheRecord() {
  static winhost::NoDestructor<Record> record;
  static const bool opened = [] {
    Record* made = &*record;
    if (const char* path = std::getenv("TLR_REQUEST_PATH_PROBE"); path != nullptr) {
      const int fd = ::open(path, O_RDWR | O_CREAT, 0600);
      if (fd >= 0 && ::ftruncate(fd, kFileSize) == 0) {
        void* base = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base != MAP_FAILED) {
          made->count = reinterpret_cast<std::atomic<std::uint64_t>*>(static_cast<char*>(base) +
                                                                      request_path_probe_file::kCountOffset);
          made->samples = reinterpret_cast<std::uint32_t*>(static_cast<char*>(base) +
                                                           request_path_probe_file::kSamplesOffset);
        }
      }
      if (fd >= 0) ::close(fd);
    }
    return true;
  }();
  (void)opened;
  return *record;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

thread_local std::int64_t received_at = 0;
thread_local std::int64_t writing_at = 0;

// The PDU's packet id, read in the byte order its header's flags give (a request and its Response
// may be written in different orders).
std::uint32_t PacketId(const BYTE* pdu) {
  if ((AxPduFlags(pdu) & kAxFlagNetworkByteOrder) == 0) return AxPduPacketId(pdu);
  const BYTE* id = pdu + kAxHeaderPacketId;
  return static_cast<std::uint32_t>(id[0]) << 24 | static_cast<std::uint32_t>(id[1]) << 16 |
         static_cast<std::uint32_t>(id[2]) << 8 | id[3];
}

}  // namespace

void PacketReceived() {
  received_at = Now();
}

void RequestQueued(const BYTE* pdu) {
  Record& record = TheRecord();
  const std::uint32_t id = PacketId(pdu);
  const std::size_t cell = id % kArrivalCells;
  record.arrivals[cell].store(received_at);
  record.ids[cell].store(id);
}

void PduWriting() {
  writing_at = Now();
}

void PduSent(const BYTE* pdu) {
  if (pdu[kAxHeaderType] != kAxPduResponse) return;
  const std::int64_t now = Now();
  Record& record = TheRecord();
  if (record.count == nullptr) return;
  const std::uint32_t id = PacketId(pdu);
  const std::size_t cell = id % kArrivalCells;
  if (record.ids[cell].load() != id) return;
  const std::int64_t arrived = record.arrivals[cell].load();
  record.ids[cell].store(0);
  const std::uint64_t at = record.count->load();
  if (at >= kMaxSamples) return;
  std::uint32_t* figures = record.samples + kFiguresPerSample * at;
  figures[static_cast<std::size_t>(Until::kHandedToChannel)] =
      static_cast<std::uint32_t>(writing_at - arrived);
  figures[static_cast<std::size_t>(Until::kSent)] = static_cast<std::uint32_t>(now - arrived);
  record.count->store(at + 1);  // only the "AgentX" thread sends Responses
}

}  // namespace request_path_probe

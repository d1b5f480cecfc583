// Driver replies of any bytes through the SAS discovery: an in-process CSMI adapter whose every
// control answers with bytes of the input (status, returned count and the reply over the request), a
// full pass over it, and the drive decoders on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/testing/host_root.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/sas_drives.h"
#include "tlr/storage/sas_topology.h"
#include "tlr/storage/testing/fake_control_device.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  BYTE Next() { return size == 0 ? 0 : data[at++ % size]; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* root = new winhost::testing::TempHostWithEmptyMachine();
  (void)root;
  Input input{data, size};
  int budget = 300;  // controls per run, so that a pass always ends
  storage_testing::FakeControlDevice port("Scsi3:", [&](DWORD, std::vector<BYTE>& buffer) {
    if (--budget < 0) return storage_testing::ControlReply{ERROR_GEN_FAILURE, 0};
    const BYTE mode = input.Next();
    // The controller configuration keeps an accepted board id, so that the pass goes on.
    for (std::size_t i = 28; i < buffer.size(); ++i)
      buffer[i] = input.Next();
    buffer[20] = mode & 0x01;  // the CSMI return code
    if (buffer.size() == 208) {
      buffer[40] = 0x5B;
      buffer[41] = 0x1E;
      buffer[42] = 0x03;
      buffer[43] = 0x41;
      buffer[20] = 0;
    }
    const DWORD returned =
        (mode & 0x02) != 0 ? static_cast<DWORD>(buffer.size()) : (static_cast<DWORD>(input.Next()) << 4);
    return storage_testing::ControlReply{ERROR_SUCCESS, returned};
  });
  SasTopologyResetForTesting();
  BoxListResetForTesting();
  LONG count = 0;
  SasGetHbaRecords(nullptr, &count);
  SasTopologyResetForTesting();
  BoxListResetForTesting();

  std::vector<BYTE> bytes(data, data + size);
  SasDecodeReadCapacity10(bytes.data(), bytes.size());
  SasDecodeReadCapacity16(bytes.data(), bytes.size());
  SasRotationClass(bytes.data(), bytes.size());
  SasExceptionReporting(bytes.data(), bytes.size());
  SasFailurePrediction(bytes.data(), bytes.size());
  SasGrownDefects(bytes.data(), bytes.size());
  SasDecodeWearPage(bytes.data(), bytes.size());
  char serial[41];
  SasSerialFromVpd(bytes.data(), bytes.size(), serial, sizeof serial);
  if (!bytes.empty()) SasRaidDriveEntries(bytes.data(), bytes.size(), bytes.size());
  return 0;
}

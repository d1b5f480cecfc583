// Driver replies of any bytes through the IDE library's device layer: an in-process SATA port whose
// every control answers with bytes of the input (status, returned count and the reply over the
// request: SMART buffer sizes, pass-through offsets and lengths), IDENTIFY and a whole health refresh
// over it, and the reply decoders (inquiry data, the "$XIDE$" logical drive, the logs, an option ROM)
// on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/testing/host_root.h"
#include "tlr/storage/ata_drive.h"
#include "tlr/storage/ide_library.h"
#include "tlr/storage/physical_memory.h"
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
  storage_testing::FakeControlDevice port("Scsi3:", [&](DWORD, std::vector<BYTE>& buffer) {
    const BYTE mode = input.Next();
    for (BYTE& b : buffer)
      b = input.Next();
    const DWORD returned =
        (mode & 0x01) != 0 ? static_cast<DWORD>(buffer.size()) : static_cast<DWORD>(input.Next()) << 2;
    return storage_testing::ControlReply{(mode & 0x02) != 0 ? ERROR_GEN_FAILURE : ERROR_SUCCESS, returned};
  });
  HANDLE handle = nullptr;
  if (IdeOpenPort("\\\\.\\Scsi3:", &handle) == 0) {
    IDE_DRIVE drive;
    drive.device = handle;
    drive.kind = kIdePortSerial;
    std::vector<BYTE> identify(512, 0);
    IdeIdentify(&drive, identify.data());
    IdeTransferMode(identify.data());
    IdeCapacityMb(identify.data());
    AtaDiskBytes disk{};
    disk[ata_disk_record::kMedia] = 3;
    for (int refresh = 0; refresh < 3; ++refresh)
      IdeRefreshDiskHealth(refresh == 0 ? 0 : 1200, &drive, disk);
    IdeCloseHandle(handle);
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(data);
  const DWORD length = static_cast<DWORD>(size);
  IdeWalkInquiryData(bytes, length);
  IdeLogicalDriveState(bytes, length);
  AtaDiskBytes disk{};
  IdeApplyTemperatureStatistics(bytes, length, disk);
  IdeSmartTemperature(bytes, length);
  IdeApplySctTable(bytes, length, disk);
  IdeApplyVendorLog(bytes, length, disk);
  IdeApplyWear(disk);
  char text[17];
  ParseIdeOptionRom(bytes, length, 17, text, kIdeRaidIdentityA);
  ParseIdeOptionRom(bytes, length, 10, text, 0);
  if (size >= 40) {
    char decoded[41];
    IdeDecodeAtaString(decoded, bytes, 40);
  }
  return 0;
}

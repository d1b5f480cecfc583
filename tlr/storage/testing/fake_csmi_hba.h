// For tests: a CSMI host adapter behind "\\.\ScsiN:" with the devices a test describes (the model of
// platform/devio/csmi_hba_model.h, registered in this process); tests change the description between
// passes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/devio/csmi_hba_model.h"
#include "tlr/storage/testing/fake_control_device.h"

namespace storage_testing {

using winhost::devio::csmi_model::Address;
using winhost::devio::csmi_model::Attached;
using winhost::devio::csmi_model::Expander;
using winhost::devio::csmi_model::HbaDescription;
using winhost::devio::csmi_model::MakeAddress;
using winhost::devio::csmi_model::RaidDrive;
using winhost::devio::csmi_model::RaidSet;
using winhost::devio::csmi_model::Target;

class FakeCsmiHba {
 public:
  FakeCsmiHba(DWORD port, std::shared_ptr<HbaDescription> description)
      : description_(std::move(description)),
        device_("Scsi" + std::to_string(port) + ":",
                [d = description_](DWORD code, std::vector<BYTE>& buffer) {
                  const auto reply = winhost::devio::csmi_model::AnswerControl(*d, code, buffer);
                  return ControlReply{reply.status, reply.bytes};
                }) {}
  int controls() const { return device_.controls(); }
  int opens() const { return device_.opens(); }

 private:
  std::shared_ptr<HbaDescription> description_;
  FakeControlDevice device_;
};

// An adapter without RAID holding `drives` SAS disks (serials "BENCH<n>"), 128 behind each expander,
// one expander on each adapter phy.
inline std::shared_ptr<HbaDescription> DisksBehindExpanders(int drives) {
  auto h = std::make_shared<HbaDescription>();
  h->raid = false;
  for (int e = 0; e * 128 < drives; ++e) {
    const Address expander_address = MakeAddress(0x500A0B0000010000ull + static_cast<unsigned>(e));
    h->phys.push_back({32, 2, expander_address});
    Expander expander;
    expander.address = expander_address;
    for (int i = e * 128; i < drives && i < (e + 1) * 128; ++i) {
      const Address address = MakeAddress(0x5000C50000100000ull + static_cast<unsigned>(i));
      expander.phys.push_back({16, 8, address});
      Target disk;
      disk.serial = "BENCH" + std::to_string(i);
      h->targets[address] = disk;
    }
    h->expanders[expander_address] = expander;
  }
  return h;
}

}  // namespace storage_testing

// The vendor routines: the firmware text chosen by PCI id and driver family and its formats, the
// version normaliser, and the vendor libraries' tries on a manual clock.
#include "fenwick/vendor_queries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "fenwick/fenwick_lab.h"
#include "fenwick/miniport.h"
#include "fenwick/vendor_libraries.h"
#include "platform/base/clock.h"
#include "platform/machine/host_state.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::LabAdapter;
using fenwick_test::LabMachine;

TEST(NormalizeVersionText, PartsAndZero) {
  EXPECT_EQ(NormalizeVersionText("07.10.15.01"), "7.10.15");
  EXPECT_EQ(NormalizeVersionText("0.5.1"), "0");
  EXPECT_EQ(NormalizeVersionText("7.8"), "7.8.0") << "a missing part reads 0";
  EXPECT_EQ(NormalizeVersionText("x.y"), "x");
  EXPECT_EQ(NormalizeVersionText(""), "");
}

// Intel's firmware word at byte 68 of the private device's 72-byte answer, as hex.
std::string IntelAnswer(std::uint32_t v) {
  char word[9];
  std::snprintf(word, sizeof word, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return std::string(136, '0') + word;
}

class VendorLab : public fenwick_test::LabTest {
 protected:
  void SetUp() override { ResetVendorLibrariesForTesting(); }
  void TearDown() override {
    ResetVendorLibrariesForTesting();
    winhost::clock::UseRealClock();
  }
};

TEST_F(VendorLab, FirmwareTextByPciIdAndFamily) {
  // Port 31 answers every vendor's query; 32 and 33 only Intel's, with other words.
  const std::string emulex = "454D5820" + std::string("31312E32") + std::string(496, '0');  // "EMX 11.2"
  lab_.Add({.index = 31,
            .mac = "02:00:00:00:00:31",
            .ndis = {{"oids",
                      {{"0xFF01011E", "04000000000000003B020000"},  // 4, 0, 571
                       {"0xFF020295", emulex},
                       {"0xFFA0C915", "800211000C000000"}}},  // 12, 17, 640 from the highest word
                     {"private_device", "LABPRV31"},
                     {"private_oids", {{"0xFF0201D3", IntelAnswer(0x010A0A00)}}}}})
      .Add(
          {.index = 32,
           .mac = "02:00:00:00:00:32",
           .ndis = {{"private_device", "LABPRV32"}, {"private_oids", {{"0xFF0201D3", IntelAnswer(0x1234)}}}}})
      .Add({.index = 33,
            .mac = "02:00:00:00:00:33",
            .ndis = {{"private_device", "LABPRV33"}, {"private_oids", {{"0xFF0201D3", IntelAnswer(0)}}}}})
      .Install();
  const struct {
    DWORD index;
    std::uint32_t pci_id;
    std::uint8_t family;
    const char* text;
  } cases[] = {
      {31, 0x80861572, 0, "1.2570.0"},
      {32, 0x80861572, 0, "1.2.52"},
      {33, 0x80861572, 0, "n/a"},
      {31, 0x40400001, 0, "4.0.571"},
      {31, 0x10770001, 0, "4.0.571"},
      {31, 0x19A20001, 0, "EMX 11.2"},
      {31, 0x10DF0720, 0, "EMX 11.2"},
      {31, 0x15B30001, 0, "12.17.640"},
      {31, 0x12340001, 12, "12.17.640"},
      {31, 0x12340001, 15, "12.17.640"},
      {31, 0x12340001, 0, "own"},
      // The Broadcom and QLogic routes: no library knows the port, the field stays.
      {31, 0x165714E4, 0, "own"},
      {31, 0x14E41657, 0, "own"},
      {31, 0x16A11077, 0, "own"},
  };
  for (const auto& c : cases) {
    auto miniport = Open(c.index);
    miniport->set_pci_id(c.pci_id);
    miniport->set_driver_family(c.family);
    std::strcpy(miniport->firmware_version_buffer(), "own");
    EXPECT_STREQ(miniport->GetFirmwareText(), c.text) << std::hex << c.pci_id;
  }
}

TEST_F(VendorLab, AnswersWithoutTerminatorAreCutAtTheirBytes) {
  // A full answer of 256 letters fills the firmware field to its 127; two letters returned are two.
  std::string full;
  for (int i = 0; i < 256; ++i)
    full += "41";
  lab_.Add({.index = 34, .mac = "02:00:00:00:00:34", .ndis = {{"oids", {{"0xFF020295", full}}}}})
      .Add({.index = 35, .mac = "02:00:00:00:00:35", .ndis = {{"oids", {{"0xFF020295", "4142"}}}}})
      .Install();
  for (const auto& [index, text] : {std::pair<DWORD, std::string>{34, std::string(127, 'A')}, {35, "AB"}}) {
    auto miniport = Open(index);
    miniport->set_pci_id(0x19A20001);
    EXPECT_EQ(miniport->GetFirmwareText(), text) << index;
  }
}

TEST_F(VendorLab, LibrariesTriesOnAManualClock) {
  winhost::clock::UseManualClock();
  // No library knows an adapter: each answers that it can't be used, at once, and is never tried again.
  lab_.Add({.index = 41, .mac = "02:00:00:00:00:41", .ndis = nlohmann::json::object()}).Install();
  const auto start = winhost::clock::NowFileTime();
  EXPECT_EQ(InitializeNGBMAPI(), 0);
  EXPECT_EQ(InitializeBMAPI(), 0);
  EXPECT_EQ(InitializeQMAPI(), 0);
  EXPECT_EQ(winhost::clock::NowFileTime(), start) << "nothing sleeps";
  EXPECT_EQ(NgBmapi().enabled, 0) << "21: not usable";
  EXPECT_EQ(Bmapi().enabled, 0);
  EXPECT_EQ(InitializeNGBMAPI(), 0);
  EXPECT_EQ(winhost::clock::NowFileTime(), start) << "a library that answered 21 is not tried again";
}

// Runs `initialise` on a thread of its own and moves the manual clock on by 100 ms while it sleeps;
// the milliseconds it slept and its answer.
std::pair<std::uint64_t, std::int32_t> Timed(std::int32_t (*initialise)()) {
  std::atomic<bool> done{false};
  std::int32_t answer = -1;
  std::thread thread([&] {
    answer = initialise();
    done = true;
  });
  std::uint64_t slept = 0;
  while (!done) {
    if (winhost::clock::TimedWaitersAhead() > 0) {
      winhost::clock::Advance(100);
      slept += 100;
    } else {
      std::this_thread::yield();
    }
  }
  thread.join();
  return {slept, answer};
}

TEST_F(VendorLab, NotReadyLibrariesAreTriedOncePerPass) {
  winhost::clock::UseManualClock();
  lab_.Add({.index = 42,
            .mac = "02:00:00:00:00:42",
            .ndis = nlohmann::json::object(),
            .vendor = {{"libraries", {"ngbmapi", "qlmapia"}}, {"handle", 1}}})
      .Install();
  ASSERT_TRUE(winhost::UpdateHostState("nic_vendor.json", [](nlohmann::json& all) {
    all = {{"ngbmapi", {{"state", "not-ready"}, {"not_ready", 6}}},
           {"qlmapia", {{"state", "not-ready"}, {"not_ready", 100000}}}};
  }));
  // Six tries 100 ms apart, then no more in this pass.
  EXPECT_EQ(Timed(InitializeNGBMAPI), (std::pair<std::uint64_t, std::int32_t>{600, 0}));
  EXPECT_EQ(Timed(InitializeNGBMAPI), (std::pair<std::uint64_t, std::int32_t>{0, 0}));
  // The next pass tries again, and its first answer is the one.
  BeginVendorLibraryPass();
  EXPECT_EQ(Timed(InitializeNGBMAPI), (std::pair<std::uint64_t, std::int32_t>{0, 1}));
  EXPECT_EQ(NgBmapiReady(), 1);

  // qlmapia: 601 tries take 60.1 s, once per pass, however many miniports are made.
  EXPECT_EQ(Timed(InitializeQMAPI), (std::pair<std::uint64_t, std::int32_t>{60100, 0}));
  EXPECT_EQ(Timed([] {
              CMiniport copy;
              return InitializeQMAPI();
            }),
            (std::pair<std::uint64_t, std::int32_t>{0, 0}));
  BeginVendorLibraryPass();
  EXPECT_EQ(Timed(InitializeQMAPI).first, 60100u);
}

}  // namespace

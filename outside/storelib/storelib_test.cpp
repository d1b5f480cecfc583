// The storelib stand-in: its controllers from the description, and the library loaded by name answering
// command packets, failing on request and logging every packet.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outside/storelib/storelib_description.h"
#include "outside/storelib/storelib_model.h"
#include "platform/base/text.h"
#include "platform/loader/loader.h"
#include "platform/testing/host_root.h"

namespace {

using nlohmann::json;
using storelib_model::DescriptionError;
using storelib_model::ModelFromDescription;

// Two controllers that differ on purpose: 16 has an enclosure, a drive with progress and a logical
// drive, while 32 has a drive outside an enclosure, a solid state drive with wear, and a failure
// limited to that controller. The tests below depend on these ids and values.
const json kPart = json::parse(R"({
  "controllers": [
    {"id": 16, "pci": "65:00.0", "serial": "SLC16A0042", "package": "24.7.0-0031", "bios": "7.01.0",
     "temperature_readings": true, "enclosures": [{"id": 252, "name": "Backplane"}],
     "drives": [{"device": 8, "enclosure": 252, "slot": 0, "serial": "SLD0801", "model": "KS12K1200",
                 "sas_address": "5000c7a100000801", "blocks": 2343750000},
                {"device": 9, "enclosure": 252, "slot": 1, "serial": "SLD0902", "progress": 32768}],
     "logical_drives": [{"target": 0, "name": "Mirror", "raid_level": 1, "members": [8, 9]}]},
    {"id": 32, "pci": "66:00.0", "failed_drives": 1,
     "drives": [{"device": 4, "serial": "SLD0403", "solid_state": true, "log_pages": [0, 54],
                 "wear": {"hours": 1000, "used": 2000}}]}],
  "failures": [{"type": 3, "command": 0, "controller": 32, "status": 11}]
})");

// Checks parsed values together with defaults: "65" must be read as hex, the first drive has no
// "progress" and so isn't running, and the second has 32768 and is.
TEST(StorelibDescription, ControllersDrivesAndLogicalDrives) {
  const storelib_model::Model model = ModelFromDescription(kPart);
  ASSERT_EQ(model.controllers.size(), 2u);
  const storelib_model::Controller& a = model.controllers[0];
  EXPECT_EQ(a.id, 16u);
  EXPECT_EQ(a.bus, 0x65);
  EXPECT_EQ(a.temperature_word, 0x800u);
  ASSERT_EQ(a.drives.size(), 2u);
  EXPECT_EQ(a.drives[0].sas_address, 0x5000C7A100000801ull);
  EXPECT_EQ(a.drives[0].enclosure, 252u);
  EXPECT_FALSE(a.drives[0].running);
  EXPECT_TRUE(a.drives[1].running);
  EXPECT_EQ(a.drives[1].progress, 32768u);
  EXPECT_EQ(a.logical[0].members, (std::vector<DWORD>{8, 9}));
  EXPECT_EQ(model.controllers[1].drives[0].media, 1);
  EXPECT_EQ(model.controllers[1].drives[0].enclosure, 0xFFFFu) << "not in an enclosure";
  ASSERT_EQ(model.failures.size(), 1u);
  EXPECT_FALSE(model.failures[0].any_controller);
  EXPECT_TRUE(ModelFromDescription(json()).controllers.empty()) << "no part: no controller";
}

// Each case breaks one rule and gives the text that the error must contain. Some give only the
// location, which leaves the rest of the message free to change; the others also fix the reason.
TEST(StorelibDescription, APartThatCannotBeUsedNamesTheMember) {
  const struct {
    const char* part;
    const char* member;
  } cases[] = {
      {R"([])", "storelib: expected an object"},
      {R"({"controllers": [{}]})", "storelib.controllers[0].id: missing"},
      {R"({"controllers": [{"id": 1}, {"id": 1}]})", "storelib.controllers[1].id: controller 1 twice"},
      {R"({"controllers": [{"id": 1, "pci": "1:40.0"}]})", "storelib.controllers[0].pci"},
      {R"({"controllers": [{"id": 1, "drives": [{"device": 70000}]}]})",
       "storelib.controllers[0].drives[0].device"},
      {R"({"controllers": [{"id": 1, "drives": [{"device": 1, "model": "ABCDEFGHIJKLMNOPQ"}]}]})",
       "storelib.controllers[0].drives[0].model: at most 16"},
      {R"({"controllers": [{"id": 1, "drives": [{"device": 1, "sas_address": "50"}]}]})",
       "storelib.controllers[0].drives[0].sas_address"},
      {R"({"controllers": [{"id": 1, "drives": [{"device": 1}, {"device": 1}]}]})",
       "storelib.controllers[0].drives[1].device: device 1 twice"},
      {R"({"controllers": [{"id": 1, "logical_drives": [{"members": [3]}]}]})",
       "storelib.controllers[0].logical_drives[0].members[0]: no drive 3"},
      {R"({"failures": [{"type": 1, "status": 0}]})", "storelib.failures[0].status"},
  };
  for (const auto& c : cases) {
    try {
      ModelFromDescription(json::parse(c.part));
      // Reached only when no exception was thrown, so a part accepted by mistake fails the test.
      ADD_FAILURE() << c.part << " was taken";
    } catch (const DescriptionError& error) {
      EXPECT_NE(std::string(error.what()).find(c.member), std::string::npos) << error.what();
    }
  }
}

// A packet as the service sends it.
std::array<BYTE, 40> Packet(BYTE type, BYTE command, DWORD controller, DWORD device, void* data, DWORD size) {
  // Starts from zeros, so the flag at byte 2 and the target at byte 10 stay 0 unless a test sets
  // them.
  std::array<BYTE, 40> p{};
  p[0] = type;
  p[1] = command;
  std::memcpy(&p[4], &controller, 4);
  p[8] = static_cast<BYTE>(device);
  p[9] = static_cast<BYTE>(device >> 8);
  std::memcpy(&p[28], &size, 4);
  // Only the address is stored, so the buffer must outlive each call made with the packet.
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(data);
  std::memcpy(&p[32], &address, 8);
  return p;
}

// Reads the library's log in the order written, one JSON value per line. If the file is missing,
// the stream yields no lines and the result is empty.
std::vector<json> CallLog(const std::string& root) {
  std::vector<json> lines;
  std::ifstream in(root + "/storelib/calls.jsonl");
  for (std::string line; std::getline(in, line);)
    lines.push_back(json::parse(line));
  return lines;
}

// Gives each test its own temporary host and loads the library by name, as a program would.
// Describe must run before the first packet, because the library keeps the controllers it has read
// for a description directory.
class StorelibLibrary : public ::testing::Test {
 protected:
  void Describe(const json& part) {
    // The temporary stream is destroyed at the end of the statement, which closes the file, so the
    // text is on disk before the library reads it.
    std::ofstream(host_.path() + "/machine/storage.json") << json{{"storelib", part}}.dump();
  }
  using Entry = int (*)(void*);
  // Sets `entry` only if the module loaded, and a missing export leaves it null, which is why the
  // first test checks both. The caller frees the module.
  HMODULE Load(Entry* entry) {
    HMODULE module = LoadLibraryW(winhost::AnsiToWide("storelib.dll").c_str());
    if (module != nullptr) *entry = reinterpret_cast<Entry>(GetProcAddress(module, "ProcessLibCommand"));
    return module;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

// Sends eight packets through one loaded library and then compares the log with them, so adding or
// moving a packet shifts the log indexes at the end.
TEST_F(StorelibLibrary, AnswersFromTheDescriptionAndLogsEveryPacket) {
  Describe(kPart);
  Entry entry = nullptr;
  HMODULE module = Load(&entry);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(entry, nullptr);
  std::vector<BYTE> init(260);
  auto packet = Packet(0, 0, 0, 0, init.data(), 260);
  // Sets the packet's flag byte, which is parsed but has no effect on the answer.
  packet[2] = 1;
  ASSERT_EQ(entry(packet.data()), 0);
  // The count is at byte 0 and the ids follow from byte 4, so controllers 16 and 32 show up at
  // bytes 4 and 8.
  EXPECT_EQ(init[0], 2);
  EXPECT_EQ(init[4], 16);
  EXPECT_EQ(init[8], 32);
  std::vector<BYTE> drive(512);
  packet = Packet(2, 0, 16, 8, drive.data(), 512);
  ASSERT_EQ(entry(packet.data()), 0);
  // The serial field starts at byte 40 and is 32 bytes wide. The seven characters are followed by
  // zeros from the cleared buffer, so it can be read as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&drive[40])), "SLD0801");
  // A buffer smaller than the command's is refused, not written past.
  std::vector<BYTE> short_buffer(100, 0xAA);
  packet = Packet(2, 0, 16, 8, short_buffer.data(), 100);
  EXPECT_EQ(entry(packet.data()), storelib_model::kBadPacket);
  // The fill byte is still there because the size check comes before the buffer is cleared.
  EXPECT_EQ(short_buffer[40], 0xAA);
  // Unknown controllers and drives.
  packet = Packet(2, 0, 99, 8, drive.data(), 512);
  EXPECT_EQ(entry(packet.data()), storelib_model::kUnknownController);
  packet = Packet(2, 0, 16, 77, drive.data(), 512);
  EXPECT_EQ(entry(packet.data()), storelib_model::kUnknownDevice);
  // The description's failure: logical drive information of controller 32 only.
  std::vector<BYTE> logical(384);
  packet = Packet(3, 0, 32, 0, logical.data(), 384);
  // Controller 32 has no logical drive, so without the failure this packet would return
  // kUnknownTarget; 11 shows that the failure list is consulted first.
  EXPECT_EQ(entry(packet.data()), 11);
  packet = Packet(3, 0, 16, 0, logical.data(), 384);
  EXPECT_EQ(entry(packet.data()), 0);
  EXPECT_EQ(logical[32], 1) << "RAID level";
  // The host's failures apply from the next packet.
  std::ofstream(host_.path() + "/storelib/failures.json") << R"([{"type": 2, "command": 0, "status": 5}])";
  packet = Packet(2, 0, 16, 8, drive.data(), 512);
  // The same packet succeeded earlier. The 5 comes from the host's list, not from
  // kUnknownController, which has the same value, since controller 16 exists.
  EXPECT_EQ(entry(packet.data()), 5);
  // Unloading writes the detach line, so it has to happen before the log is read.
  FreeLibrary(module);

  const std::vector<json> log = CallLog(host_.path());
  // One attach line, eight packets and one detach line make ten. Packet n is therefore at index n:
  // the short buffer is the third and the host's failure the eighth.
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log.front()["event"], "attach");
  EXPECT_EQ(log.back()["event"], "detach");
  EXPECT_EQ(log[1]["type"], 0);
  EXPECT_EQ(log[1]["status"], 0);
  EXPECT_EQ(log[2]["controller"], 16);
  EXPECT_EQ(log[2]["device"], 8);
  EXPECT_EQ(log[2]["size"], 512);
  EXPECT_EQ(log[3]["status"], storelib_model::kBadPacket);
  EXPECT_EQ(log[8]["status"], 5);
}

// Nothing is described here, so the model is empty, and listing controllers must still succeed
// with a count of 0.
TEST_F(StorelibLibrary, WithoutAPartNoController) {
  Entry entry = nullptr;
  HMODULE module = Load(&entry);
  ASSERT_NE(module, nullptr);
  // Filled with 0xFF so that the zeros checked below can only come from the reply.
  std::vector<BYTE> init(260, 0xFF);
  auto packet = Packet(0, 0, 0, 0, init.data(), 260);
  ASSERT_EQ(entry(packet.data()), 0);
  EXPECT_EQ(init[0], 0);
  EXPECT_EQ(init[1], 0);
  FreeLibrary(module);
}

}  // namespace

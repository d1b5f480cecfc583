// The disks' device models over the sample's disks: the controls as one table, commanded failures,
// reads of the log image, the checks of a disk list.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "platform/devio/disks.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

namespace disks = winhost::disks;
using Bytes = std::vector<BYTE>;

// Values are copied in the machine's own byte order, which has to be little-endian to match the
// model's byte-wise fields.
void Put32(Bytes& b, std::size_t at, DWORD v) {
  std::memcpy(&b[at], &v, 4);
}
DWORD Get32(const Bytes& b, std::size_t at) {
  DWORD v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// Bytes 7 and 8 hold the allocation length, high byte first: 00 10 allows 16 bytes, just the size
// of the temperature page. The 0x40 sets bits that the model masks off.
Bytes LogSenseCdb(BYTE page) {
  return {0x4D, 0x00, static_cast<BYTE>(0x40 | page), 0, 0, 0, 0, 0x00, 0x10, 0x00};
}

// The 108 bytes are laid out without gaps after the 56-byte header and 4 bytes of padding: sense
// from 60 to 92, then 16 bytes of data. The command sits at 36 inside the header, so it may be at
// most 16 bytes long.
Bytes Classic(const Bytes& cdb) {
  Bytes b(92 + 16, 0);
  b[0] = 56;
  b[4] = 1;
  b[6] = static_cast<BYTE>(cdb.size());
  b[7] = 32;
  b[8] = 1;
  Put32(b, 12, 16);
  Put32(b, 16, 10);
  // Only the low half of the 64-bit data offset is written; the buffer starts zeroed, so the high
  // half is 0.
  Put32(b, 24, 92);
  Put32(b, 32, 60);
  std::memcpy(&b[36], cdb.data(), cdb.size());
  return b;
}

// Here the command sits at 56, the address block at 104, the sense at 120 and the data at 152,
// each of the last three starting where the one before ends. A command longer than 48 bytes would
// run into the address block.
Bytes Extended(const Bytes& cdb) {
  Bytes b(664, 0);
  Put32(b, 4, 64);
  Put32(b, 8, static_cast<DWORD>(cdb.size()));
  Put32(b, 12, 16);
  b[17] = 32;
  b[18] = 1;
  Put32(b, 20, 10);
  Put32(b, 24, 104);
  Put32(b, 28, 120);
  Put32(b, 36, 16);
  Put32(b, 48, 152);
  std::memcpy(&b[56], cdb.data(), cdb.size());
  // Address type 1, the bus-target-LUN form, is the only one that the model accepts. Without it
  // the request fails with ERROR_INVALID_PARAMETER.
  b[104] = 1;
  Put32(b, 108, 4);
  b[113] = 1;
  return b;
}

// The data argument is the room for the reply, not bytes to send. The length field counts what
// follows the 28-byte header, so 512 bytes of room give a block of 664 and a length of 636.
Bytes Miniport(BYTE opcode, DWORD dword10, DWORD data) {
  Bytes b(152 + data, 0);
  Put32(b, 0, 28);
  std::memcpy(&b[4], "NvmeMini", 8);
  Put32(b, 12, 30);
  Put32(b, 16, 0xE0002000u);
  Put32(b, 24, static_cast<DWORD>(b.size() - 28));
  b[52] = opcode;
  Put32(b, 52 + 4, 0xFFFFFFFFu);
  // For a log, the low byte is the page and the upper half the dword count less one: 2 | 0x7F <<
  // 16 asks for page 2 in 512 bytes.
  Put32(b, 52 + 40, dword10);
  Put32(b, 132, 2);
  Put32(b, 148, static_cast<DWORD>(b.size()));
  return b;
}

// A failed open and a failed control both end up as an error with ok FALSE. After a failed open,
// out is empty, so the output bytes may be looked at only once the control is known to have run.
struct Reply {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD bytes = 0;
  Bytes out;
};

// Each call opens and closes its own handle, so a change to the disks is seen at the next call, on
// opening too. With same_buffer the output starts as a copy of the input and takes its length,
// whatever out_size says.
Reply Control(const std::u16string& device, DWORD code, Bytes in, std::size_t out_size,
              bool same_buffer = false) {
  Reply reply;
  HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reply.error = GetLastError();
    return reply;
  }
  reply.out.assign(out_size, 0);
  if (same_buffer) reply.out = in;
  reply.ok = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                             reply.out.empty() ? nullptr : reply.out.data(),
                             static_cast<DWORD>(reply.out.size()), &reply.bytes, nullptr);
  // The error is read before CloseHandle, which could change the thread's last error.
  reply.error = reply.ok ? 0 : GetLastError();
  CloseHandle(h);
  return reply;
}

// The fixture is built anew for each test, so each one has its own temporary host root.
class DiskModels : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(DiskModels, ControlsAnswerAsTheDisksAreDescribed) {
  // The first four bytes choose the descriptor, 1 for the adapter and 0 for the device; the next
  // four are the query type, 0 in both.
  const Bytes property_adapter = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes property_device = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    // A case that expects an error needs no check. A case with error 0 must succeed before its
    // check looks at the output.
    const char* what;
    std::u16string device;
    DWORD code;
    Bytes in;
    std::size_t out;
    bool same;
    DWORD error;
    std::function<void(const Reply&)> check;
  };
  // The rows pair requests that differ in one respect: 8 bytes against 7 for the address, srb type
  // 1 against 0, ports with and without the NVMe signature. The case of the data offset fails
  // since 92 + 16 is 108 and the buffer has 100 bytes.
  const std::vector<Case> cases = {
      {"address of disk 2",
       u"\\\\.\\PhysicalDrive2",
       disks::kIoctlScsiGetAddress,
       {},
       8,
       false,
       0,
       [](const Reply& r) { EXPECT_EQ(r.out[4], 3); }},
      {"address into 7 bytes",
       u"\\\\.\\PhysicalDrive2",
       disks::kIoctlScsiGetAddress,
       {},
       7,
       false,
       ERROR_INSUFFICIENT_BUFFER,
       nullptr},
      {"a normalised path",
       u"\\\\.\\\\\\.\\PHYSICALDRIVE1",
       disks::kIoctlScsiGetAddress,
       {},
       8,
       false,
       0,
       [](const Reply& r) { EXPECT_EQ(r.out[4], 1); }},
      {"adapter header", u"\\\\.\\PhysicalDrive1", disks::kIoctlStorageQueryProperty, property_adapter, 8,
       false, 0, [](const Reply& r) { EXPECT_EQ(Get32(r.out, 4), 32u); }},
      {"adapter srb type 1", u"\\\\.\\PhysicalDrive1", disks::kIoctlStorageQueryProperty, property_adapter,
       32, false, 0, [](const Reply& r) { EXPECT_EQ(r.out[30], 1); }},
      {"adapter srb type 0", u"\\\\.\\PhysicalDrive2", disks::kIoctlStorageQueryProperty, property_adapter,
       32, false, 0, [](const Reply& r) { EXPECT_EQ(r.out[30], 0); }},
      {"device descriptor", u"\\\\.\\PhysicalDrive2", disks::kIoctlStorageQueryProperty, property_device, 256,
       false, 0,
       [](const Reply& r) {
         // The device descriptor holds the serial's offset at byte 24, counted from the start of
         // the reply. The text ends with a zero, so it can be compared as a C string.
         EXPECT_STREQ(reinterpret_cast<const char*>(&r.out[Get32(r.out, 24)]), "KX7B1R5P30442");
       }},
      {"temperature page, classic", u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough,
       Classic(LogSenseCdb(0x0D)), 108, true, 0,
       [](const Reply& r) {
         EXPECT_EQ(r.out[2], 0) << "GOOD";
         // Data starts at 92. In the temperature page, byte 9 is the temperature and byte 15 the
         // reference, each the second byte of its value.
         EXPECT_EQ(r.out[92 + 9], 38);
         EXPECT_EQ(r.out[92 + 15], 70);
       }},
      {"supported pages, classic", u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough,
       Classic(LogSenseCdb(0x00)), 108, true, 0,
       [](const Reply& r) {
         // The length byte counts the page codes, which follow the 4-byte header at 92 and so fill
         // bytes 96 to 99.
         EXPECT_EQ(r.out[92 + 3], 4);
         EXPECT_EQ((Bytes{r.out.begin() + 96, r.out.begin() + 100}), (Bytes{0, 2, 13, 47}));
       }},
      {"other CDB: CHECK CONDITION", u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough,
       Classic({0x12, 0, 0, 0, 16, 0, 0, 0, 0, 0}), 108, true, 0,
       [](const Reply& r) {
         // The control succeeds although the command is refused; status 2 and sense key 5, in the
         // sense bytes at 60, carry the refusal.
         EXPECT_EQ(r.out[2], 2);
         EXPECT_EQ(r.out[60 + 2], 5) << "ILLEGAL REQUEST";
       }},
      {"data offset past the buffer", u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough,
       Classic(LogSenseCdb(0x0D)), 100, false, ERROR_INVALID_PARAMETER, nullptr},
      {"temperature page, extended", u"\\\\.\\PhysicalDrive1", disks::kIoctlScsiPassThroughEx,
       Extended(LogSenseCdb(0x0D)), 664, true, 0,
       [](const Reply& r) {
         EXPECT_EQ(r.out[16], 0);
         EXPECT_EQ(r.out[152 + 9], 36);
         EXPECT_EQ(r.out[152 + 15], 75);
       }},
      {"extended on an adapter without it", u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThroughEx,
       Extended(LogSenseCdb(0x0D)), 664, true, ERROR_INVALID_FUNCTION, nullptr},
      {"NVMe health log", u"\\\\.\\Scsi1:", disks::kIoctlScsiMiniport, Miniport(2, 2 | 0x7F << 16, 512), 664,
       true, 0,
       [](const Reply& r) {
         // The log keeps its temperature in kelvin, low byte first: 309 is 36 degrees Celsius, the
         // value that the extended pass-through gives for the same disk.
         EXPECT_EQ(r.out[152 + 1] | r.out[152 + 2] << 8, 309);
         EXPECT_EQ(r.out[152 + 5], 3);
         EXPECT_EQ(Get32(r.out, 152 + 128), 8123u);
         EXPECT_EQ(Get32(r.out, 152 + 112), 41u);
       }},
      {"NVMe identify", u"\\\\.\\Scsi1:", disks::kIoctlScsiMiniport, Miniport(6, 1, 4096), 4249, true, 0,
       [](const Reply& r) {
         // The serial is padded with spaces to 20 bytes and has no ending zero, so exactly its 13
         // characters are taken.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.out[152 + 4]), 13), "KX7A0Q4N20118");
       }},
      {"a port without the NVMe signature", u"\\\\.\\Scsi3:", disks::kIoctlScsiMiniport,
       Miniport(2, 2 | 0x7F << 16, 512), 664, true, ERROR_INVALID_FUNCTION, nullptr},
      {"a short NVMe request", u"\\\\.\\Scsi1:", disks::kIoctlScsiMiniport, Bytes(40, 0), 40, true,
       ERROR_INVALID_FUNCTION, nullptr},
      {"no such port", u"\\\\.\\Scsi9:", disks::kIoctlScsiMiniport, Miniport(2, 2, 512), 664, true,
       ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = Control(c.device, c.code, c.in, c.out, c.same);
    if (c.error == 0) {
      // A failed assertion here ends the whole test, since a check on a short or empty output
      // could read past its end.
      ASSERT_TRUE(r.ok) << r.error;
      if (c.check) c.check(r);
    } else if (c.error == ERROR_PATH_NOT_FOUND) {
      // For a port that doesn't exist, the table's code just marks the case: whatever error the
      // open gives is accepted.
      EXPECT_NE(r.error, 0u);
    } else {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST_F(DiskModels, EachControlFailsOnCommand) {
  std::string error;
  struct Case {
    const char* control;
    DWORD code;
    Bytes in;
    std::size_t out;
  };
  for (const Case& c :
       std::vector<Case>{{"address", disks::kIoctlScsiGetAddress, {}, 8},
                         {"property", disks::kIoctlStorageQueryProperty, Bytes(12, 0), 64},
                         {"passthrough", disks::kIoctlScsiPassThrough, Classic(LogSenseCdb(13)), 108}}) {
    // Each control is made to fail and then healed, so the next round starts from a working disk,
    // and the second call shows that the request itself was good.
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(disks::FailDiskControl("KX7B1R5P30442", c.control, ERROR_GEN_FAILURE, &error)) << error;
    EXPECT_EQ(Control(u"\\\\.\\PhysicalDrive2", c.code, c.in, c.out).error, ERROR_GEN_FAILURE);
    ASSERT_TRUE(disks::HealDisk("KX7B1R5P30442", &error));
    EXPECT_TRUE(
        Control(u"\\\\.\\PhysicalDrive2", c.code, c.in, c.out, c.code == disks::kIoctlScsiPassThrough).ok);
  }
  // The miniport control goes through the port's device, yet its failure is set by the serial of
  // the disk behind that port.
  ASSERT_TRUE(disks::FailDiskControl("KX7A0Q4N20118", "miniport", ERROR_GEN_FAILURE, &error));
  EXPECT_EQ(Control(u"\\\\.\\Scsi1:", disks::kIoctlScsiMiniport, Miniport(2, 2, 512), 664, true).error,
            ERROR_GEN_FAILURE);
  // A failure of opening stops the call before any control is sent, so the error seen here is the
  // one from CreateFileW.
  ASSERT_TRUE(disks::FailDiskControl("KX7A0Q4N20118", "open", ERROR_ACCESS_DENIED, &error));
  EXPECT_EQ(Control(u"\\\\.\\PhysicalDrive1", disks::kIoctlScsiGetAddress, {}, 8).error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(disks::FailDiskControl("nobody", "open", 5, &error));
}

TEST_F(DiskModels, TheLogDiskReadsItsImageInWholeSectors) {
  HANDLE h = CreateFileW(u"\\\\.\\PhysicalDrive4", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The 512 extra bytes keep a read of 65536 at area + 1 inside the array. The alignment makes
  // area itself valid and area + 1 certainly not.
  alignas(512) static BYTE area[65536 + 512];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(h, area + 1, 65536, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadFile(h, area, 1000, &read, nullptr));
  // The two refused reads left the position at 0, so this one gets the start of the image.
  ASSERT_TRUE(ReadFile(h, area, 65536, &read, nullptr));
  EXPECT_EQ(read, 65536u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area), 10), "2026:12:1:");
  CloseHandle(h);
}

TEST_F(DiskModels, ChangesAreCheckedAndAnswered) {
  std::string error;
  ASSERT_TRUE(disks::SetDiskValue("KX7B1R5P30442", "temperature", "75", &error)) << error;
  // The new temperature shows at the next request, at byte 9 of the page, with no restart.
  EXPECT_EQ(
      Control(u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough, Classic(LogSenseCdb(13)), 108, true)
          .out[92 + 9],
      75);
  EXPECT_FALSE(disks::SetDiskValue("KX7B1R5P30442", "temperature", "hot", &error));
  EXPECT_FALSE(disks::SetDiskValue("KX7B1R5P30442", "colour", "1", &error));
  ASSERT_TRUE(disks::RemoveDisk("KX7B1R5P30442", &error)) << error;
  EXPECT_NE(Control(u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiGetAddress, {}, 8).error, 0u);
  EXPECT_FALSE(disks::RemoveDisk("KX7B1R5P30442", &error));
  // The JSON of a disk still in the list clashes with it in both serial and index. The steps below
  // remove one clash at a time, so each refusal has its own cause.
  nlohmann::json disk = disks::DiskToJson(disks::CurrentDisks()->at(1));
  EXPECT_FALSE(disks::AddDisk(disk, &error)) << "the serial exists";
  disk["serial"] = "NEW1";
  EXPECT_FALSE(disks::AddDisk(disk, &error)) << "the index exists";
  EXPECT_NE(error.find("index"), std::string::npos) << error;
  disk["index"] = 9;
  ASSERT_TRUE(disks::AddDisk(disk, &error)) << error;
  // The added disk can be opened under its new number at once, since the name is resolved against
  // the current list.
  EXPECT_TRUE(Control(u"\\\\.\\PhysicalDrive9", disks::kIoctlScsiGetAddress, {}, 8).ok);
}

TEST_F(DiskModels, ABadListNamesThePosition) {
  using nlohmann::json;
  // Each case changes one member of a description known to be good, so the message can only come
  // from that change.
  const json good = disks::DiskToJson(disks::CurrentDisks()->at(1));
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown controller", [](json& d) { d["controller"] = "PCI\\NOWHERE"; }, "disks[0]: controller"},
           {"unlisted port", [](json& d) { d["scsi_port"] = 7; }, "Scsi Port 7"},
           {"empty serial", [](json& d) { d["serial"] = ""; }, "\"serial\" is empty"},
           {"bad index", [](json& d) { d["index"] = "one"; }, "\"index\""},
           {"unknown member", [](json& d) { d["colour"] = 1; }, "unknown member"},
           {"bad page",
            [](json& d) {
              // Page codes have six bits, so 63 is the highest and 99 can't be asked for in a LOG
              // SENSE command.
              d["log_sense"]["pages"] = {0, 99};
            },
            "page code"},
       }) {
    SCOPED_TRACE(c.what);
    json disk = good;
    c.change(disk);
    try {
      disks::ParseDisks(json{{"disks", {disk}}}, "disks.json");
      // Reached only when no exception came, which would mean that the bad list was taken.
      ADD_FAILURE() << "accepted";
    } catch (const disks::DiskError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// sg3-utils' sg_logs decodes the pages the models answer (saved as hex, as its --in option reads them)
// to the description's values.
TEST_F(DiskModels, SgLogsDecodesTheLogSensePages) {
  if (!std::filesystem::exists("/usr/bin/sg_logs")) GTEST_SKIP() << "sg3-utils is not installed";
  auto decode = [&](BYTE page) {
    Bytes request = Classic(LogSenseCdb(page));
    Put32(request, 12, 16);
    const Reply r = Control(u"\\\\.\\PhysicalDrive2", disks::kIoctlScsiPassThrough, request, 108, true);
    EXPECT_TRUE(r.ok);
    const std::string file = root_.path() + "/page" + std::to_string(page) + ".hex";
    std::ofstream out(file);
    // The returned header holds the number of bytes transferred, which can be less than the 16
    // asked for: the list of four pages takes 8. Writing all 16 would add bytes that aren't part
    // of the page.
    for (DWORD i = 0; i < Get32(r.out, 12); ++i) {
      // Two digits, a space and the ending zero fill the four characters.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", r.out[92 + i]);
      out << hex;
    }
    // Closing writes out what is still buffered, so the tool finds the whole file when it starts.
    out.close();
    winhost::testing::ChildProcess sg({"/usr/bin/sg_logs", "--in=" + file},
                                      winhost::testing::ChildProcess::Output::kCapture);
    std::string text, line;
    while (sg.ReadLine(line))
      text += line + "\n";
    EXPECT_EQ(sg.Wait(), 0) << text;
    return text;
  };
  const std::string temperature = decode(0x0D);
  EXPECT_NE(temperature.find("Current temperature = 38 C"), std::string::npos) << temperature;
  EXPECT_NE(temperature.find("Reference temperature = 70 C"), std::string::npos) << temperature;
  const std::string pages = decode(0x00);
  // These are the page codes 0, 2, 13 and 47 in hexadecimal.
  for (const char* listed : {"0x00", "0x02", "0x0d", "0x2f"})
    EXPECT_NE(pages.find(listed), std::string::npos) << pages;
}

// A description whose disks can't be used stops the program that reads them: exit 78, the position
// named.
TEST_F(DiskModels, AnUnusableDiskListIsAFatalConfigurationError) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(root_.path()) / "machine";
  fs::create_directories(dir);
  // Both streams are temporaries that close at the end of their statements, so the files are
  // complete before the program starts.
  std::ofstream(dir / "machine.json") << "{}";
  std::ofstream(dir / "disks.json") << R"({"disks": [{"index": 1, "model": "m", "serial": "s", "pnp_id": "p",
      "controller": "PCI\\NOWHERE", "scsi_port": 1}]})";
  // The child takes the directory from the environment it inherits, so the variable must be set
  // before the child starts. It is removed again afterwards, as it would otherwise stay set for
  // later tests in this process.
  setenv("WINHOST_MACHINE", dir.c_str(), 1);
  winhost::testing::ChildProcess tool({winhost::testing::BinaryPath("winhost"), "device", "disk", "list"});
  const int status = tool.Wait();
  unsetenv("WINHOST_MACHINE");
  EXPECT_EQ(status, 78);
}

}  // namespace

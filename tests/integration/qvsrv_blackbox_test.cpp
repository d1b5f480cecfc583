// libqvsrv's health-log client against the processor simulator's service 0x11: the feeder interface
// (records, texts, descriptors, filters and their limits), the file interface in the simulator's
// rdq-files folder, and a dropped channel reset and the request repeated within one call.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/blackbox.h"
#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

// Runs each test of the log client against a simulator process of its own in a temporary host
// root. Tests call the library as a program would, then use Command to ask the simulator what
// arrived, so a result code and its effect are checked separately.
class QvsrvBlackbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable must be set before Start, so that the simulator inherits it; the next call
    // scales the clock of this process to match. With only one of them, time-outs here and delays
    // there would run at different speeds.
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    qvsrv::MpcForgetProcessorStateForTesting();
    // Start returns an error text, empty on success. A fatal failure here skips the test body.
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    MpcInitialize();
    ASSERT_EQ(InitializeBlackboxLibrary(), 1);
  }
  void TearDown() override {
    // Reverse order of SetUp: the library goes before the channel module it was started on, and
    // the simulator stops last, so both still have a peer while they close.
    TerminateBlackboxLibrary();
    MpcTerminate();
    simulator_.Stop();
  }
  std::string Command(const std::string& line) { return simulator_.Command(line); }
  // A class and a feeder of `size`-byte records with code 1.
  LONG Feeder(const char* name, LONG size) {
    const LONG class_id = AllocateBlackboxClass("Tests");
    EXPECT_GE(class_id, 1);
    LONG handle = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller still gets whatever handle holds, possibly 0.
    EXPECT_EQ(RegisterBlackboxFeeder(name, class_id, 0, size, &handle), 0);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(SetBlackboxFeederCode(handle, 1), 0);
    return handle;
  }

  // Declared before simulator_ and therefore destroyed after it, so the folder outlives the
  // process object that uses it.
  winhost::testing::TempHostRoot host_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(QvsrvBlackbox, FeederOperationsAndTheirLimits) {
  const LONG handle = Feeder("qvsrv-test", 976);
  EXPECT_EQ(LogBlackboxText(handle, "Maintenance window started"), 0);
  // A text is counted with its terminating null: 975 characters make 976 bytes and fit, 976
  // characters make 977 and are refused.
  const std::string longest(975, 'x');
  EXPECT_EQ(LogBlackboxText(handle, longest.c_str()), 0);
  const std::string too_long(976, 'x');
  EXPECT_EQ(LogBlackboxText(handle, too_long.c_str()), -1);
  EXPECT_EQ(LogBlackboxText(handle, nullptr), -1);
  const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(LogBlackboxData(handle, data, sizeof data), 0);
  EXPECT_EQ(LogBlackboxDataInstance(handle, 3, data, 4), 0);
  EXPECT_EQ(LogBlackboxDataField(handle, 2, 5, data, 2), 0);
  EXPECT_EQ(LogBlackboxDataStatic(handle, data, 4), 0);
  // A null pointer is accepted with length 0 and logs an empty record; with length 1 it is
  // refused.
  EXPECT_EQ(LogBlackboxData(handle, nullptr, 0), 0);
  EXPECT_EQ(LogBlackboxData(handle, nullptr, 1), -1);
  EXPECT_EQ(LogBlackboxData(handle, data, 977), -1);
  EXPECT_EQ(LogBlackboxDataField(handle, -1, 0, data, 1), -1);
  EXPECT_EQ(LogBlackboxData(0, data, 1), -1);
  const std::string records = Command("rdq");
  // The seven are two texts, the plain, instance, field and static data, and the empty record. The
  // refused calls added nothing.
  EXPECT_NE(records.find("ok 7 records"), std::string::npos) << records;
  EXPECT_NE(records.find("text=\"Maintenance window started\""), std::string::npos) << records;
  EXPECT_NE(records.find("instance=3"), std::string::npos) << records;
  EXPECT_NE(records.find("instance=2 field=5"), std::string::npos) << records;

  // Registration, codes, descriptors and filters: refused arguments send nothing.
  LONG other = 0;
  EXPECT_EQ(RegisterBlackboxFeeder("flags", 1, 0x08000000, 8, &other), -1);
  EXPECT_EQ(RegisterBlackboxFeeder("class", 0, 0, 8, &other), -1);
  EXPECT_EQ(RegisterBlackboxFeeder("class", 256, 0, 8, &other), -1);
  EXPECT_EQ(RegisterBlackboxFeeder(nullptr, 1, 0, 8, &other), -1);
  EXPECT_EQ(AllocateBlackboxClass(nullptr), -1);
  // A long label travels as its first 31 characters.
  EXPECT_EQ(AllocateBlackboxClass((std::string(31, 'c') + "-cut").c_str()),
            AllocateBlackboxClass(std::string(31, 'c').c_str()));
  // An array of 0 elements is refused; the same call with 4 succeeds.
  EXPECT_EQ(RegisterBlackboxArrayFeeder("array", 1, 0, 8, 0, &other), -1);
  EXPECT_EQ(RegisterBlackboxArrayFeeder("array", 1, 0, 8, 4, &other), 0);
  EXPECT_EQ(SetBlackboxFeederCode(other, 2), 0);
  EXPECT_EQ(LogBlackboxDataArray(other, data, 8), 0);
  EXPECT_EQ(SetBlackboxFeederCode(handle, 256), -1);
  BYTE descriptors[960] = {};
  EXPECT_EQ(DescribeBlackboxClass(handle, 96, descriptors), 0);
  // 95 is not a multiple of 96, and 1056 is eleven times 96, more than the 960 bytes of the array.
  // The second must be refused before the data is read.
  EXPECT_EQ(DescribeBlackboxCode(handle, 95, descriptors), -1);
  EXPECT_EQ(DescribeBlackboxCode(handle, 1056, descriptors), -1);
  DWORD values[246] = {1, 2, 3};
  EXPECT_EQ(SetBlackboxFilter(handle, 1, 3, values), 0);
  EXPECT_EQ(SetBlackboxFilter(handle, 1, 0, nullptr), 0);
  // The array really holds 246 values, so it is the count itself that is refused.
  EXPECT_EQ(SetBlackboxFilter(handle, 1, 246, values), -1);
  // The library does not remember that this handle is gone: the next log call is still sent, and
  // the result is 5, not the -1 of a local refusal such as handle 0.
  EXPECT_EQ(UnregisterBlackboxFeeder(handle), 0);
  EXPECT_EQ(LogBlackboxData(handle, data, 1), 5) << "the processor's result as it stands";
  // Every request is 1008 bytes of service 0x11, each with the next sequence number.
  const std::string log = Command("rdq-log");
  std::vector<unsigned> sequences;
  // The answer's first line is skipped; each later line starts with the packet in hex.
  std::size_t at = log.find('\n');
  while (at != std::string::npos && at + 17 < log.size()) {
    // Sixteen hex digits are the 8 header bytes. The size comes first, low byte first: f003 is
    // 0x03F0, or 1008. Digits 12 and 13 are the service.
    const std::string line = log.substr(at + 1, 16);
    EXPECT_EQ(line.substr(0, 4), "f003");
    EXPECT_EQ(line.substr(12, 2), "11");
    // The sequence is also stored low byte first, so its two bytes are swapped before parsing:
    // 0b00 becomes 000b, which is 11.
    sequences.push_back(
        static_cast<unsigned>(std::stoul(line.substr(6, 2) + line.substr(4, 2), nullptr, 16)));
    at = log.find('\n', at + 1);
  }
  // Keeps the loop below from passing on an empty or nearly empty log. The mask there lets 0xFFFF
  // be followed by 0.
  ASSERT_GT(sequences.size(), 10u);
  for (std::size_t i = 1; i < sequences.size(); ++i)
    EXPECT_EQ(sequences[i], (sequences[i - 1] + 1) & 0xFFFF) << i;
}

TEST_F(QvsrvBlackbox, FilesAndDirectories) {
  const LONG file = OpenBlackboxFile("notes.txt", "w");
  ASSERT_GT(file, 0);
  std::vector<BYTE> data(2000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<BYTE>(i * 7);
  EXPECT_EQ(WriteBlackboxFile(file, data.data(), 2000), 512) << "one request carries 512 bytes";
  // A short write is not continued by the library, so the caller advances the pointer itself. 512
  // and 100 give the 612 bytes expected below.
  EXPECT_EQ(WriteBlackboxFile(file, data.data() + 512, 100), 100);
  // Seek returns the new position: origin 2 counts from the end, origin 0 from the start, and 3 is
  // refused.
  EXPECT_EQ(SeekBlackboxFile(file, 0, 2), 612);
  EXPECT_EQ(SeekBlackboxFile(file, 10, 0), 10);
  EXPECT_EQ(SeekBlackboxFile(file, 0, 3), -1);
  EXPECT_EQ(CloseBlackboxFile(file), 0);
  EXPECT_EQ(GetBlackboxFileSize("notes.txt"), 612);
  EXPECT_EQ(GetBlackboxFileSize("absent.txt"), -1);

  const LONG reader = OpenBlackboxFile("notes.txt", "r");
  ASSERT_GT(reader, 0);
  // The filler shows how far a read wrote: 700 bytes are asked for, 512 arrive, and byte 512 must
  // keep 0xEE.
  std::vector<BYTE> back(700, 0xEE);
  EXPECT_EQ(ReadBlackboxFile(reader, back.data(), 700), 512);
  EXPECT_EQ(std::vector<BYTE>(back.begin(), back.begin() + 512),
            std::vector<BYTE>(data.begin(), data.begin() + 512));
  EXPECT_EQ(back[512], 0xEE) << "nothing past the count";
  EXPECT_EQ(ReadBlackboxFile(reader, back.data(), 50), 50);
  EXPECT_EQ(back[0], data[512]);
  EXPECT_EQ(CloseBlackboxFile(reader), 0);
  EXPECT_EQ(OpenBlackboxFile("absent.txt", "r"), -1);
  EXPECT_EQ(OpenBlackboxFile("../escape", "w"), -1);
  EXPECT_EQ(OpenBlackboxFile(std::string(32, 'n').c_str(), "w"), -1);
  EXPECT_EQ(OpenBlackboxFile("x", "rwrwrwrw"), -1);
  std::ifstream stored(host_.path() + "/xmc/rdq-files/notes.txt", std::ios::binary);
  // Reads the stored file directly, without the library. The extra parentheses stop the line from
  // being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 612u);
  EXPECT_NE(Command("rdq-files").find("notes.txt 612"), std::string::npos);

  // Directories: a subfolder, entries until -3, one rewind, a change into it and back.
  std::system(("mkdir -p '" + host_.path() + "/xmc/rdq-files/logs'").c_str());
  const LONG directory = OpenBlackboxDir(".");
  ASSERT_GT(directory, 0);
  std::vector<std::string> names;
  BYTE entry[72];
  LONG result = 0;
  // Byte 7 of an entry is the name's length and the name starts at byte 8, so it is built from a
  // length, not a terminator. Any nonzero result ends the loop, hence the check for -3 after it.
  while ((result = ReadBlackboxDir(directory, entry)) == 0)
    names.emplace_back(reinterpret_cast<const char*>(entry + 8), entry[7]);
  EXPECT_EQ(result, -3);
  EXPECT_EQ(names, (std::vector<std::string>{"logs", "notes.txt"}));
  EXPECT_EQ(RewindBlackboxDir(directory), 0);
  EXPECT_EQ(ReadBlackboxDir(directory, entry), 0);
  EXPECT_EQ(CloseBlackboxDir(directory), 0);
  EXPECT_EQ(ChangeBlackboxDir("logs"), 0);
  const LONG inner = OpenBlackboxFile("inner.log", "wb");
  ASSERT_GT(inner, 0);
  EXPECT_EQ(CloseBlackboxFile(inner), 0);
  EXPECT_EQ(ChangeBlackboxDir(".."), 0);
  // The file was created inside logs, so not finding it from the parent shows that both directory
  // changes took effect.
  EXPECT_EQ(GetBlackboxFileSize("inner.log"), -1);
  EXPECT_EQ(DeleteBlackboxFile("notes.txt"), 0);
  EXPECT_NE(DeleteBlackboxFile("notes.txt"), 0);
  // Directory names: 39 characters travel, 40 are refused rather than cut.
  EXPECT_EQ(ChangeBlackboxDir(std::string(39, 'd').c_str()), 0);
  EXPECT_EQ(ChangeBlackboxDir(std::string(40, 'd').c_str()), -1);
  EXPECT_EQ(OpenBlackboxDir(std::string(40, 'd').c_str()), -1);
  EXPECT_EQ(OpenBlackboxDir(nullptr), -1);
  EXPECT_EQ(ReadBlackboxDir(0, entry), -1);
}

TEST_F(QvsrvBlackbox, ADroppedChannelIsResetOnceAndTheRequestRepeated) {
  // Registered before the fault is set, otherwise these requests would use up some of the
  // refusals.
  const LONG handle = Feeder("reset-test", 64);
  // Every write of the first exchange is refused with a full send queue: the channel needs a reset,
  // which the call does once before it repeats the request.
  ASSERT_EQ(Command("fault busy 10"), "ok\n");
  EXPECT_EQ(LogBlackboxText(handle, "after a reset"), 0);
  EXPECT_NE(Command("rdq").find("text=\"after a reset\""), std::string::npos);
  // Refused beyond one reset: the call fails, and is not repeated again.
  ASSERT_EQ(Command("fault busy 40"), "ok\n");
  // In the channel tests one exchange uses 11 refusals (20 leave 9), so 40 outlast the first try
  // and its repeat, 22 writes. The clear afterwards drops the rest.
  EXPECT_EQ(LogBlackboxText(handle, "never"), -1);
  ASSERT_EQ(Command("fault clear"), "ok\n");
  // The -1 alone would not show whether the record had arrived; its absence does.
  EXPECT_EQ(Command("rdq").find("never"), std::string::npos);
}

}  // namespace

// Shared data sections: one set of bytes for every process of the host that loads the library, zero
// while none maps it (a killed mapper included), cleared by a new boot.
#include "platform/loader/shared_section.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/loader/loader.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::testing::ChildProcess;

// Runs section_peer to its end and returns its output with the lines joined. The default of -1
// leaves out the VALUE argument, as "read" needs none.
std::string Peer(const std::string& verb, int offset, int value = -1) {
  std::vector<std::string> arguments = {winhost::testing::TestBinaryPath("section_peer"), verb,
                                        std::to_string(offset)};
  if (value >= 0) arguments.push_back(std::to_string(value));
  ChildProcess peer(arguments, ChildProcess::Output::kCapture);
  std::string line;
  std::string out;
  while (peer.ReadLine(line))
    out += line;
  EXPECT_EQ(peer.Wait(), 0);
  return out;
}

// Hands the module back through the parameter, because the caller has to free it. The result is
// null when the library or its export is missing.
BYTE* Load(HMODULE& module) {
  module = LoadLibraryA("SectionTestLib.dll");
  if (module == nullptr) return nullptr;
  auto data = winhost::ProcAs<BYTE* (*)()>(GetProcAddress(module, "SectionTestData"));
  return data != nullptr ? data() : nullptr;
}

TEST(SharedSection, ProcessesThatLoadTheLibraryShareItsBytes) {
  winhost::testing::TempHostRoot root;
  HMODULE module = nullptr;
  BYTE* data = Load(module);
  ASSERT_NE(data, nullptr) << GetLastError();
  const std::string file = root.path() + "/sections/sectiontestlib.shared";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0) << "mapped at the load";
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 64);
  EXPECT_EQ(data[3], 0);

  data[3] = 90;
  // The peer finds this process's shared lock on the file, so it does not clear the bytes when it
  // maps them.
  EXPECT_EQ(Peer("read", 3), "90");
  Peer("write", 5, 17);
  EXPECT_EQ(data[5], 17) << "the peer's write is seen here";

  ASSERT_TRUE(FreeLibrary(module));
  // The peer is now the only mapper and starts from an emptied file.
  EXPECT_EQ(Peer("read", 3), "0") << "zero once no process maps it";
}

TEST(SharedSection, AKilledMapperLeavesNoCountBehind) {
  winhost::testing::TempHostRoot root;
  ChildProcess holder({winhost::testing::TestBinaryPath("section_peer"), "hold", "7", "33"},
                      ChildProcess::Output::kCapture);
  std::string line;
  // The holder prints "ready" after storing its byte, so 33 is in place before this process maps
  // the section.
  ASSERT_TRUE(holder.ReadLine(line));
  ASSERT_EQ(line, "ready");
  HMODULE module = nullptr;
  BYTE* data = Load(module);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[7], 33) << "the holder's byte";
  holder.Kill();
  // The kernel drops the holder's lock when it dies. Waiting for that matters: with the lock still
  // held, FreeLibrary could not clear the file and 33 would remain.
  holder.Wait();
  ASSERT_TRUE(FreeLibrary(module));
  data = Load(module);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[7], 0) << "the killed holder no longer counts as a mapper";
  ASSERT_TRUE(FreeLibrary(module));
}

TEST(SharedSection, ANewBootClearsMappedSections) {
  winhost::testing::TempHostRoot root;
  HMODULE module = nullptr;
  BYTE* data = Load(module);
  ASSERT_NE(data, nullptr);
  data[0] = 1;
  data[63] = 2;
  ChildProcess reboot({winhost::testing::BinaryPath("winhost"), "reboot"});
  ASSERT_EQ(reboot.Wait(), 0);
  // Read through the old pointer: the file is zeroed in place while this mapping stays valid.
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[63], 0);
  data[1] = 4;
  // Works while this process maps the section, since the guard lock is released as soon as the
  // mapping is done.
  EXPECT_TRUE(winhost::ClearSharedSections());
  EXPECT_EQ(data[1], 0);
  ASSERT_TRUE(FreeLibrary(module));
}

TEST(SharedSection, LinkedCodeMapsAtFirstUse) {
  winhost::testing::TempHostRoot root;
  // An object on the stack belongs to no loaded module, so only Data() maps it.
  winhost::SharedSection section("Linked", "Part", 10);
  struct stat info {};
  EXPECT_NE(stat((root.path() + "/sections/linked.part").c_str(), &info), 0) << "nothing mapped yet";
  BYTE* data = section.Data();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(section.IsShared());
  data[9] = 8;
  // Names that differ in case lead to the same file. This object opens it separately and so counts
  // as a second mapper, which is why it does not clear the 8.
  winhost::SharedSection again("linked", "part", 10);
  EXPECT_EQ(again.Data()[9], 8) << "a second mapping in one process sees the same bytes";
  again.Unmap();
  EXPECT_EQ(section.Data()[9], 8) << "the other mapping keeps the file";
  // Now the last mapper leaves and the file is emptied, so the next Data() reads 0.
  section.ResetForTesting();
  EXPECT_EQ(section.Data()[9], 0);
}

}  // namespace

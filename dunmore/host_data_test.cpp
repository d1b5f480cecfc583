// hostdata: the shared section's file, its fields and their widths.
#include "dunmore/host_data.h"

#include <sys/stat.h>

#include <string>

#include "dunmore/test_host.h"

namespace dunmore {
namespace {

using testing::HostTest;

TEST_F(HostTest, HostDataIsTheLibrarysSharedSection) {
  EXPECT_EQ(host_data::ClientCount(), 0u);
  host_data::SetClientCount(3);
  host_data::SetAgentState(host_data::kCollecting);
  struct stat info {};
  // The section is backed by a file below the test's host root, so its size shows the exact length
  // of the layout.
  ASSERT_EQ(stat((root_.path() + "/sections/dunmore.hostdata").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 287);
  const BYTE* bytes = host_data::Section();
  // Read at raw offsets instead of through the accessors, because other processes depend on the
  // layout itself.
  EXPECT_EQ(records::GetU32(bytes + host_data::kClientCount), 3u);
  EXPECT_EQ(records::GetU32(bytes + host_data::kAgentState), 2u);

  host_data::SetClientName("ABCDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(host_data::ClientName(), "ABCDEFGHIJKLMNO") << "15 characters and a NUL";
  host_data::SetClientName("pc1");
  EXPECT_EQ(host_data::ClientName(), "pc1") << "the field is zeroed first";
  host_data::SetUserTrapText(std::string(300, 'T'));
  EXPECT_EQ(host_data::UserTrapTextBytes(), std::string(255, 'T')) << "no terminator at 255";
  // Follows a full 255-byte text, so any T left behind would show among the 250 zeros.
  host_data::SetUserTrapText("short");
  EXPECT_EQ(host_data::UserTrapTextBytes(), "short" + std::string(250, '\0'));
  // Both neighbouring texts have been set to overlong values by now; zeros here show that the
  // client name did not spill over.
  for (std::size_t i = host_data::kReserved; i < host_data::kUserTrapText; ++i)
    EXPECT_EQ(bytes[i], 0) << i;

  // Once no process maps it, the section is zero again.
  host_data::ResetForTesting();
  EXPECT_EQ(host_data::ClientCount(), 0u);
  EXPECT_EQ(host_data::ClientName(), "");
}

}  // namespace
}  // namespace dunmore

// Named pipes: one instance held, busy past the maximum, a dead holder's socket taken over.
#include "platform/pipe/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/testing/host_root.h"

namespace {

constexpr char kName[] = "\\\\.\\pipe\\_testpipe_";

// Message read mode is accepted only together with the message type, so both are given. The buffer
// sizes have no effect on the socket.
HANDLE Create(DWORD max_instances = 1) {
  return CreateNamedPipeA(kName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          max_instances, 38016, 38016, 0, nullptr);
}

TEST(NamedPipe, OneInstanceThenBusyUntilClosed) {
  // The socket's folder is worked out from the host root on each creation, so the temporary root
  // must be in place first.
  winhost::testing::TempHostRoot root;
  HANDLE first = Create();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  const std::string path = root.path() + "/pipes/_testpipe_";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SetLastError(0);
  // The second bind finds the address in use, and a probe connection reaches the first pipe's
  // listening socket, so the name counts as held even within one process.
  EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  ASSERT_TRUE(CloseHandle(first));
  // Closing the last reference removes the socket file, which frees the name for the next
  // creation.
  EXPECT_FALSE(std::filesystem::exists(path));
  HANDLE again = Create();
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST(NamedPipe, ADeadHoldersSocketIsTakenOver) {
  winhost::testing::TempHostRoot root;
  std::filesystem::create_directories(root.path() + "/pipes");
  const std::string path = root.path() + "/pipes/_testpipe_";
  // A socket file nobody listens on any more.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  // Closing a bound Unix socket leaves its file behind, which is the state a dead holder leaves.
  ASSERT_TRUE(std::filesystem::exists(path));
  // The probe connection is refused because nobody listens, so the old file is removed and the
  // bind is tried again.
  HANDLE pipe = Create();
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
  CloseHandle(pipe);
}

TEST(NamedPipe, BadNamesAndArguments) {
  winhost::testing::TempHostRoot root;
  // In turn: no pipe prefix, nothing after the prefix, a slash, a parent folder, a backslash.
  // Refusing these keeps each socket directly inside the pipes folder.
  for (const char* name :
       {"_kpznimgt_", "\\\\.\\pipe\\", "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a\\b"}) {
    // Cleared on each round so that the error of the previous name can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
  EXPECT_EQ(CreateNamedPipeA(kName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 0, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The name is valid here; message read mode without the message type is what fails.
  EXPECT_EQ(CreateNamedPipeA(kName, PIPE_ACCESS_INBOUND, PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

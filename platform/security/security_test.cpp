// The security of drive files from their Linux owner and mode, as a program that must not trust a file
// others can write reads it: the owner against the process's user, and who the DACL lets write.
#include "platform/security/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/shutdown/privilege.h"
#include "platform/testing/host_root.h"

namespace {

// The SID bytes of the process's user, through its token.
std::vector<BYTE> ProcessUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  // With no buffer the call has to fail, and its only use is to put the size of the token data in
  // `needed`; the second call then fills a buffer of exactly that size.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  CloseHandle(token);
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const BYTE* sid = static_cast<const BYTE*>(user->User.Sid);
  // The SID pointer leads into `buffer`, which ends with this function, so the bytes are copied
  // out by the SID's own length.
  return std::vector<BYTE>(sid, sid + GetLengthSid(user->User.Sid));
}

std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid, &size));
  return std::vector<BYTE>(sid, sid + size);
}

struct Security {
  bool owned_by_process_user = false;
  std::vector<std::vector<BYTE>> writers;  // the SIDs the DACL lets write
};

// Asks for owner and DACL in one call and turns them into plain values that outlive the
// descriptor. It expects a DACL made of allow entries alone; a deny entry would fail the type
// check.
Security Read(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security result;
  EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                  &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  std::vector<BYTE> user = ProcessUser();
  result.owned_by_process_user = EqualSid(owner, user.data()) != FALSE;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Either write or append access makes a writer. An entry that only grants reading is skipped,
    // so mode 0644 yields no writer beyond the owner.
    if ((allowed->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0) continue;
    // The SID begins inside the entry at `SidStart` and runs on past that one DWORD, so its length
    // must come from the SID itself.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    result.writers.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  LPVOID beyond = nullptr;
  // Valid indexes end at AceCount - 1, so asking for AceCount must fail.
  EXPECT_FALSE(GetAce(dacl, dacl->AceCount, &beyond));
  // `owner` and `dacl` point into the descriptor; this one free releases them too, and must follow
  // the last use of both.
  EXPECT_EQ(LocalFree(descriptor), nullptr);
  return result;
}

TEST(DriveFileSecurity, OwnerAndWritersFollowTheModeBits) {
  winhost::testing::TempHostRoot root;
  const std::string folder = root.path() + "/drives/c/Windows/Temp";
  std::filesystem::create_directories(folder);
  struct Case {
    mode_t mode;
    std::vector<WELL_KNOWN_SID_TYPE> other_writers;
  };
  // The second octal digit decides about the Users group and the third about Everyone: in 0646 the
  // group's 4 lacks the write bit 2, while the others' 6 has it, so only the World SID is
  // expected.
  const Case cases[] = {
      {0600, {}},
      {0644, {}},
      {0664, {WinBuiltinUsersSid}},
      {0646, {WinWorldSid}},
      {0666, {WinBuiltinUsersSid, WinWorldSid}},
  };
  const std::vector<BYTE> system = WellKnown(WinLocalSystemSid);
  EXPECT_EQ(ProcessUser(), system) << "the process runs as the local system";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string file = folder + "/list.txt";
    std::ofstream(file) << "x";
    // The mode is set explicitly because the umask would otherwise shape it, and because later
    // rounds reuse the same file.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // The letter case differs from the names on disk, so the lookup has to ignore case.
    const Security security = Read("C:\\WINDOWS\\temp\\LIST.TXT");
    EXPECT_TRUE(security.owned_by_process_user);
    // The comparison covers order as well: the owner comes first, then the group, then everyone.
    std::vector<std::vector<BYTE>> expected = {system};
    for (WELL_KNOWN_SID_TYPE type : c.other_writers)
      expected.push_back(WellKnown(type));
    EXPECT_EQ(security.writers, expected);
  }
  EXPECT_TRUE(Read("C:\\Windows\\Temp").owned_by_process_user) << "folders too";

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoA("C:\\Windows\\Temp\\none.txt", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &descriptor),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetNamedSecurityInfoA("\\\\server\\share\\list.txt", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &descriptor),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetNamedSecurityInfoA("C:\\Windows", SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &descriptor),
            ERROR_INVALID_PARAMETER);
}

}  // namespace

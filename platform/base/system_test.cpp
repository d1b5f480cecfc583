/*
 * Checks the computer name, version and system information calls against small JSON descriptions
 * written by the tests themselves. The fixture writes a machine.json into a temporary directory
 * and points the WINHOST_MACHINE environment variable at it, so a fixture test has to call Use
 * before its first identity call. The results are then compared with the values in that
 * description. Two tests expect the process to exit on a bad description, and the last test runs
 * with the variable unset.
 */
#include "platform/base/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/errors.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

class SystemTest : public ::testing::Test {
 protected:
  // The identity is read once per description directory: each `name` is a description of its own.
  void Use(const std::string& identity, const std::string& name = "machine") {
    fs::path dir = fs::path(root_.path()) / name;
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the variable names its directory.
    std::ofstream(dir / "machine.json") << "{\"identity\": " << identity << "}";
    // The last argument lets a second Use in the same test replace the earlier value, which the
    // architecture loop needs.
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }
  // The variable belongs to the whole process and would otherwise still name this fixture's
  // directory in later tests.
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  winhost::testing::TempHostRoot root_;
};

// The computer name has 18 characters, so the 15 of a NetBIOS name cut it off before "-07". The
// suite mask 400 is 0x190, the sum of 0x0100, 0x0080 and 0x0010.
constexpr const char* kDomainMember = R"({
  "computer_name": "Blade-Enclosure-07", "dns_domain": "dc1.example.net",
  "os": {"major_version": 10, "minor_version": 0, "build_number": 20348, "service_pack": "Service Pack 2",
         "service_pack_major": 2, "product_type": "domain_controller", "suite_mask": 400}})";

TEST_F(SystemTest, ComputerNamesInEveryFormWithSizeProbes) {
  Use(kDomainMember);
  struct {
    COMPUTER_NAME_FORMAT format;
    std::u16string expected;
  } cases[] = {
      {ComputerNameNetBIOS, u"BLADE-ENCLOSURE"},
      {ComputerNameDnsHostname, u"Blade-Enclosure-07"},
      {ComputerNameDnsDomain, u"dc1.example.net"},
      {ComputerNameDnsFullyQualified, u"Blade-Enclosure-07.dc1.example.net"},
      {ComputerNamePhysicalNetBIOS, u"BLADE-ENCLOSURE"},
      {ComputerNamePhysicalDnsHostname, u"Blade-Enclosure-07"},
      {ComputerNamePhysicalDnsDomain, u"dc1.example.net"},
      {ComputerNamePhysicalDnsFullyQualified, u"Blade-Enclosure-07.dc1.example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    // The size asked for counts the NUL and the size reported on success doesn't:
    // "BLADE-ENCLOSURE" needs 16 and then reports 15.
    const DWORD needed = static_cast<DWORD>(c.expected.size() + 1);
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameExW(c.format, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    std::u16string buffer(needed, u'#');
    // One character short is the largest size that must still fail, so this catches a check that
    // forgets the NUL.
    size = needed - 1;
    EXPECT_FALSE(GetComputerNameExW(c.format, buffer.data(), &size));
    EXPECT_EQ(size, needed);

    size = needed;
    ASSERT_TRUE(GetComputerNameExW(c.format, buffer.data(), &size));
    EXPECT_EQ(size, needed - 1);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected);

    // The expected names are ASCII, so the narrow form has as many bytes as the wide one has
    // characters and `needed` holds for both.
    char narrow[260];
    size = sizeof narrow;
    ASSERT_TRUE(GetComputerNameExA(c.format, narrow, &size));
    EXPECT_EQ(size, needed - 1);
    EXPECT_EQ(std::u16string(narrow, narrow + size), c.expected);
  }
  DWORD size = 10;
  WCHAR buffer[10];
  SetLastError(0);
  // ComputerNameMax is one past the last real format, which makes it the first value to be
  // refused.
  EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, buffer, nullptr));
}

TEST_F(SystemTest, ComputerNameIsTheNetBiosName) {
  Use(kDomainMember);
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), "BLADE-ENCLOSURE");
  EXPECT_EQ(size, 15u);

  WCHAR small[8];
  // Eight characters can't hold the 15 of the name, and the size needed comes back as 15 + 1 = 16.
  size = 8;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameW(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 16u);
}

TEST_F(SystemTest, HostOutsideADomain) {
  // Without a "dns_domain" the full name is the host name alone, with no trailing dot, and asking
  // for the domain succeeds with an empty string of length 0.
  Use(R"({"computer_name": "edge01"})");
  WCHAR name[64];
  DWORD size = 64;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &size));
  EXPECT_EQ(std::u16string(name), u"edge01");
  size = 64;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsDomain, name, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(name[0], u'\0');
}

TEST_F(SystemTest, VersionRecords) {
  Use(kDomainMember);
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The parameter type is the short form, so the size field set above is what tells the call that
  // the extended fields are there to fill.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 20348u);
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 2");
  EXPECT_EQ(ex.wServicePackMajor, 2);
  EXPECT_EQ(ex.wProductType, VER_NT_DOMAIN_CONTROLLER);
  EXPECT_EQ(ex.wSuiteMask, VER_SUITE_DATACENTER | VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS);

  // The short form gets only its own fields: the bytes after it stay untouched.
  struct {
    OSVERSIONINFOW info;
    // Eight bytes is the difference between the two forms, 284 - 276, so the guard lies where the
    // extended fields would be written.
    unsigned char guard[8];
  } short_form{};
  short_form.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  std::memset(short_form.guard, 0xAB, sizeof short_form.guard);
  ASSERT_TRUE(GetVersionExW(&short_form.info));
  EXPECT_EQ(short_form.info.dwBuildNumber, 20348u);
  for (unsigned char b : short_form.guard)
    EXPECT_EQ(b, 0xAB);

  OSVERSIONINFOW wrong{};
  // 100 matches neither the short form (276) nor the extended one (284).
  wrong.dwOSVersionInfoSize = 100;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&wrong));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  OSVERSIONINFOEXA ansi{};
  ansi.dwOSVersionInfoSize = sizeof ansi;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ansi)));
  EXPECT_EQ(std::string(ansi.szCSDVersion), "Service Pack 2");
  EXPECT_EQ(ansi.wProductType, VER_NT_DOMAIN_CONTROLLER);

  RTL_OSVERSIONINFOW rtl{};
  rtl.dwOSVersionInfoSize = sizeof rtl;
  EXPECT_EQ(RtlGetVersion(&rtl), STATUS_SUCCESS);
  EXPECT_EQ(rtl.dwBuildNumber, 20348u);
  // `minor` starts at 1 because the expected value is 0, so a call that left it alone would be
  // noticed.
  DWORD major = 0, minor = 1, build = 0;
  RtlGetNtVersionNumbers(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 0xF0000000u | 20348u);
  EXPECT_EQ(GetVersion(), 10u | (20348u << 16));
}

TEST_F(SystemTest, MalformedIdentityIsAFatalConfigurationError) {
  Use(R"({"computer_name": "no spaces allowed"})");
  DWORD size = 0;
  // EXPECT_EXIT runs the call in a child process and matches its exit code and error output, so
  // the exit doesn't end the test run.
  EXPECT_EXIT(GetComputerNameExW(ComputerNameNetBIOS, nullptr, &size),
              ::testing::ExitedWithCode(winhost::kMachineErrorExitCode), "identity.computer_name must be");
}

TEST_F(SystemTest, NativeSystemInfoTakesTheDescribedArchitecture) {
  struct {
    const char* identity;
    WORD architecture;
  } cases[] = {
      {R"({"computer_name": "edge01"})", PROCESSOR_ARCHITECTURE_AMD64},
      {R"({"computer_name": "edge01", "processor_architecture": 0})", PROCESSOR_ARCHITECTURE_INTEL},
      {R"({"computer_name": "edge01", "processor_architecture": 6})", PROCESSOR_ARCHITECTURE_IA64},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    // This gives machine1, machine2 and machine3; under one shared name the later cases would
    // still see the first architecture.
    Use(c.identity, "machine" + std::to_string(++n));
    SYSTEM_INFO info;
    std::memset(&info, 0xCC, sizeof info);
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, c.architecture);
    EXPECT_EQ(info.wReserved, 0);
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    SYSTEM_INFO own;
    // The two records start from different fill bytes and the structure has no padding, so they
    // compare equal only if both calls set all 48 bytes alike.
    std::memset(&own, 0x5A, sizeof own);
    GetSystemInfo(&own);
    EXPECT_EQ(std::memcmp(&own, &info, sizeof own), 0);
  }
}

TEST_F(SystemTest, ProcessorArchitectureOutOfRangeIsAConfigurationError) {
  // 70000 is above 65535, the largest value a WORD can hold.
  Use(R"({"computer_name": "edge01", "processor_architecture": 70000})");
  SYSTEM_INFO info{};
  EXPECT_EXIT(GetNativeSystemInfo(&info), ::testing::ExitedWithCode(winhost::kMachineErrorExitCode),
              "identity.processor_architecture is out of range");
}

TEST(System, SampleServer) {
  // With no directory named, the identity comes from a default description. The dot looked for at
  // the end shows that its full name has a domain part.
  unsetenv("WINHOST_MACHINE");
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwBuildNumber, 17763u);
  EXPECT_EQ(ex.wProductType, VER_NT_SERVER);
  EXPECT_EQ(ex.wServicePackMajor, 0);
  char fqdn[260];
  DWORD size = sizeof fqdn;
  ASSERT_TRUE(GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, fqdn, &size));
  EXPECT_NE(std::string(fqdn).find('.'), std::string::npos);
}

}  // namespace

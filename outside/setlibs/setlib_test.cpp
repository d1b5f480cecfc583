// The SET-command library stand-ins: what a call records, the injected result, and a library that
// does not load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agents/framework/engine.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// A file that can't be opened reads as an empty text, so a missing log shows up as a failed
// comparison in the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteResult(const char16_t* name, DWORD result) {
  const std::u16string path = std::u16string(u"SOFTWARE\\WinhostStandIns\\") + name;
  HKEY key = nullptr;
  // A failed ASSERT leaves only this helper, not the calling test, which runs on and fails at its
  // next expectation about the result.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(key, u"Result", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&result), sizeof(result)),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

class SetLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is reached through the loader and its exported table. The table pointer comes
    // from the module, so it must not be used after TearDown frees it.
    engine_module_ = LoadLibraryA("pelham.dll");
    ASSERT_NE(engine_module_, nullptr);
    engine_ = reinterpret_cast<const EngineFunctionTable*>(
        GetProcAddress(engine_module_, kEngineFunctionTableExport));
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, so the module may be null here.
    if (engine_module_ != nullptr) FreeLibrary(engine_module_);
  }

  // As a member, the temporary root exists before SetUp loads the engine and outlives TearDown, so
  // it is there for the whole life of the module.
  winhost::testing::TempHostRoot root_;
  HMODULE engine_module_ = nullptr;
  const EngineFunctionTable* engine_ = nullptr;
};

TEST_F(SetLibraries, EachCallIsRecordedAndAnswersTheInjectedResult) {
  MibSetLibrary halwick{"halwick.dll", nullptr, 0, {}};
  MibSetLibrary brisco{"brisco.dll", nullptr, 0, {}};
  MibSetLibrary fernlea{"fernlea.dll", nullptr, 0, {}};
  ASSERT_EQ(engine_->LoadSetLibrary(&halwick), 0u);
  ASSERT_EQ(engine_->LoadSetLibrary(&brisco), 0u);
  ASSERT_EQ(engine_->LoadSetLibrary(&fernlea), 0u);
  // The libraries come from one source and export the same function name. Differing entries show
  // that each name got its own copy and not the first one loaded.
  ASSERT_NE(halwick.entry, brisco.entry);
  ASSERT_NE(fernlea.entry, halwick.entry);

  UINT arcs[] = {22, 8, 0};
  AsnObjectIdentifier instance{3, arcs};
  AsnAny gauge{};
  gauge.asnType = ASN_GAUGE32;
  gauge.asnValue.unsigned32 = 5;
  EXPECT_EQ(halwick.entry(306, &instance, &gauge), 0u);

  // The leading zero byte checks that the value is logged by its length and not cut at the first
  // NUL; 0xAB checks a byte above the ASCII range.
  BYTE bytes[] = {0x00, 0xAB, 0x7F};
  AsnAny octets{};
  octets.asnType = ASN_OCTETSTRING;
  octets.asnValue.string = AsnOctetString{bytes, 3, FALSE};
  // The value is written between two calls on the same loaded library: the first answered 0 with
  // nothing configured, the next must answer 5 without a reload.
  WriteResult(u"halwick", 5);  // read on every call
  EXPECT_EQ(halwick.entry(310, nullptr, &octets), 5u);
  AsnAny integer{};
  integer.asnType = ASN_INTEGER;
  integer.asnValue.number = -3;
  // The instance -3 is sent with is the same as before, but the answer is 0: the 5 written for
  // halwick must not reach brisco. The negative number also checks the signed path.
  EXPECT_EQ(brisco.entry(7, &instance, &integer), 0u);
  // A scalar's command has no instance; its result is fernlea's own.
  WriteResult(u"fernlea", 3);
  EXPECT_EQ(fernlea.entry(234, nullptr, &octets), 3u);

  // Whole files are compared, so an extra or missing line fails too. The types are the SNMP tags:
  // 66 for a gauge, 4 for an octet string, 2 for an integer.
  EXPECT_EQ(ReadFile(root_.path() + "/setlibs/halwick.jsonl"),
            "{\"library\":\"halwick\",\"command\":306,\"instance\":\"22.8.0\",\"type\":66,\"value\":5}\n"
            "{\"library\":\"halwick\",\"command\":310,\"instance\":null,\"type\":4,\"value\":\"00ab7f\"}\n");
  EXPECT_EQ(ReadFile(root_.path() + "/setlibs/brisco.jsonl"),
            "{\"library\":\"brisco\",\"command\":7,\"instance\":\"22.8.0\",\"type\":2,\"value\":-3}\n");
  EXPECT_EQ(ReadFile(root_.path() + "/setlibs/fernlea.jsonl"),
            "{\"library\":\"fernlea\",\"command\":234,\"instance\":null,\"type\":4,\"value\":\"00ab7f\"}\n");
}

TEST_F(SetLibraries, AFileThatIsNoLibraryDoesNotLoad) {
  const std::string folder = root_.path() + "/not-a-library";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/libhalwick.so") << "not a library";
  const char* old = std::getenv("WINHOST_LIBRARY_PATH");
  // The old value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = old != nullptr ? old : "";
  setenv("WINHOST_LIBRARY_PATH", folder.c_str(), 1);
  MibSetLibrary halwick{"halwick.dll", nullptr, 0, {}};
  // EXPECT and not ASSERT, so that the environment is restored below even when the check fails.
  EXPECT_NE(engine_->LoadSetLibrary(&halwick), 0u);
  EXPECT_EQ(halwick.entry, nullptr);
  // An unset variable and an empty one are different states, so each is put back in its own way.
  if (old != nullptr) {
    setenv("WINHOST_LIBRARY_PATH", previous.c_str(), 1);
  } else {
    unsetenv("WINHOST_LIBRARY_PATH");
  }
}

}  // namespace

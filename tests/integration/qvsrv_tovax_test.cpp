// libqvsrv's TOVAX scripts against the simulator's TOVAX engine: the script in chunks, the RESPONSE
// statuses and messages, the engine's faults, and host files served from the one folder the setting
// names (files outside it refused).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "libqvsrv/mpc/tovax.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Scripts travel over a real channel to a separate simulator process, and what comes back is
// gathered in one record per run: return code, status, message, response text and the pieces
// passed to the callback. The fixture starts the simulator before it opens the channel, and its
// Command helper sets up faults or fetches the engine's log to show what arrived. The last two
// tests need neither process nor channel: they call the file-name rule and the reply parser
// directly with tables of cases.
struct ScriptRun {
  DWORD result = 0;
  std::string response;
  std::string message;
  DWORD status = 0;
  std::vector<std::string> texts;  // what the callback saw
};

// Owns the simulator and the one channel each test uses. Script runs a script on that channel, and
// ServeFrom has to come before scripts that touch host files.
class QvsrvTovax : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before the simulator starts, so that the child inherits it. The
    // next line gives this process the same scale, so timeouts on both sides agree.
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    qvsrv::MpcForgetProcessorStateForTesting();
    std::filesystem::create_directories(host_.path() + "/drives/c/Data/served");
    // Start returns an error text, and an empty one means success. The channel is created only
    // after this and after MpcInitialize.
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    MpcInitialize();
    ASSERT_EQ(MpcCreate(&channel_), 0u);
  }
  void TearDown() override {
    // Reverse order of SetUp: the simulator stays up until the channel is closed and the library
    // has shut down.
    MpcClose(channel_);
    MpcTerminate();
    simulator_.Stop();
  }
  void ServeFrom(const char16_t* folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\libqvsrv", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    const std::u16string value(folder);
    // The size is in bytes and includes the terminating zero, as REG_SZ data requires: two bytes
    // for each character plus two.
    ASSERT_EQ(RegSetValueExW(key, u"TovaxFileFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              0);
    RegCloseKey(key);
  }
  ScriptRun Script(const std::string& script, int response_length = 65536, int message_length = 256) {
    ScriptRun run;
    // Both buffers start full of 'X', so a missing terminator or an untouched buffer shows up in
    // the comparison. response_length must be at least 1, because the buffer is read back as a C
    // string.
    std::vector<char> response(static_cast<std::size_t>(response_length), 'X');
    std::vector<char> message(static_cast<std::size_t>(message_length > 0 ? message_length : 1), 'X');
    // A message length of 0 passes a null pointer. The callback captures nothing, so it can serve
    // as a plain function pointer, and it reaches the record through the user argument.
    run.result = MpcTOVAX(
        channel_, script.c_str(), response.data(), response_length,
        message_length > 0 ? message.data() : nullptr, message_length, &run.status,
        [](void* user, const char* text) { static_cast<ScriptRun*>(user)->texts.emplace_back(text); }, &run);
    run.response = response.data();
    if (message_length > 0) run.message = message.data();
    return run;
  }
  std::string Command(const std::string& line) { return simulator_.Command(line); }
  std::string Drive(const std::string& relative) { return host_.path() + "/drives/c/" + relative; }

  winhost::testing::TempHostRoot host_;
  xmcsim::SimulatorProcess simulator_;
  HCHANNEL channel_ = nullptr;
};

TEST_F(QvsrvTovax, AScriptGoesOutInChunksOfAtMost2048Bytes) {
  std::string script = "<TOVAX><ECHO TEXT=\"hello\"/>";
  // The padding is what is left of 5000 after the text so far, the comment marks of 4 and 3
  // characters and the closing tag of 8.
  script += "<!--" + std::string(5000 - script.size() - 4 - 3 - 8, 'p') + "-->";
  script += "</TOVAX>";
  ASSERT_EQ(script.size(), 5000u);
  const ScriptRun run = Script(script);
  EXPECT_EQ(run.result, 0u);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.message, "No error");
  EXPECT_NE(run.response.find("<ECHO>hello</ECHO>"), std::string::npos) << run.response;
  EXPECT_EQ(run.response.find("</TOVAX>"), std::string::npos) << "cut at the closing tag";
  const std::string events = Command("tovax");
  // The log must show 2048, 2048 and 904 bytes in that order, 5000 in all. Each search starts
  // behind the previous hit, so one entry can't count twice.
  const std::size_t first = events.find("script 2048 bytes");
  ASSERT_NE(first, std::string::npos) << events;
  const std::size_t second = events.find("script 2048 bytes", first + 1);
  ASSERT_NE(second, std::string::npos) << events;
  EXPECT_NE(events.find("script 904 bytes", second), std::string::npos) << events;
  EXPECT_FALSE(run.texts.empty());
  // The channel is free again for another script.
  EXPECT_EQ(Script("<TOVAX><ECHO TEXT=\"again\"/></TOVAX>").result, 0u);
}

TEST_F(QvsrvTovax, ResponseStatusesMessagesAndFaults) {
  // A row may name a fault for the simulator to produce; an empty fault leaves the engine as it
  // is. Statuses may be hexadecimal, or octal with a leading zero, so "010" comes back as 8.
  // Status 0x003C counts as success and loses its message. With "busy" and "parse" the call itself
  // fails, so status stays 0 and the message empty.
  struct Case {
    std::string script;
    std::string fault;
    DWORD result;
    DWORD status;
    std::string message;
  } cases[] = {
      {"<TOVAX><FAIL STATUS='0' MESSAGE='fine'/></TOVAX>", "", 0, 0, "fine"},
      {"<TOVAX><FAIL STATUS=\"0x003C\" MESSAGE=\"later\"/></TOVAX>", "", 0, 0, ""},
      {"<TOVAX><FAIL STATUS=\"0x0004\" MESSAGE=\"Bad value\"/><ECHO TEXT=\"x\"/></TOVAX>", "", 14109, 4,
       "Bad value"},
      {"<TOVAX><FAIL STATUS=\"010\" MESSAGE='octal'/></TOVAX>", "", 14109, 8, "octal"},
      {"<TOVAX><ECHO TEXT=\"x\"/></TOVAX>", "no-close", 14109, 0xFFFFFFFF, "Invalid response format"},
      {"<TOVAX><ECHO TEXT=\"x\"/></TOVAX>", "busy", 170, 0, ""},
      {"<TOVAX><ECHO TEXT=\"x\"/></TOVAX>", "parse", 13, 0, ""},
      {"no script language here </TOVAX>", "", 13, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + c.fault);
    if (!c.fault.empty()) {
      // Requested right before the script it is meant for. The successful script at the end of the
      // test shows that no fault lingers.
      ASSERT_EQ(Command("tovax-fault " + c.fault), "ok\n");
    }
    const ScriptRun run = Script(c.script);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.message, c.message);
  }
  // Blank text is a script with invalid content, 13, while a null pointer is an invalid parameter,
  // 87.
  EXPECT_EQ(Script("  \r\n\t ").result, 13u);
  EXPECT_EQ(MpcTOVAX(channel_, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), 87u);
  // A response buffer of one byte gets only its terminator; the script still runs.
  const ScriptRun small = Script("<TOVAX><ECHO TEXT=\"x\"/></TOVAX>", 1);
  EXPECT_EQ(small.result, 0u);
  EXPECT_EQ(small.response, "");
  EXPECT_EQ(small.message, "No error");
}

TEST_F(QvsrvTovax, HostFilesComeOnlyFromTheServedFolder) {
  ServeFrom(u"C:\\Data\\served");
  // The reply carries file contents as hex digits, so these five bytes must appear as 0102037a7a.
  std::ofstream(Drive("Data/served/config.bin"), std::ios::binary) << std::string("\x01\x02\x03zz", 5);
  std::ofstream(Drive("Data/secret.txt"), std::ios::binary) << "do not read";
  std::string big(5000, 'q');
  std::ofstream(Drive("Data/served/big.bin"), std::ios::binary) << big;

  ScriptRun read = Script("<TOVAX><READ_FILE NAME=\"config.bin\"/></TOVAX>");
  EXPECT_EQ(read.result, 0u);
  EXPECT_NE(read.response.find("<FILE NAME=\"config.bin\" SIZE=\"5\">0102037a7a</FILE>"), std::string::npos)
      << read.response;
  read = Script("<TOVAX><READ_FILE NAME=\"big.bin\"/></TOVAX>");
  EXPECT_NE(read.response.find("SIZE=\"5000\""), std::string::npos);

  const ScriptRun written = Script("<TOVAX><WRITE_FILE NAME=\"out.bin\" DATA=\"00ff10\"/></TOVAX>");
  EXPECT_EQ(written.result, 0u);
  std::ifstream out(Drive("Data/served/out.bin"), std::ios::binary);
  // The data starts with a zero byte, so the expected string needs its explicit length of 3;
  // without it, it would be empty.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>()),
            std::string("\x00\xff\x10", 3));

  // These names climb out of the folder, start at a root, drive or server, name a device, or are
  // empty. The secret file does exist, so a refusal of a path that leads to it isn't just a
  // missing file.
  for (const char* name :
       {"..\\secret.txt", "C:\\Data\\secret.txt", "\\Data\\secret.txt", "\\\\server\\share\\x",
        "C:secret.txt", "sub\\..\\..\\secret.txt", "CON", "nul.txt", "COM1", "", "a/../../x"}) {
    SCOPED_TRACE(name);
    const ScriptRun refused = Script(std::string("<TOVAX><READ_FILE NAME=\"") + name + "\"/></TOVAX>");
    EXPECT_EQ(refused.result, 14109u);
    EXPECT_EQ(refused.message, "Cannot open host file");
    EXPECT_EQ(refused.response.find("do not read"), std::string::npos);
  }
  // Writing has to obey the same rule as reading, and a refused write must not leave a file
  // behind.
  const ScriptRun create = Script("<TOVAX><WRITE_FILE NAME=\"..\\planted.txt\" DATA=\"41\"/></TOVAX>");
  EXPECT_EQ(create.result, 14109u);
  EXPECT_FALSE(std::filesystem::exists(Drive("Data/planted.txt")));
  EXPECT_NE(Command("tovax").find("open answered 0"), std::string::npos);
}

TEST(QvsrvTovaxNames, TheServedFolderRules) {
  // Subfolders are allowed with either slash. "a\..\b" is refused although it would stay inside
  // the folder, and a colon is refused in any position. Device names count even with an extension,
  // as in PRN.log, but COM0 is an ordinary name.
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"config.bin", true},    {"sub\\file.txt", true}, {"sub/file.txt", true}, {"..", false},
      {"a\\..\\b", false},     {"\\root", false},       {"/root", false},       {"C:x", false},
      {"\\\\?\\C:\\x", false}, {"PRN.log", false},      {"lpt9", false},        {"COM0", true},
      {"CONOUT$", false},      {"a\\\\b", false},       {"trailing\\", false},  {"x:stream", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvsrv::TovaxFileNameAllowed(c.name, 256), c.allowed) << c.name;
  // A name that does not end within its field.
  const std::string unterminated(256, 'a');
  // All 256 characters of the field are used, so the terminator lies outside it. Starting one
  // character later leaves 255 and puts the terminator in the last place.
  EXPECT_FALSE(qvsrv::TovaxFileNameAllowed(unterminated.c_str(), 256));
  EXPECT_TRUE(qvsrv::TovaxFileNameAllowed(unterminated.c_str() + 1, 256));
}

TEST(QvsrvTovaxReplies, ParseTable) {
  // The texts of a row are fed in order to one parser state. A closing tag cuts the text only once
  // a RESPONSE tag has been seen, so "before</TOVAX>" is kept whole while "x</TOVAX>tail" adds
  // just "x". When two RESPONSE tags arrive, the later message replaces the earlier one.
  struct Case {
    std::vector<std::string> texts;
    DWORD status;
    std::string message;
    std::string response;
  } cases[] = {
      {{"<RESPONSE STATUS=\"0\" MESSAGE='ok fine'/>\r\nafter"}, 0, "ok fine", "after"},
      {{"<RESPONSE STATUS=\"0x12\" MESSAGE=\"bad\"/>"}, 0x12, "bad", ""},
      {{"<RESPONSEX STATUS=\"4\"/>plain"}, 0, "", "<RESPONSEX STATUS=\"4\"/>plain"},
      {{"<RESPONSE STATUS=\"4\""}, 0xFFFFFFFF, "Invalid response format", ""},
      {{"before</TOVAX>", "<RESPONSE STATUS=\"0\" MESSAGE=\"m\"/>\nx</TOVAX>tail"},
       0,
       "m",
       "before</TOVAX>x"},
      {{"<RESPONSE STATUS=\"0\" MESSAGE=\"first\"/>", "<RESPONSE STATUS=\"0\" MESSAGE=\"second\"/>"},
       0,
       "second",
       ""},
      {{"<RESPONSE MESSAGE=\"no status\"/>"}, 0, "no status", ""},
  };
  for (const Case& c : cases) {
    char response[64] = {};
    char message[16] = {};
    qvsrv::TovaxReplyState state;
    state.response = response;
    // The room leaves out one byte for the terminator.
    state.response_room = sizeof response - 1;
    state.message = message;
    state.message_room = sizeof message - 1;
    for (const std::string& text : c.texts) {
      // The parser takes a writable pointer, so it gets a copy and the table's text stays intact
      // for the failure messages.
      std::string copy = text;
      qvsrv::ParseTOVAXResponse(copy.data(), state);
    }
    EXPECT_EQ(state.status, c.status) << c.texts[0];
    // The message buffer holds 15 characters, so "Invalid response format" must arrive as "Invalid
    // respons".
    EXPECT_EQ(std::string(message), c.message.substr(0, 15)) << c.texts[0];
    EXPECT_EQ(std::string(response), c.response) << c.texts[0];
  }
}

}  // namespace

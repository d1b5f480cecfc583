// The component protocol without a description: the command line, install states and their messages,
// properties, and Install in discovery mode and with its worker thread.
#include "libqvsrv/component/tessel_component.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/component/self_discovery.h"
#include "platform/crt/crt.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"

namespace {

using qvsrv::KPZINSTALLSTATE;
using qvsrv::SelfDiscovery;
using qvsrv::TesselComponent;

// Guards g_output. The output callback is a plain function pointer without a context argument, so
// the captured lines have to go into a global.
std::mutex g_output_lock;
std::vector<std::u16string> g_output;

// Expands the format the way the host's output function would and returns the length, as printf
// does. The text is formatted before the lock is taken, so the lock covers only the append.
int CaptureOutput(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = crt::FormatV(format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_output_lock);
  g_output.push_back(text);
  return static_cast<int>(text.size());
}

// A component that records what the base hands to its hooks.
class TestComponent : public TesselComponent {
 public:
  // The base holds the writer as a plain pointer it does not own, so the writer has to outlive the
  // component. Null gives a component that does not support discovery.
  explicit TestComponent(SelfDiscovery* writer = nullptr) { discovery_ = writer; }

  // Records the name and then delegates, so the base's handling of "d" still runs. The name
  // arrives without its leading characters: "/d" and "--d" both record "d".
  bool ParseCmdLineSwitch(const WCHAR* name, int& index, int& argc, WCHAR**& argv) override {
    switches.emplace_back(name);
    return TesselComponent::ParseCmdLineSwitch(name, index, argc, argv);
  }
  // Runs on the thread Install starts. The fields written here are plain members, so a test reads
  // them only after Install has returned.
  void InstallWorker(InstallParameters* parameters) override {
    ++worker_calls;
    worker_thread = GetCurrentThreadId();
    silent_seen = parameters->silent;
    value_seen = parameters->value;
    text_seen = parameters->text != nullptr ? parameters->text : u"";
    // A SendMessageW to a window of another thread blocks until that thread handles the message.
    // If Install only waited and did not serve messages, the worker would hang here.
    if (window != nullptr) served = SendMessageW(window, WM_USER + 1, 0, 0);
    qvsrv::CopyMessage(parameters->message, qvsrv::KPZ_MESSAGE_LENGTH, worker_message);
    // A worker supplies only the result; the done flag is not touched in this override.
    parameters->result.store(worker_result);
  }
  // Does not call the base's version. The counter lets a test tell a call with result 0 from no
  // call.
  void PostInstall(bool silent, DWORD result) override {
    post_install_silent = silent;
    post_install_result = result;
    ++post_install_calls;
  }
  // Opens protected texts of the base to the tests, since a component without a description
  // otherwise keeps its defaults.
  void SetStrings(const std::u16string& name, const std::u16string& current) {
    name_ = name;
    current_version_ = current;
  }
  void SetFlags(bool silent_install, bool silent_update, bool downgrade, bool tpm) {
    supports_silent_install_ = silent_install;
    supports_silent_update_ = silent_update;
    supports_downgrade_ = downgrade;
    tpm_enabled_ = tpm;
  }

  std::vector<std::u16string> switches;
  int worker_calls = 0;
  DWORD worker_thread = 0;
  bool silent_seen = false;
  DWORD value_seen = 0;
  std::u16string text_seen;
  std::u16string worker_message;
  DWORD worker_result = 0;
  HWND window = nullptr;
  LRESULT served = 0;
  bool post_install_silent = false;
  // No test's worker returns 99, so a PostInstall that never ran cannot be mistaken for one that
  // got 0 or 1.
  DWORD post_install_result = 99;
  int post_install_calls = 0;
};

// An argument vector of wide texts that lives as long as the object.
class Arguments {
 public:
  // Copies all the texts first and takes the pointers in a second pass. Growing texts_ can move
  // its strings, and a short string keeps its characters inside the object, so a pointer taken
  // during the first loop could dangle.
  Arguments(std::initializer_list<const char16_t*> arguments) {
    for (const char16_t* a : arguments)
      texts_.emplace_back(a);
    for (std::u16string& t : texts_)
      pointers_.push_back(t.data());
    // The vector ends with a null pointer like the argv of main; argc() does not count it.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  WCHAR** argv() { return pointers_.data(); }

 private:
  std::vector<std::u16string> texts_;
  std::vector<WCHAR*> pointers_;
};

class TesselComponentTest : public ::testing::Test {
 protected:
  // The captured output is global, so lines of an earlier test would otherwise show up in this
  // one's comparison.
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_output_lock);
    g_output.clear();
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<std::u16string> Output() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    return g_output;
  }
};

TEST_F(TesselComponentTest, StartsWithItsDefaultTexts) {
  TestComponent component;
  EXPECT_EQ(component.GetName(), u"(Name)");
  EXPECT_EQ(component.GetDescription(), u"(Description)");
  EXPECT_EQ(component.GetCurrentVersion(), u"Unknown");
  EXPECT_EQ(component.GetNewVersion(), u"Unknown");
  EXPECT_EQ(component.GetCurrentInstallState(), qvsrv::KPZSTATE_UNKNOWN);
  EXPECT_FALSE(component.DiscoveryRequested());
  EXPECT_FALSE(component.InitializationFailed());
  EXPECT_EQ(component.GetComponentXML(), nullptr);
  EXPECT_EQ(component.GetErrorMessage(), u"");
}

// Parses each command line with a fresh writer and component, because the discovery request, the
// file name and the recorded switches all stay set after parsing.
TEST_F(TesselComponentTest, TheDiscoverySwitchInEveryFormAndItsFile) {
  struct Case {
    std::initializer_list<const char16_t*> arguments;
    bool requested;
    std::u16string file;  // the writer's file name after parsing
    std::vector<std::u16string> switches;
  };
  // The file name is the default when /d has no parameter, and stays empty when discovery was not
  // requested. At most two dashes are removed: "---d" arrives as "-d" and is unknown. A lone "-"
  // arrives as an empty switch name, unless it directly follows /d, where it is taken as the file.
  const Case cases[] = {
      {{u"prog", u"/d"}, true, u"KP099999_disc.xml", {u"d"}},
      {{u"prog", u"-d"}, true, u"KP099999_disc.xml", {u"d"}},
      {{u"prog", u"--D"}, true, u"KP099999_disc.xml", {u"D"}},
      {{u"prog", u"/d", u"file.xml"}, true, u"file.xml", {u"d"}},
      // A switch after /d is no file name and reaches the switch parser itself.
      {{u"prog", u"/d", u"/s"}, true, u"KP099999_disc.xml", {u"d", u"s"}},
      {{u"prog", u"/d", u"-x"}, true, u"KP099999_disc.xml", {u"d", u"x"}},
      // A lone "-" is a parameter.
      {{u"prog", u"/d", u"-"}, true, u"-", {u"d"}},
      // Arguments that are no switches are skipped, the program's own name too.
      {{u"/d", u"d", u"file.xml"}, false, u"", {}},
      {{u"prog", u"/dd", u"---d", u"-"}, false, u"", {u"dd", u"-d", u""}},
      {{u"prog", u"/s", u"/d", u"C:\\out\\disc.xml", u"/q"}, true, u"C:\\out\\disc.xml", {u"s", u"d", u"q"}},
  };
  for (const Case& c : cases) {
    // Declared before the component, which points to it, and so destroyed after it.
    SelfDiscovery writer;
    TestComponent component(&writer);
    Arguments arguments(c.arguments);
    component.ParseCmdLine(arguments.argc(), arguments.argv());
    EXPECT_EQ(component.DiscoveryRequested(), c.requested) << arguments.argc();
    EXPECT_EQ(writer.file_name, c.file);
    EXPECT_EQ(component.switches, c.switches);
  }
}

// With no writer there is nowhere to store the file name, yet the request must be remembered:
// Install reports from it that discovery is not supported.
TEST_F(TesselComponentTest, TheSwitchWithoutAWriterStillAsksForDiscovery) {
  TestComponent component;
  Arguments arguments{u"prog", u"/D", u"ignored.xml"};
  component.ParseCmdLine(arguments.argc(), arguments.argv());
  EXPECT_TRUE(component.DiscoveryRequested());
}

// Calls the helper from each position of a six-element vector. From 1 it returns "value" and moves
// to 2; from 2 and 3 it meets "/y" and "-z" and returns null; from 4 it accepts the lone "-"; from
// 5 the next index, 6, equals argc, so there is nothing left.
TEST_F(TesselComponentTest, ParameterAfterSwitch) {
  TestComponent component;
  Arguments arguments{u"prog", u"/x", u"value", u"/y", u"-z", u"-"};
  // The helper takes the count and the vector by reference, so both need variables of their own.
  int argc = arguments.argc();
  WCHAR** argv = arguments.argv();
  int index = 1;
  const WCHAR* value = component.GetParameterAfterSwitch(index, argc, argv);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"value");
  EXPECT_EQ(index, 2);
  index = 2;
  EXPECT_EQ(component.GetParameterAfterSwitch(index, argc, argv), nullptr) << "/y";
  index = 3;
  EXPECT_EQ(component.GetParameterAfterSwitch(index, argc, argv), nullptr) << "-z";
  EXPECT_EQ(index, 3);
  index = 4;
  value = component.GetParameterAfterSwitch(index, argc, argv);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"-");
  index = 5;
  EXPECT_EQ(component.GetParameterAfterSwitch(index, argc, argv), nullptr) << "the end";
}

// Covers the states on both sides of the valid range: 0, 9 and -1 are reported as 8 with the
// internal error text. A message set by the component shows up for 6 and 7, where 7 has a default
// text to replace, but is dropped for 1 and 4.
TEST_F(TesselComponentTest, InstallStatesAndTheirMessages) {
  struct Case {
    int state;
    std::u16string error;
    int reported;
    std::u16string message;
    bool ok_to_install;
  };
  const Case cases[] = {
      {0, u"", 8, u"Internal component error!", false},
      {1, u"ignored", 1, u"", true},
      {2, u"", 2, u"", true},
      {3, u"", 3, u"", true},
      {4, u"ignored", 4, u"", false},
      {5, u"", 5, u"", true},
      {6, u"", 6, u"", false},
      {6, u"Not for this server.", 6, u"Not for this server.", false},
      {7, u"", 7, u"The component is incomplete or damaged.", false},
      {7, u"Missing driver.", 7, u"Missing driver.", false},
      {8, u"", 8, u"Internal component error!", false},
      {9, u"", 8, u"Internal component error!", false},
      {-1, u"", 8, u"Internal component error!", false},
  };
  for (const Case& c : cases) {
    TestComponent component;
    component.SetInstallState(c.state);
    // Rows without an error text skip the call, so they show the message the base chooses by
    // itself.
    if (!c.error.empty()) component.SetErrorMessage(c.error.c_str());
    KPZINSTALLSTATE record;
    // The record starts with an impossible state and a message without terminator, so a field left
    // unwritten or a text left unterminated is noticed.
    record.state = -5;
    std::fill(std::begin(record.message), std::end(record.message), u'x');
    EXPECT_TRUE(component.GetInstallState(&record));
    EXPECT_EQ(record.state, c.reported) << c.state;
    EXPECT_EQ(std::u16string(record.message), c.message) << c.state;
    EXPECT_EQ(component.OkToInstall(), c.ok_to_install) << c.state;
  }
}

// Sets an installable state first to show that InitFailed overwrites it, then tries another one to
// show that later calls cannot lift the block.
TEST_F(TesselComponentTest, AFailedInitialisationPinsTheStateAtNotAllowed) {
  TestComponent component;
  component.SetInstallState(qvsrv::KPZSTATE_NOTINSTALLEDNEEDED);
  component.InitFailed();
  EXPECT_TRUE(component.InitializationFailed());
  EXPECT_EQ(component.GetCurrentInstallState(), qvsrv::KPZSTATE_INSTALLNOTALLOWED);
  component.SetInstallState(qvsrv::KPZSTATE_INSTALLEDOLDER);
  EXPECT_EQ(component.GetCurrentInstallState(), qvsrv::KPZSTATE_INSTALLNOTALLOWED);
  KPZINSTALLSTATE record;
  component.GetInstallState(&record);
  EXPECT_EQ(std::u16string(record.message), u"The component is incomplete or damaged.");
  EXPECT_FALSE(component.OkToInstall());
}

// A text of 700 characters is cut to 511, and the terminator takes index 511, the last of the 512.
TEST_F(TesselComponentTest, ALongMessageIsCutWithItsTerminator) {
  TestComponent component;
  component.SetInstallState(qvsrv::KPZSTATE_INSTALLNOTALLOWED);
  const std::u16string long_text(700, u'm');
  component.SetErrorMessage(long_text.c_str());
  KPZINSTALLSTATE record;
  component.GetInstallState(&record);
  EXPECT_EQ(std::u16string(record.message), long_text.substr(0, qvsrv::KPZ_MESSAGE_LENGTH - 1));
  EXPECT_EQ(record.message[qvsrv::KPZ_MESSAGE_LENGTH - 1], 0);
}

TEST_F(TesselComponentTest, Properties) {
  TestComponent component;
  component.SetStrings(u"Sample ROM", u"2.16");
  component.SetFlags(true, false, true, false);
  component.SetInstallState(qvsrv::KPZSTATE_INSTALLEDOLDER);

  // Text properties are copied whole, without a size check, so the buffer has to hold the longest
  // one read here: "(Description)", 13 characters and the terminator.
  WCHAR text[64];
  EXPECT_TRUE(component.GetProperty(qvsrv::KPZPROP_NAME, text, 0, nullptr));
  EXPECT_EQ(std::u16string(text), u"Sample ROM");
  EXPECT_TRUE(component.GetProperty(qvsrv::KPZPROP_DESCRIPTION, text, 0, nullptr));
  EXPECT_EQ(std::u16string(text), u"(Description)");
  EXPECT_TRUE(component.GetProperty(qvsrv::KPZPROP_VERSIONCURRENT, text, 0, nullptr));
  EXPECT_EQ(std::u16string(text), u"2.16");
  EXPECT_TRUE(component.GetProperty(qvsrv::KPZPROP_VERSIONNEW, text, 0, nullptr));
  EXPECT_EQ(std::u16string(text), u"Unknown");

  KPZINSTALLSTATE record;
  EXPECT_TRUE(component.GetProperty(qvsrv::KPZPROP_INSTALLSTATE, &record, 0, nullptr));
  EXPECT_EQ(record.state, qvsrv::KPZSTATE_INSTALLEDOLDER);

  struct Flag {
    DWORD id;
    std::uint32_t expected;
  };
  for (const Flag& f :
       {Flag{qvsrv::KPZPROP_SUPPORTSILENTINSTALL, 1}, Flag{qvsrv::KPZPROP_SUPPORTSILENTUPDATE, 0},
        Flag{qvsrv::KPZPROP_SUPPORTDOWNGRADE, 1}, Flag{qvsrv::KPZPROP_TPMENABLED, 0}}) {
    // The filled pattern shows whether the whole 32-bit value is written. If only the low byte
    // were stored, a true flag would read 0xAAAAAA01 and not 1.
    std::uint32_t value = 0xAAAAAAAA;
    EXPECT_TRUE(component.GetProperty(f.id, &value, 0, nullptr)) << f.id;
    EXPECT_EQ(value, f.expected) << f.id;
  }

  // The log structure and unknown ids write nothing and answer false.
  for (DWORD id : {qvsrv::KPZPROP_SETLOGSTRUCT, DWORD{0}, DWORD{11}, DWORD{0xFFFFFFFF}}) {
    unsigned char buffer[16];
    // Any byte written for a refused property would replace the pattern, so the loop below finds
    // even a partial write.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_FALSE(component.GetProperty(id, buffer, 0, nullptr)) << id;
    for (unsigned char b : buffer)
      ASSERT_EQ(b, 0x5A) << id;
  }
}

// Sets the writer's failed flag by hand and never calls PerformDiscovery, since Install only reads
// that flag in discovery mode.
TEST_F(TesselComponentTest, DiscoveryModeReportsAndStartsNoThread) {
  struct Case {
    bool with_writer;
    bool writer_failed;
    DWORD result;
    std::u16string message;
  };
  const Case cases[] = {
      {false, false, 0, u"This component does not support discovery!"},
      {true, true, 0, u"Discovery failed!"},
      {true, false, 1, u"Discovery complete."},
  };
  for (const Case& c : cases) {
    // Clears the captured output again for every case, because each one expects exactly one line.
    SetUp();
    SelfDiscovery writer;
    writer.failed = c.writer_failed;
    TestComponent component(c.with_writer ? &writer : nullptr);
    // This state would allow an installation, so the worker count of 0 below is due to discovery
    // mode and not to a refused state.
    component.SetInstallState(qvsrv::KPZSTATE_NOTINSTALLEDNEEDED);
    Arguments arguments{u"prog", u"/d"};
    component.ParseCmdLine(arguments.argc(), arguments.argv());
    WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH];
    EXPECT_EQ(component.Install(true, CaptureOutput, message, 0, nullptr), c.result);
    EXPECT_EQ(std::u16string(message), c.message);
    EXPECT_EQ(Output(), std::vector<std::u16string>{c.message + u"\n"});
    EXPECT_EQ(component.worker_calls, 0) << "nothing is installed";
    EXPECT_EQ(component.post_install_calls, 0);
  }
}

// Runs through the states of 0 to 8 for which OkToInstall is false. The message is preset to "k"
// so that even clearing the buffer would be seen.
TEST_F(TesselComponentTest, AStateThatForbidsInstallingReturnsAtOnce) {
  for (int state : {0, 4, 6, 7, 8}) {
    TestComponent component;
    component.SetInstallState(state);
    WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH];
    message[0] = u'k';
    message[1] = 0;
    EXPECT_EQ(component.Install(false, CaptureOutput, message, 0, nullptr), 0u) << state;
    EXPECT_EQ(std::u16string(message), u"k") << "the buffer is not touched";
    EXPECT_EQ(component.worker_calls, 0);
    EXPECT_EQ(component.post_install_calls, 0);
  }
  // Checked once after the loop, as nothing may have been printed for any of the states.
  EXPECT_TRUE(Output().empty());
}

// Answers 42 to the worker's message alone. Since served starts at 0, finding 42 there proves that
// the message reached this procedure and its answer came back.
LRESULT ServeUser(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER + 1) return 42;
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(TesselComponentTest, InstallRunsTheWorkerOnItsOwnThreadWhileServingWindowMessages) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ServeUser;
  window_class.lpszClassName = u"TesselComponentTestWindow";
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  // A window belongs to the thread that creates it. Created here, it can only be served by the
  // test thread, which is inside Install while the worker runs.
  HWND window = CreateWindowExW(0, u"TesselComponentTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  TestComponent component;
  component.SetInstallState(qvsrv::KPZSTATE_INSTALLEDOLDER);
  component.window = window;  // the worker's SendMessage waits until Install's loop serves it
  component.worker_message = u"Flashed.";
  component.worker_result = 1;
  // The old text must be gone afterwards, replaced by the worker's message.
  WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH] = u"old";
  EXPECT_EQ(component.Install(false, CaptureOutput, message, 77, u"extra"), 1u);
  EXPECT_EQ(component.worker_calls, 1);
  EXPECT_NE(component.worker_thread, GetCurrentThreadId());
  EXPECT_EQ(component.served, 42);
  EXPECT_FALSE(component.silent_seen);
  EXPECT_EQ(component.value_seen, 77u);
  EXPECT_EQ(component.text_seen, u"extra");
  EXPECT_EQ(std::u16string(message), u"Flashed.");
  EXPECT_EQ(Output(), std::vector<std::u16string>{u"Flashed.\n"});
  EXPECT_EQ(component.post_install_calls, 1);
  EXPECT_EQ(component.post_install_result, 1u);
  EXPECT_FALSE(component.post_install_silent);
  EXPECT_EQ(component.GetParentWindow(), nullptr) << "no desktop, no foreground window";

  // The window goes first, because a class cannot be unregistered while a window of it still
  // exists.
  DestroyWindow(window);
  UnregisterClassW(u"TesselComponentTestWindow", nullptr);
}

// The worker returns 0 and copies an empty text. PostInstall is still called with that 0, which
// the initial 99 makes visible.
TEST_F(TesselComponentTest, AnEmptyWorkerMessagePrintsNothing) {
  TestComponent component;
  component.SetInstallState(qvsrv::KPZSTATE_NOTINSTALLEDNEEDED);
  WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH] = u"old";
  EXPECT_EQ(component.Install(true, CaptureOutput, message, 0, nullptr), 0u);
  EXPECT_EQ(component.worker_calls, 1);
  EXPECT_TRUE(component.silent_seen);
  EXPECT_EQ(message[0], 0) << "emptied before the worker runs";
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(component.post_install_result, 0u);
}

// Uses the base class directly, with no output function and a buffer that is not initialised, so
// it covers a run in which there is nothing to print.
TEST_F(TesselComponentTest, TheBaseWorkerSucceedsWithNothing) {
  TesselComponent component;
  component.SetInstallState(qvsrv::KPZSTATE_INSTALLEDSAME);
  WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH];
  EXPECT_EQ(component.Install(true, nullptr, message, 0, nullptr), 0u);
}

}  // namespace

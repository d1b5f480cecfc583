/*
 * Exercises the WMI helpers against the platform layer's WMI repository: its sample machine, a
 * small description given as JSON, injected failures and stalls, and classes that follow host
 * state. The query tables go through Run, which makes a fresh connection and collects one property
 * as text, while the other tests drive namespace, enumerator and property collection directly.
 * Descriptions and injected failures are set outside the helper objects, so the fixture undoes
 * them after each test.
 */
#include "common/wmi.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/files/volumes.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"

namespace {

namespace wmi = winhost::wmi;

class WmiHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Process security can be set only once, so a later test in the same process gets
    // RPC_E_TOO_LATE, which is as good as success here.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
  }
  void TearDown() override {
    wmi::ClearInjectedFailures();
    wmi::ResetDescriptionForTesting();
    CoUninitialize();
  }

  // The instances a query yields, by the text of one property.
  std::vector<std::string> Run(const char16_t* query, const char16_t* key) {
    WmiNamespace cimv2 = base_.Connect(u"\\\\.\\root\\cimv2");
    // A function that returns a value can't use the ASSERT forms, so a failed connection is
    // recorded and the query then yields no rows.
    EXPECT_TRUE(cimv2.IsConnected());
    WmiEnumerator rows = cimv2.Query(query);
    std::vector<std::string> keys;
    // The loop ends alike at the end, on an error and on a time-out, so an empty list doesn't tell
    // a refused query from one without matches.
    while (rows.GetNextInstance() != nullptr) {
      std::string text;
      // A failed read still adds an entry, an empty one, so the list keeps one element per
      // instance.
      EXPECT_TRUE(rows.GetCurrentInstance().Get(key, text));
      keys.push_back(text);
    }
    return keys;
  }

  winhost::testing::TempHostRoot root_;
  WmiBase base_;
};

TEST_F(WmiHelpers, QueriesAgainstTheSampleMachine) {
  using Keys = std::vector<std::string>;
  // The expected lists rest on two processors that come in the order CPU0, CPU1, and the order
  // counts in the comparison. CPU0 has a LoadPercentage of 4 and CPU1 one of at most 2, which is
  // why `3 < LoadPercentage` picks CPU0. In LIKE, `_` stands for exactly one character: 'CPU_1'
  // needs five, so the four-character socket names don't match and NOT LIKE keeps both. A
  // comparison with null stays unsatisfied under NOT too, yet doesn't spoil the other side of an
  // OR.
  struct Case {
    const char16_t* query;
    Keys expected;
  } cases[] = {
      {u"SELECT * FROM Win32_Processor", {"CPU0", "CPU1"}},
      {u"SELECT DeviceID FROM Win32_Processor WHERE DeviceID = 'cpu1'", {"CPU1"}},
      {u"SELECT DeviceID FROM Win32_Processor WHERE DeviceID != 'CPU1'", {"CPU0"}},
      {u"SELECT DeviceID FROM Win32_Processor WHERE DeviceID <> 'CPU0'", {"CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE NumberOfCores >= 32 AND LoadPercentage < 3", {"CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE LoadPercentage > 3 OR LoadPercentage <= 2", {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE 3 < LoadPercentage", {"CPU0"}},
      {u"SELECT * FROM Win32_Processor WHERE Name LIKE '%kion%gold%'", {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE SocketDesignation NOT LIKE 'CPU_1'", {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE SocketDesignation LIKE '%2'", {"CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE (DeviceID = 'CPU0' OR DeviceID = 'CPU1') AND NOT LoadPercentage "
       u"= 4",
       {"CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE Stepping IS NULL AND L3CacheSpeed IS NOT NULL",
       {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE L2CacheSpeed = NULL", {"CPU0", "CPU1"}},
      // A null value satisfies no comparison, not even !=.
      {u"SELECT * FROM Win32_Processor WHERE L2CacheSpeed != 5 OR L2CacheSpeed = 5", {}},
      {u"SELECT * FROM Win32_Processor WHERE NOT L2CacheSpeed = 5 OR NOT Stepping LIKE '%'", {}},
      {u"SELECT * FROM Win32_Processor WHERE L2CacheSpeed = 5 OR DeviceID = 'CPU0'", {"CPU0"}},
      {u"SELECT * FROM Win32_Processor WHERE VirtualizationFirmwareEnabled = TRUE AND "
       u"PowerManagementSupported = FALSE",
       {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE ProcessorId = 'BFEBFBFF000606A6' AND Family = 179",
       {"CPU0", "CPU1"}},
      {u"SELECT * FROM Win32_Processor WHERE NoSuchProperty = 1", {}},
      {u"SELECT * FROM Win32_NoSuchClass", {}},
      {u"SELECT * FROM Win32_Processor WHERE", {}},
  };
  for (const Case& c : cases) {
    // The message narrows the query one character at a time, which is enough because the queries
    // are plain ASCII.
    EXPECT_EQ(Run(c.query, u"DeviceID"), c.expected)
        << std::string(c.query, c.query + std::char_traits<char16_t>::length(c.query));
  }
  // 64-bit values travel as text, and queries may compare them either way.
  EXPECT_EQ(Run(u"SELECT * FROM Win32_OperatingSystem WHERE TotalVisibleMemorySize > '200000000' AND "
                u"FreePhysicalMemory < 300000000 AND ProductType = 3 AND Caption LIKE '%Server 2019%'",
                u"BuildNumber"),
            Keys{"17763"});
  // Keywords, class names, property names and compared text all ignore case.
  EXPECT_EQ(Run(u"select * from win32_bios where manufacturer = 'TORNEL SYSTEMS'", u"SerialNumber"),
            Keys{"TNL4Q8J2X3"});
  EXPECT_EQ(Run(u"SELECT Name, Domain FROM Win32_ComputerSystem WHERE PartOfDomain = TRUE", u"Domain"),
            Keys{"lab.example.com"});
}

TEST_F(WmiHelpers, TypedReadsOfTheSample) {
  WmiNamespace cimv2 = base_.Connect(u"root\\cimv2");
  WmiEnumerator processors = cimv2.GetInstances(u"Win32_Processor");
  ASSERT_NE(processors.GetNextInstance(), nullptr);
  // The collection only borrows the enumerator's current object, so `processors` must not step or
  // close while `cpu` is in use.
  WmiPropertyCollection cpu = processors.GetCurrentInstance();
  std::string text;
  std::u16string wide;
  WORD word = 0;
  DWORD dword = 0;

  EXPECT_TRUE(cpu.Get(u"Name", text));
  EXPECT_EQ(text, "Tavel(R) Kion(R) Gold 6338 CPU @ 2.00GHz");
  EXPECT_TRUE(cpu.Get(u"SocketDesignation", wide));
  // This is the socket's name, not the DeviceID: the first processor is device CPU0 in socket
  // CPU1, and device CPU1 sits in a socket whose name ends in 2.
  EXPECT_EQ(wide, u"CPU1");
  // uint32 arrives as VT_I4: the 32-bit form reads it, the text form only when forced.
  EXPECT_TRUE(cpu.Get(u"MaxClockSpeed", dword));
  EXPECT_EQ(dword, 2001u);
  EXPECT_FALSE(cpu.Get(u"MaxClockSpeed", text));
  EXPECT_TRUE(cpu.Get(u"MaxClockSpeed", text, true));
  EXPECT_EQ(text, "2001");
  EXPECT_TRUE(cpu.Get(u"Family", word));
  EXPECT_EQ(word, 179);
  // A boolean true is stored as -1 in a variant, and the forced conversion gives that number
  // rather than a word.
  EXPECT_TRUE(cpu.Get(u"VirtualizationFirmwareEnabled", text, true));
  EXPECT_EQ(text, "-1");
  // Null fails every form, forced or not.
  EXPECT_FALSE(cpu.Get(u"VoltageCaps", dword));
  EXPECT_FALSE(cpu.Get(u"Stepping", text, true));
  EXPECT_FALSE(cpu.Get(u"Stepping", wide, true));
  EXPECT_FALSE(cpu.Get(u"Stepping", word));
  EXPECT_FALSE(cpu.Get(u"NoSuchProperty", text, true));
  // Text is never parsed into a number; the integer forms look only at the variant's type.
  EXPECT_FALSE(cpu.Get(u"Name", dword));
  EXPECT_EQ(text, "-1");  // failed reads leave the output alone

  WmiEnumerator os = cimv2.Query(u"SELECT * FROM Win32_OperatingSystem");
  ASSERT_NE(os.GetNextInstance(), nullptr);
  EXPECT_TRUE(os.GetCurrentInstance().Get(u"MaxNumberOfProcesses", dword));
  // As a signed VT_I4 this is -1; the cast in the DWORD form brings back all 32 bits.
  EXPECT_EQ(dword, 0xFFFFFFFFu);
  EXPECT_FALSE(os.GetCurrentInstance().Get(u"TotalVisibleMemorySize", dword));  // uint64 is text
  EXPECT_TRUE(os.GetCurrentInstance().Get(u"TotalVisibleMemorySize", text));
  EXPECT_EQ(text, "267946676");
  EXPECT_FALSE(os.GetCurrentInstance().Get(u"MUILanguages", text, true));  // arrays don't become text
  EXPECT_TRUE(os.GetCurrentInstance().Get(u"CurrentTimeZone", text, true));
  EXPECT_EQ(text, "0");
  // The single instance has been read, so this step reaches the end. It also releases the current
  // object, which is why the collection taken next is invalid.
  EXPECT_EQ(os.GetNextInstance(), nullptr);
  EXPECT_EQ(os.LastResult(), WBEM_S_FALSE);
  EXPECT_FALSE(os.GetCurrentInstance().IsValid());
  winhost::com::Variant value;
  // E_FAIL comes from the helper itself, which has no object to ask.
  EXPECT_EQ(os.GetCurrentInstance().Get(u"Caption", value.Get()), E_FAIL);
}

const char* kTestDescription = R"({
  "namespaces": {"root\\test": {"classes": {
    "T_Data": {
      "properties": {"Data": "uint8[]", "Names": "string[]", "Label": "string",
                     "Small": {"type": "uint16", "variant": "VT_UI2"}, "Big": {"type": "uint32", "variant": "VT_UI4"},
                     "Wide": "uint16"},
      "instances": [{"Data": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], "Names": ["x"],
                     "Label": "Caf\u00e9 \u20ac \u0416", "Small": 65535, "Big": 4000000000, "Wide": 65535}]
    },
    "T_Slow": {"properties": {"Id": "uint32"}, "instances": [{"Id": 1}, {"Id": 2}], "fail": {"stall_after": 1}}
  }}}
})";

TEST_F(WmiHelpers, EveryOverload) {
  ASSERT_EQ(wmi::SetDescriptionForTesting(nlohmann::json::parse(kTestDescription)), "");
  WmiNamespace test = base_.Connect(u"root\\test");
  WmiEnumerator rows = test.GetInstances(u"T_Data");
  ASSERT_NE(rows.GetNextInstance(), nullptr);
  WmiPropertyCollection row = rows.GetCurrentInstance();

  WORD word = 0;
  DWORD dword = 0;
  EXPECT_TRUE(row.Get(u"Small", word));
  EXPECT_EQ(word, 65535);
  EXPECT_FALSE(row.Get(u"Small", dword));  // VT_UI2 is only for the 16-bit form
  EXPECT_TRUE(row.Get(u"Big", dword));
  EXPECT_EQ(dword, 4000000000u);
  // VT_UI4 is refused outright, whereas a VT_I4 would be cut to its low 16 bits.
  EXPECT_FALSE(row.Get(u"Big", word));
  EXPECT_TRUE(row.Get(u"Wide", dword));  // uint16 as VT_I4
  EXPECT_EQ(dword, 65535u);

  // Text in the ANSI code page; what it can't hold becomes '?'.
  std::string narrow;
  std::u16string wide;
  EXPECT_TRUE(row.Get(u"Label", narrow));
  // This relies on the ANSI code page being 1252, where the accented e is the byte E9 and the euro
  // sign 80.
  EXPECT_EQ(narrow, "Caf\xE9 \x80 ?");
  EXPECT_TRUE(row.Get(u"Label", wide));
  EXPECT_EQ(wide, u"Caf\u00e9 \u20ac \u0416");

  // `length` is the size passed in and `length_out` the value expected back, which is checked for
  // failures too. For example, offset 8 leaves 8 of the 16 bytes: a 4-byte buffer fails and
  // reports 8.
  struct BytesCase {
    const char* name;
    bool null_buffer;
    DWORD length;
    DWORD offset;
    bool result;
    DWORD length_out;
  } cases[] = {
      {"whole array", false, 16, 0, true, 16},
      {"tail from the offset", false, 8, 8, true, 8},
      {"buffer too small", false, 4, 8, false, 8},
      {"offset at the end", false, 4, 16, true, 0},
      {"offset beyond the end", false, 4, 17, false, 0},
      {"size probe with no buffer", true, 100, 0, false, 16},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buffer[16] = {};
    DWORD length = c.length;
    EXPECT_EQ(row.Get(u"Data", c.null_buffer ? nullptr : buffer, length, c.offset), c.result);
    EXPECT_EQ(length, c.length_out);
    // A successful read of 0 bytes must be skipped, because `length - 1` would wrap round to a
    // huge index.
    if (c.result && length > 0) {
      // Element values equal their indexes, so the first byte copied is the offset itself and the
      // last is 15.
      EXPECT_EQ(buffer[0], c.offset);
      EXPECT_EQ(buffer[length - 1], 15);
    }
  }
  BYTE buffer[4];
  DWORD length = sizeof buffer;
  // A string array and a plain string are both turned down by type before `length` is touched, so
  // it still holds the buffer's size afterwards.
  EXPECT_FALSE(row.Get(u"Names", buffer, length, 0));
  EXPECT_FALSE(row.Get(u"Label", buffer, length, 0));
  EXPECT_EQ(length, sizeof buffer);
}

TEST_F(WmiHelpers, FailuresGiveEmptyResults) {
  // A namespace that isn't there: no services, and its queries step to null at once.
  WmiNamespace missing = base_.Connect(u"root\\nothing");
  EXPECT_FALSE(missing.IsConnected());
  EXPECT_EQ(missing.LastResult(), WBEM_E_INVALID_NAMESPACE);
  // Without services the query returns an empty enumerator at once and never reaches WMI.
  WmiEnumerator none = missing.Query(u"SELECT * FROM Win32_Processor");
  EXPECT_EQ(none.GetNextInstance(), nullptr);
  EXPECT_EQ(missing.GetInstances(u"Win32_Processor").GetNextInstance(), nullptr);

  // The security blanket of the services, then of an enumerator, fails.
  wmi::InjectFailure(u"root\\cimv2", u"", wmi::Operation::kBlanket, E_ACCESSDENIED);
  // The connection itself is made here and only its blanket is refused; the helper must then drop
  // the services but keep the error.
  WmiNamespace refused = base_.Connect(u"root\\cimv2");
  EXPECT_FALSE(refused.IsConnected());
  EXPECT_EQ(refused.LastResult(), E_ACCESSDENIED);
  wmi::ClearInjectedFailures();
  // The namespace object keeps its locator after a failure, so it can connect again in place.
  EXPECT_EQ(refused.Connect(u"root\\cimv2"), 1);
  // This failure is tied to one class, so the namespace stays connected and enumerating
  // Win32_Processor still works below.
  wmi::InjectFailure(u"root\\cimv2", u"Win32_BIOS", wmi::Operation::kBlanket, E_ACCESSDENIED);
  EXPECT_EQ(refused.Query(u"SELECT * FROM Win32_BIOS").GetNextInstance(), nullptr);
  EXPECT_EQ(refused.GetInstances(u"Win32_BIOS").GetNextInstance(), nullptr);
  // The instance dies with the temporary enumerator at the end of the statement, so the pointer is
  // only compared with null, not kept.
  EXPECT_NE(refused.GetInstances(u"Win32_Processor").GetNextInstance(), nullptr);

  // Stepping still works here and only the property read fails. Forcing doesn't help, since a
  // conversion needs a value that was read.
  wmi::InjectFailure(u"root\\cimv2", u"Win32_Processor", wmi::Operation::kGet, WBEM_E_PROVIDER_FAILURE);
  WmiEnumerator rows = refused.GetInstances(u"Win32_Processor");
  ASSERT_NE(rows.GetNextInstance(), nullptr);
  std::string text;
  EXPECT_FALSE(rows.GetCurrentInstance().Get(u"Name", text, true));
}

TEST_F(WmiHelpers, LocatorIsRetriedAfterAFailure) {
  // No thread of the process in the multithreaded apartment (the fixture's is left for the test).
  CoUninitialize();
  // A new thread starts without COM of its own, and with the fixture's initialisation undone there
  // is no multithreaded apartment for it to fall into.
  std::thread([] {
    // Without COM on the thread there is no locator; once COM is up the same object gets one.
    WmiBase base;
    EXPECT_EQ(base.GetLocator(), nullptr);
    // Connect asks for the locator again, gets null and leaves the namespace unconnected.
    EXPECT_FALSE(base.Connect(u"root\\cimv2").IsConnected());
    // S_OK, not S_FALSE, shows that COM really wasn't initialised on this thread before. A failed
    // ASSERT here leaves only the lambda, not the test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_NE(base.GetLocator(), nullptr);
    // Once made, the locator is cached, so both calls give the same pointer.
    EXPECT_EQ(base.GetLocator(), base.GetLocator());
    EXPECT_TRUE(base.Connect(u"root\\cimv2").IsConnected());
    CoUninitialize();
  }).join();
  // While a thread is in the multithreaded apartment, a thread that never initialised COM is in it
  // implicitly and gets a locator.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The initialisation just above stays in force until TearDown, whose CoUninitialize it balances.
  std::thread([] {
    WmiBase base;
    EXPECT_NE(base.GetLocator(), nullptr);
  }).join();
}

TEST_F(WmiHelpers, GetNextInstanceGivesUpAfterItsTimeOut) {
  ASSERT_EQ(wmi::SetDescriptionForTesting(nlohmann::json::parse(kTestDescription)), "");
  WmiNamespace test = base_.Connect(u"root\\test");
  WmiEnumerator rows = test.Query(u"SELECT Id FROM T_Slow");
  // The stall sets in after one instance, so the first step succeeds and the next one has to wait.
  ASSERT_NE(rows.GetNextInstance(), nullptr);
  EXPECT_EQ(rows.LastResult(), WBEM_S_NO_ERROR);

  // The default wait is finite: drive platform time by hand past it.
  winhost::clock::UseManualClock();
  std::atomic<bool> done{false};
  // GetNextInstance blocks this thread, so another one must move the clock. Each turn adds 1000 ms
  // of platform time for about a millisecond of real time, so the default 30000 ms are over after
  // some 30 turns.
  std::thread ticker([&] {
    while (!done) {
      winhost::clock::Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // No ASSERT may stand between the start of the ticker and its join: returning early would
  // destroy a running thread object and end the process.
  EXPECT_EQ(rows.GetNextInstance(), nullptr);
  done = true;
  ticker.join();
  // The real clock must be back before the next wait, because nothing advances the manual one any
  // more and the 20 ms would never pass.
  winhost::clock::UseRealClock();
  EXPECT_TRUE(rows.TimedOut());

  // A shorter time-out of the caller's choosing; a provider that recovers delivers the rest.
  rows.SetTimeout(20);
  // A time-out doesn't close the enumerator, so the same one can be stepped again.
  EXPECT_EQ(rows.GetNextInstance(), nullptr);
  EXPECT_TRUE(rows.TimedOut());
  wmi::InjectStall(u"root\\test", u"T_Slow", 10);
  ASSERT_NE(rows.GetNextInstance(), nullptr);
  DWORD id = 0;
  EXPECT_TRUE(rows.GetCurrentInstance().Get(u"Id", id));
  // Instance 2 arrives after two timed-out steps, which shows that giving up skips nothing.
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(rows.GetNextInstance(), nullptr);
  // The last null means the end of the results, not another time-out.
  EXPECT_FALSE(rows.TimedOut());
}

TEST_F(WmiHelpers, ProvidedClassesFollowTheHostState) {
  // Volumes: a drive without media and an unformatted one have no Size; a change by the tool shows at
  // the next query.
  EXPECT_EQ((std::vector<std::string>{"C:", "D:", "E:", "F:"}),
            Run(u"SELECT * FROM Win32_LogicalDisk", u"Name"));
  // Comparing with NULL through <> acts as IS NOT NULL, which drops the unformatted drive. Size is
  // a 64-bit value and so comes as text without forcing.
  EXPECT_EQ((std::vector<std::string>{"479554695168", "3998614552576"}),
            Run(u"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 3 AND FileSystem <> NULL", u"Size"));
  std::vector<winhost::files::Volume> volumes = winhost::files::CurrentVolumes();
  // The last volume is F:, so only that name disappears from the next query.
  volumes.pop_back();
  ASSERT_TRUE(winhost::files::SetVolumes(volumes));
  EXPECT_EQ((std::vector<std::string>{"C:", "D:", "E:"}),
            Run(u"SELECT Name FROM Win32_LogicalDisk", u"Name"));
  // Processors: 64 to a group, each group's total after it, the system total last.
  std::vector<std::string> names =
      Run(u"SELECT * FROM Win32_PerfFormattedData_Counters_ProcessorInformation", u"Name");
  // 128 processors in two groups give 64 + 1 names each, and the system total makes 2 * 65 + 1 =
  // 131. Indexes 0 to 63 are group 0's processors, so its total stands at 64.
  ASSERT_EQ(131u, names.size());
  EXPECT_EQ("0,_Total", names[64]);
  EXPECT_EQ("_Total", names.back());
}

}  // namespace

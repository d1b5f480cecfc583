// The SNMP service with scripted extension agents (outside/snmpsvc/testing/fake_agent.cpp) behind
// net-snmp's snmpd as AgentX master: which agents load, how requests travel between regions and agents,
// what becomes of agents' errors, traps at snmptrapd, and a master that restarts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/text.h"
#include "platform/service/service_db.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using snmp_relay_test::FreePort;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::WaitFor;
using snmpsvc_test::AddAgent;
using snmpsvc_test::Manager;

// Runs the service as an AgentX subagent of a real snmpd and checks it from outside. Each test
// scripts its fake agents as JSON files, enters them in the agent list, and then normally calls
// StartMaster before StartService, because the latter waits for the connection. Requests then go
// from a net-snmp client through snmpd and the service to the agents. Results are read back from
// the clients' output, from the call logs the agents write, and from the service's JSON status
// files. The scripts, logs, status files and AgentX sockets lie under one temporary host root per
// test.
constexpr char kCommunity[] = "svctest";
// Every scripted object and region lies below this OID. The leading dot matters, because client
// output and call logs are compared with it as text.
const std::string kBase = ".1.3.6.1.4.1.99991";

// Holds the processes and ports of one test. Members are destroyed in reverse order of
// declaration, so the Peer objects go before root_, whose directory their files lie in.
class SnmpsvcAgentsTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs and has to cope with a
  // service that was not started.
  void SetUp() override {
    for (const char* program :
         {"snmpd", "snmptrapd", "snmpwalk", "snmpbulkwalk", "snmpget", "snmpgetnext", "snmpset"})
      if (snmp_relay_test::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    agent_port_ = FreePort(SOCK_DGRAM);
    trap_port_ = FreePort(SOCK_DGRAM);
    // A port of 0 would otherwise end up in snmpd's configuration and in the manager's address, so
    // the test ends here.
    ASSERT_NE(agent_port_, 0);
    ASSERT_NE(trap_port_, 0);
  }

  // Stops the service before reading its output, so that sanitizer reports printed at exit are
  // seen too. service_ is null after a skip and in the test that starts the service through the
  // service manager; that test checks its log itself.
  void TearDown() override {
    if (service_) {
      service_->Stop();
      EXPECT_EQ(service_->Output().find("Sanitizer"), std::string::npos) << service_->Output();
    }
  }

  // The script of fake agent `name` ("a", "b", "notrap").
  void Script(const std::string& name, const nlohmann::json& script) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Tests write the scripts before the service starts and loads the agents.
    std::ofstream(root_.path() + "/fake_agent_" + name + ".json") << script.dump();
  }
  // The name passed here also selects the script and log file: "a" gives snmpsvc_fake_agent_a.dll,
  // fake_agent_a.json and fake_agent_a.log.
  static std::u16string AgentPath(const std::string& name) {
    return u"C:\\Program Files\\Test\\snmpsvc_fake_agent_" + winhost::Utf8ToWide(name) + u".dll";
  }
  // The calls the fake agent logged, without the thread id: "query A1 .1.3...".
  std::vector<std::string> Calls(const std::string& name, const std::string& kind = "query") {
    std::vector<std::string> calls;
    for (const std::string& line :
         snmp_relay_test::Lines(ReadFile(root_.path() + "/fake_agent_" + name + ".log"))) {
      std::istringstream in(line);
      std::string word, tid;
      in >> word >> tid;
      // An exact match on the first word, so "trap" lines do not mix into the "query" calls that
      // tests count.
      if (word != kind) continue;
      std::string rest;
      // getline goes on right after the thread id and keeps the blank there, so no separator is
      // added: "query 71 A1 .1" becomes "query A1 .1".
      std::getline(in, rest);
      calls.push_back(word + rest);
    }
    return calls;
  }
  // Collects the second word of every log line whatever its kind, so initialisation and trap calls
  // count as well as queries.
  std::set<std::string> Threads(const std::string& name) {
    std::set<std::string> threads;
    for (const std::string& line :
         snmp_relay_test::Lines(ReadFile(root_.path() + "/fake_agent_" + name + ".log"))) {
      std::istringstream in(line);
      std::string word, tid;
      in >> word >> tid;
      threads.insert(tid);
    }
    return threads;
  }

  // Write access lets the SET requests get past snmpd to the agents, and trapsess forwards
  // notifications to trap_port_. Socket and port are the same on each call, so a second call after
  // stopping snmpd acts as a restart of the same master.
  void StartMaster() {
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), Agentx(), agent_port_,
                                         std::string("rwcommunity ") + kCommunity + " 127.0.0.1\n" +
                                             "trapsess -v2c -c " + kCommunity +
                                             " 127.0.0.1:" + std::to_string(trap_port_) + "\n",
                                         &snmpd_log_);
    ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
  }
  // Returns only once the service is connected, so a master must already be listening on Agentx().
  // A test that wants the service up first has to create the Peer itself.
  void StartService() {
    service_ = std::make_unique<Peer>("snmpsvc", std::vector<std::string>{"run", "--agentx", Agentx()},
                                      root_.path() + "/snmpsvc.out");
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(snmpsvc_test::WaitConnected(root_)) << Diagnostics();
  }
  // snmpd and the service meet at this socket, so both must be given the same string.
  std::string Agentx() const { return "unix:" + root_.path() + "/agentx.sock"; }
  // gtest evaluates a streamed message only when its assertion fails, so the files are read at
  // that moment. service_ may still be null then.
  std::string Diagnostics() {
    return "\n--- snmpsvc:\n" + (service_ ? service_->Output() : "") + "\n--- snmpd:\n" +
           ReadFile(snmpd_log_) + "\n--- net-snmp clients:\n" + snmp_relay_test::ClientErrors();
  }

  winhost::testing::TempHostRoot root_;
  int agent_port_ = 0;
  int trap_port_ = 0;
  std::string snmpd_log_;
  std::unique_ptr<Peer> snmpd_, snmptrapd_, service_;
  // Port 0 is a placeholder, since the real port is known only after SetUp. Tests assign a new
  // Manager with agent_port_ before using it.
  Manager manager_{0, kCommunity};
};

// Builds a JSON object whose keys are the given suffixes appended to kBase: ".1.1.0" becomes
// ".1.3.6.1.4.1.99991.1.1.0". A repeated suffix keeps the last value. Starting from object() makes
// an empty list give {} rather than null.
nlohmann::json Objects(std::initializer_list<std::pair<std::string, nlohmann::json>> objects) {
  nlohmann::json result = nlohmann::json::object();
  for (const auto& [name, value] : objects)
    result[kBase + name] = value;
  return result;
}

// One good entry stands among six that each fail at a different step, from the type of the list
// value to the agent's own init. Each failure must show up both in agents.json and in the
// service's output, and the good agent must still answer.
TEST_F(SnmpsvcAgentsTest, BadEntriesAreSkippedWithAReasonAndTheRestServed) {
  Script("a", {{"regions", {kBase + ".1"}}, {"objects", Objects({{".1.1.0", {"integer", 11}}})}});
  Script("b", {{"init", false}, {"regions", {kBase + ".2"}}});
  Script("notrap", {{"regions", {kBase + ".4"}}});
  AddAgent(u"good", u"SOFTWARE\\Test\\Good", AgentPath("a"));
  AddAgent(u"initfails", u"SOFTWARE\\Test\\InitFails", AgentPath("b"));
  AddAgent(u"noexport", u"SOFTWARE\\Test\\NoExport", AgentPath("notrap"));
  AddAgent(u"noload", u"SOFTWARE\\Test\\NoLoad", u"C:\\Program Files\\Test\\nosuchagent.dll");
  snmpsvc_test::SetString(snmpsvc_test::kAgentList, u"nokey", u"SOFTWARE\\Test\\Missing");
  snmpsvc_test::SetString(snmpsvc_test::kAgentList, u"nopath", u"SOFTWARE\\Test\\NoPath");
  // Writing another value creates the key, so that only PathName is missing. Without this line the
  // case would be the same as "nokey".
  snmpsvc_test::SetString(u"SOFTWARE\\Test\\NoPath", u"DisplayName", u"no PathName here");
  const DWORD number = 7;
  snmpsvc_test::SetValue(snmpsvc_test::kAgentList, u"notstring", REG_DWORD, &number, sizeof number);
  StartMaster();
  StartService();

  const nlohmann::json agents = snmpsvc_test::StatusFile(root_, "agents.json");
  ASSERT_TRUE(agents.is_array()) << agents;
  // Keyed by value name, so the checks do not depend on the order in which the service lists the
  // agents.
  std::map<std::string, nlohmann::json> by_value;
  for (const auto& agent : agents)
    by_value[agent["value"]] = agent;
  // One good entry plus six skipped ones. A failed entry must stay in the list with its problem
  // rather than vanish.
  ASSERT_EQ(by_value.size(), 7u) << agents.dump(2);
  EXPECT_TRUE(by_value["good"]["loaded"]);
  EXPECT_EQ(by_value["good"]["regions"], nlohmann::json::array({kBase + ".1"}));
  const std::pair<const char*, const char*> skipped[] = {{"initfails", "SnmpExtensionInit failed"},
                                                         {"noexport", "lacks SnmpExtensionTrap"},
                                                         {"noload", "does not load"},
                                                         {"nokey", "no key SOFTWARE\\Test\\Missing"},
                                                         {"nopath", "no value PathName"},
                                                         {"notstring", "is not a string"}};
  const std::string output = service_->Output();
  for (const auto& [value, reason] : skipped) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(by_value[value]["loaded"]);
    // value() falls back to an empty string when there is no "problem", so a missing reason fails
    // the check instead of throwing.
    EXPECT_NE(by_value[value].value("problem", "").find(reason), std::string::npos) << by_value[value];
    EXPECT_NE(output.find(std::string("snmpsvc: agent ") + value + ": skipped: "), std::string::npos)
        << output;
  }

  manager_ = Manager(agent_port_, kCommunity);
  EXPECT_EQ(manager_.Run("snmpget", {kBase + ".1.1.0"}),
            (std::vector<std::string>{kBase + ".1.1.0 = INTEGER: 11"}));
}

// Walks across the regions .1 (a), .2 (b) and .3 (a again), so the service has to leave an agent
// and later come back to it. The two agents signal the end of a region differently, and neither
// way may cut the walk short or show up in the answers.
TEST_F(SnmpsvcAgentsTest, RequestsRollOverBetweenRegionsAndAgentsOnOneThread) {
  // Agent a serves .1 and .3, agent b the region between; a rolls over past its last object as some
  // agents do (the name moved to the region's next sibling), b answers NULL.
  Script("a", {{"regions", {kBase + ".1", kBase + ".3"}},
               {"past_end", "next"},
               {"objects", Objects({{".1.1.0", {"integer", -5}},
                                    {".1.2.0", {"string", "first"}},
                                    {".3.1.0", {"ip", "10.1.2.3"}},
                                    {".3.2.1", {"counter64", 8589934593}},
                                    {".3.2.2", {"oid", kBase + ".9"}}})}});
  Script("b", {{"regions", {kBase + ".2"}},
               {"objects", Objects({{".2.1.0", {"gauge", 7}}, {".2.2.0", {"ticks", 360001}}})}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  AddAgent(u"B", u"SOFTWARE\\Test\\B", AgentPath("b"));
  StartMaster();
  StartService();
  manager_ = Manager(agent_port_, kCommunity);

  // In OID order, which is the order a walk must return; later checks pick entries by index.
  // 8589934593 is 2^33 + 1, so a Counter64 cut to 32 bits would show as 1. Ticks are hundredths of
  // a second: 360001 is 3600.01 s, or 1:00:00.01.
  const std::vector<std::string> expected = {
      kBase + ".1.1.0 = INTEGER: -5",          kBase + ".1.2.0 = STRING: \"first\"",
      kBase + ".2.1.0 = Gauge32: 7",           kBase + ".2.2.0 = Timeticks: (360001) 1:00:00.01",
      kBase + ".3.1.0 = IpAddress: 10.1.2.3",  kBase + ".3.2.1 = Counter64: 8589934593",
      kBase + ".3.2.2 = OID: " + kBase + ".9",
  };
  EXPECT_EQ(manager_.Run("snmpwalk", {kBase}), expected) << Diagnostics();
  // snmpbulkwalk sends GETBULK where snmpwalk sends GETNEXT; both must give the same list.
  EXPECT_EQ(manager_.Run("snmpbulkwalk", {kBase}), expected);
  // Both names have no successor in their own region: after .1.2.0 comes .2.1.0 from agent b, and
  // after .2.9 comes .3.1.0 from agent a.
  EXPECT_EQ(manager_.Run("snmpgetnext", {kBase + ".1.2.0", kBase + ".2.9"}),
            (std::vector<std::string>{expected[2], expected[4]}));

  // The varbinds of one request that fall in one region reach its agent in one call.
  const std::size_t before = Calls("b").size();
  // The names are sent in descending order on purpose visible in the result: .2.1.0 leads to
  // .2.2.0 and .2.0 to .2.1.0, so answers must follow the request's order and not the OIDs'.
  EXPECT_EQ(manager_.Run("snmpgetnext", {kBase + ".2.1.0", kBase + ".2.0"}),
            (std::vector<std::string>{expected[3], expected[2]}));
  const std::vector<std::string> calls = Calls("b");
  // Guards the iterator range below, which starts at the first call logged after the request.
  ASSERT_GT(calls.size(), before);
  // Comparing the whole tail proves there was exactly one call. A1 is the PDU type of GETNEXT, and
  // the two numbers after the arrow are error status and error index.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"query A1 " + kBase + ".2.1.0," + kBase + ".2.0 -> 0 0"}))
      << Diagnostics();

  // Every call into the agents (Init, InitEx, Query, Trap) came from one thread.
  std::set<std::string> threads = Threads("a");
  const std::set<std::string> threads_b = Threads("b");
  threads.insert(threads_b.begin(), threads_b.end());
  // The sets are merged first because two agents with one thread each would pass separate checks
  // even if the threads differed.
  EXPECT_EQ(threads.size(), 1u);
}

// Scripted errors are tied to the name in the request. That is why GET of .1.2.0 fails with 5,
// while GETNEXT from .1.1.0 still returns .1.2.0 = 2.
TEST_F(SnmpsvcAgentsTest, AgentErrorsAnswerPerVarbindAndTheRestIsAskedAgain) {
  Script("a",
         {{"regions", {kBase + ".1", kBase + ".3"}},
          {"objects", Objects({{".1.1.0", {"integer", 1}},
                               {".1.2.0", {"integer", 2}},
                               {".1.3.0", {"integer", 3}},
                               {".3.1.0", {"integer", 31}}})},
          {"errors", {{kBase + ".1.2.0", 5}}},
          {"set_errors",
           {{kBase + ".1.1.0", 4}, {kBase + ".1.2.0", 3}, {kBase + ".1.3.0", 2}, {kBase + ".3.1.0", 5}}}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  StartMaster();
  StartService();
  manager_ = Manager(agent_port_, kCommunity);

  // GET: the varbind the agent blames gets noSuchObject, the ones after it are asked again.
  EXPECT_EQ(manager_.Run("snmpget", {kBase + ".1.1.0", kBase + ".1.2.0", kBase + ".1.3.0"}),
            (std::vector<std::string>{kBase + ".1.1.0 = INTEGER: 1",
                                      kBase + ".1.2.0 = No Such Object available on this agent at this OID",
                                      kBase + ".1.3.0 = INTEGER: 3"}));
  const std::vector<std::string> calls = Calls("a");
  // Needed before size() - 2, which would wrap around with fewer than two calls.
  ASSERT_GE(calls.size(), 2u);
  // Status 5 with index 2, counted from 1, blames .1.2.0. The next call carries only .1.3.0, so
  // .1.1.0 is not asked a second time.
  EXPECT_EQ(calls[calls.size() - 2],
            "query A0 " + kBase + ".1.1.0," + kBase + ".1.2.0," + kBase + ".1.3.0 -> 5 2");
  EXPECT_EQ(calls.back(), "query A0 " + kBase + ".1.3.0 -> 0 0");

  // GETNEXT: the region ends for the blamed varbind; the master goes on to the next region.
  EXPECT_EQ(manager_.Run("snmpgetnext", {kBase + ".1.1.0", kBase + ".1.2.0"}),
            (std::vector<std::string>{kBase + ".1.2.0 = INTEGER: 2", kBase + ".3.1.0 = INTEGER: 31"}));

  // SET: one call per request and region; 4 and 2 are notWritable, 3 wrongValue, anything else genErr.
  struct SetCase {
    std::string name;
    std::string error;
  };
  // The scripted codes for these names are 4, 3, 2 and 5, in this order.
  const SetCase set_cases[] = {{".1.1.0", "notWritable"},
                               {".1.2.0", "wrongValue"},
                               {".1.3.0", "notWritable"},
                               {".3.1.0", "(genError)"}};
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Calls("a").size();
    std::string errors;
    manager_.Run("snmpset", {kBase + c.name, "i", "9"}, &errors);
    EXPECT_NE(errors.find("Reason: " + c.error), std::string::npos) << errors;
    const std::vector<std::string> after = Calls("a");
    // Exactly one more call: unlike a GET, a refused SET is not sent to the agent again. This also
    // ensures that back() below has an element.
    ASSERT_EQ(after.size(), before + 1) << Diagnostics();
    // Nine characters cover "query A3 ", so only the PDU type, SET, is compared.
    EXPECT_EQ(after.back().substr(0, 9), "query A3 ");
  }
}

// Three varbinds over two regions must become two agent calls: one to a with both of its names and
// one to b with the third.
TEST_F(SnmpsvcAgentsTest, ASetCallPerRegionAndTheValueReachesTheAgent) {
  Script("a", {{"regions", {kBase + ".1"}},
               {"objects", Objects({{".1.1.0", {"integer", 1}}, {".1.2.0", {"string", "x"}}})}});
  Script("b", {{"regions", {kBase + ".2"}}, {"objects", Objects({{".2.1.0", {"gauge", 1}}})}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  AddAgent(u"B", u"SOFTWARE\\Test\\B", AgentPath("b"));
  StartMaster();
  StartService();
  manager_ = Manager(agent_port_, kCommunity);
  const std::vector<std::string> set = manager_.Run(
      "snmpset", {kBase + ".1.1.0", "i", "42", kBase + ".1.2.0", "s", "changed", kBase + ".2.1.0", "u", "9"});
  EXPECT_EQ(set.size(), 3u) << Diagnostics();
  EXPECT_EQ(Calls("a").back(), "query A3 " + kBase + ".1.1.0," + kBase + ".1.2.0 -> 0 0");
  EXPECT_EQ(Calls("b").back(), "query A3 " + kBase + ".2.1.0 -> 0 0");
  // The fake agents keep what was set, so reading it back shows that type and value arrived and
  // not just that the calls succeeded.
  EXPECT_EQ(manager_.Run("snmpget", {kBase + ".1.1.0", kBase + ".1.2.0", kBase + ".2.1.0"}),
            (std::vector<std::string>{kBase + ".1.1.0 = INTEGER: 42", kBase + ".1.2.0 = STRING: \"changed\"",
                                      kBase + ".2.1.0 = Gauge32: 9"}));
}

TEST_F(SnmpsvcAgentsTest, TrapsReachSnmptrapdAsNotifications) {
  // Two traps cover both ways of forming the notification's OID: an enterprise-specific one
  // (generic 6) with varbinds, and a generic one (3) without.
  Script("a", {{"regions", {kBase + ".1"}},
               {"objects", Objects({{".1.1.0", {"integer", 1}}})},
               {"traps",
                {{{"enterprise", kBase + ".5"},
                  {"generic", 6},
                  {"specific", 1201},
                  {"time", 4242},
                  {"varbinds", Objects({{".1.1.0", {"integer", 17}}, {".1.2.0", {"string", "disk"}}})}},
                 {{"enterprise", kBase + ".5"}, {"generic", 3}, {"time", 4343}}}}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  const std::string trap_file = root_.path() + "/traps.log";
  snmptrapd_ = snmp_relay_test::StartSnmptrapd(root_.path(), trap_port_, trap_file);
  ASSERT_NE(snmptrapd_, nullptr);
  // The agent's traps wait until there is a master to take them.
  service_ = std::make_unique<Peer>("snmpsvc", std::vector<std::string>{"run", "--agentx", Agentx()},
                                    root_.path() + "/snmpsvc.out");
  // The status file shows that the service is up while no master exists yet, which is the
  // situation this test needs before StartMaster.
  ASSERT_TRUE(WaitFor([&] { return snmpsvc_test::StatusFile(root_, "status.json").is_object(); }));
  StartMaster();
  ASSERT_TRUE(snmpsvc_test::WaitConnected(root_)) << Diagnostics();
  // Waits for the OID of the second trap, the later one in the script, before the file is read
  // once for both checks.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(trap_file).find("1.3.6.1.6.3.1.1.5.4") != std::string::npos; }))
      << ReadFile(trap_file) << Diagnostics();
  const std::string traps = ReadFile(trap_file);
  // Generic 6 gives enterprise, then 0, then the specific number: .5 and 1201 become .5.0.1201.
  // The time 4242 is in hundredths of a second, hence 0:00:42.42, and comes first as sysUpTime.0.
  const std::string first =
      ".1.3.6.1.2.1.1.3.0 = Timeticks: (4242) 0:00:42.42\t.1.3.6.1.6.3.1.1.4.1.0 = OID: " + kBase +
      ".5.0.1201\t" + kBase + ".1.1.0 = INTEGER: 17\t" + kBase + ".1.2.0 = STRING: \"disk\"";
  EXPECT_NE(traps.find(first), std::string::npos) << traps;
  // A generic trap n maps to .1.3.6.1.6.3.1.1.5.(n + 1), so 3 becomes .5.4, and the enterprise
  // plays no part in the OID.
  const std::string second =
      ".1.3.6.1.2.1.1.3.0 = Timeticks: (4343) 0:00:43.43\t.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.4";
  EXPECT_NE(traps.find(second), std::string::npos) << traps;
  EXPECT_EQ(Calls("a", "trap").size(), 3u);  // two traps, then FALSE
  // Polled, because the count in the status file may be written later than the trap reaches
  // snmptrapd. Index 0 is the only agent of this test.
  ASSERT_TRUE(
      WaitFor([&] { return snmpsvc_test::StatusFile(root_, "agents.json")[0].value("traps_sent", 0) == 2; }));
}

TEST_F(SnmpsvcAgentsTest, TheServiceComesBackAfterSnmpdRestarts) {
  Script("a", {{"regions", {kBase + ".1"}}, {"objects", Objects({{".1.1.0", {"integer", 1}}})}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  StartMaster();
  StartService();
  manager_ = Manager(agent_port_, kCommunity);
  const std::vector<std::string> expected{kBase + ".1.1.0 = INTEGER: 1"};
  EXPECT_EQ(manager_.Run("snmpwalk", {kBase}), expected);
  snmpd_->Stop();
  // The loss of the connection must be seen first. Otherwise the wait after the restart could be
  // satisfied by the status left from the old master.
  ASSERT_TRUE(snmpsvc_test::WaitConnected(root_, false)) << Diagnostics();
  StartMaster();
  ASSERT_TRUE(snmpsvc_test::WaitConnected(root_)) << Diagnostics();
  // manager_ stays valid because the new snmpd listens on the same port. The same service process
  // has to register its regions again for this walk to succeed.
  EXPECT_EQ(manager_.Run("snmpwalk", {kBase}), expected) << Diagnostics();
  EXPECT_TRUE(service_->running());
}

// No StartMaster here: given a port and a community instead of an AgentX socket, the service
// starts snmpd itself and has to end it as well.
TEST_F(SnmpsvcAgentsTest, RunStartsAPrivateSnmpdAndStopsIt) {
  Script("a", {{"regions", {kBase + ".1"}}, {"objects", Objects({{".1.1.0", {"integer", 5}}})}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  service_ = std::make_unique<Peer>(
      "snmpsvc",
      std::vector<std::string>{"run", "--snmpd-port", std::to_string(agent_port_), "--community", "private1"},
      root_.path() + "/snmpsvc.out");
  ASSERT_TRUE(snmpsvc_test::WaitConnected(root_)) << Diagnostics();
  const nlohmann::json status = snmpsvc_test::StatusFile(root_, "status.json");
  // Read while the service runs, since the pid is needed again after the stop to check that snmpd
  // is gone.
  const int snmpd_pid = status["snmpd"]["pid"];
  EXPECT_EQ(status["agentx"], "unix:" + root_.path() + "/snmpsvc/agentx.sock");
  // snmpd listens on the loopback address only, on the one port asked (no SMUX on 0.0.0.0:199).
  EXPECT_EQ(snmp_relay_test::SocketsOutsideLoopback(snmpd_pid), std::vector<std::string>{});
  EXPECT_EQ(Manager(agent_port_, "private1").Run("snmpget", {kBase + ".1.1.0"}),
            (std::vector<std::string>{kBase + ".1.1.0 = INTEGER: 5"}));
  // Another community gets no answer (a short wait: there is none to come).
  EXPECT_TRUE(snmp_relay_test::RunCommand(snmp_relay_test::FindProgram("snmpget"),
                                          {"-v2c", "-c", "public", "-t", "1", "-r", "0",
                                           "127.0.0.1:" + std::to_string(agent_port_), kBase + ".1.1.0"})
                  .empty());
  const int stopped = service_->Stop(SIGINT);
  // WIFEXITED tells a regular exit from death by the signal, so SIGINT has to be handled and lead
  // to exit code 0.
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped << Diagnostics();
  // Signal 0 delivers nothing and only tests whether the pid exists. An ended but unreaped process
  // would still count as existing.
  EXPECT_NE(::kill(snmpd_pid, 0), 0);  // snmpd went with it
  EXPECT_EQ(snmpsvc_test::StatusFile(root_, "status.json")["state"], "stopped");
}

// The sample machine's service "SNMP" started by the service manager serves the agents at the default
// AgentX socket.
TEST_F(SnmpsvcAgentsTest, TheSampleServiceServesTheAgentsThroughWinhostSc) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  Script("a", {{"regions", {kBase + ".1"}}, {"objects", Objects({{".1.1.0", {"integer", 77}}})}});
  AddAgent(u"A", u"SOFTWARE\\Test\\A", AgentPath("a"));
  // The socket differs from Agentx(): it is the default one under snmpsvc/, because the service
  // manager's start passes no --agentx from here. Read access is enough, as the test only walks.
  snmpd_ =
      snmp_relay_test::StartSnmpd(root_.path(), "unix:" + root_.path() + "/snmpsvc/agentx.sock", agent_port_,
                                  std::string("rocommunity ") + kCommunity + " 127.0.0.1\n", &snmpd_log_);
  ASSERT_NE(snmpd_, nullptr);
  auto result = tlr_service_test::RunTool(root_, {"sc", "start", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(snmpsvc_test::WaitConnected(root_))
      << ReadFile(winhost::service::ServiceFilePath(u"SNMP", ".log"));
  EXPECT_EQ(Manager(agent_port_, kCommunity).Run("snmpwalk", {kBase}),
            (std::vector<std::string>{kBase + ".1.1.0 = INTEGER: 77"}));
  result = tlr_service_test::RunTool(root_, {"sc", "stop", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // A successful exit of the tool does not by itself show that the service has ended, so the run
  // state is polled before the final status and the log are read.
  ASSERT_TRUE(WaitFor(
      [&] { return winhost::service::ReadRunState(u"SNMP").status.dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(snmpsvc_test::StatusFile(root_, "status.json")["state"], "stopped");
  const std::string log = ReadFile(winhost::service::ServiceFilePath(u"SNMP", ".log"));
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

}  // namespace

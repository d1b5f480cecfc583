// The whole road of the drive-array tables the processor serves (controllers, accelerators, logical,
// spare and physical drives) and of its storage boxes: the processor simulator serving the sample's MIB
// file -> the shipped bridge service mirroring it into the MIB store -> the storage agent drumlin in
// snmpsvc behind net-snmp's snmpd -> snmpwalk. The walks are the golden files
// testdata/drive_array_chain_walk.txt and storage_box_chain_walk.txt, and each of their lines is the
// MIB file's line for the same object, but for the few the agent answers otherwise for a reason listed
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ksb/mirror/testing/mirrored_records.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/process.h"
#include "tests/integration/bridge_chain.h"
#include "tornel_config.h"

namespace {

constexpr char kCommunity[] = "chaintest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";

// Lines of the walk that differ from the processor's, by object below tornel, with the reason.
struct Difference {
  const char* object;
  const char* answer;  // what follows " = "
  const char* reason;
};
constexpr Difference kDifferences[] = {
    {"3.2.2.1.1.22.1", "Counter32: 4294967295",
     "controller column 22: the bridge service stores the processor's 0 as all ones, which the agent "
     "answers"},
    {"3.2.3.1.1.12.1.1", "Gauge32: 4294967295",
     "logical column 12: the bridge service stores the processor's 0 as 255, which the agent answers as -1"},
    {"3.2.3.1.1.15.1.1", "Counter32: 4294967295", "logical column 15: 0 stored as all ones"},
    {"3.2.5.1.1.43.1.1", "Counter32: 4294967295",
     "physical column 43: a stored 65535 is answered as -1, the processor's own 65535 among them"},
    {"3.2.5.1.1.56.1.1", "Counter32: 4294967295", "physical column 56: 0 stored as all ones"},
    {"3.2.5.1.1.56.1.2", "Counter32: 4294967295", "physical column 56: 0 stored as all ones"},
    {"3.2.5.1.1.74.1.2", "Counter32: 4294967295", "physical column 74: 0 stored as all ones"},
    {"3.2.5.1.1.75.1.2", "Gauge32: 4294967295", "physical column 75: 0 stored as all ones"},
    {"3.2.5.1.1.76.1.2", "Counter32: 4294967295", "physical column 76: 0 stored as all ones"},
};

// The subtrees walked: every table of the group that the processor serves and the bridge service
// mirrors.
const char* const kWalked[] = {"3.2.2.1", "3.2.2.2", "3.2.3", "3.2.4", "3.2.5"};

class DriveArrayChainTest : public chain_test::BridgeChainTest {
 protected:
  DriveArrayChainTest() : BridgeChainTest(kCommunity) {}
  void SetUp() override {
    if (!StartChain({"snmpd", "snmpwalk"})) return;
    std::string error;
    auto sample = ksb_testing::MibFileCells(kSampleMib, &error);
    ASSERT_TRUE(sample) << error;
    // The bridge service has registered the agents and mirrored the drive arrays.
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kDriveArray).empty();
    })) << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kDriveArray);
  }
};

TEST_F(DriveArrayChainTest, TheTablesWalkAsTheProcessorServesThem) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::vector<std::string> walk;
  for (const char* subtree : kWalked) {
    const std::vector<std::string> part = manager_.Run("snmpwalk", {kTornel + "." + subtree});
    walk.insert(walk.end(), part.begin(), part.end());
  }
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("drive_array_chain_walk.txt");
  EXPECT_EQ(walk, golden) << snmpsvc_test::LinesApart(walk, golden) << Diagnostics();

  // The golden file is the processor's own: its MIB file's line for each object.
  std::string error;
  const auto served = xmcsim::ReadMibFile(kSampleMib, &error);
  ASSERT_TRUE(served) << error;
  std::map<std::string, std::string> answers;
  for (const Difference& difference : kDifferences)
    answers[kTornel + "." + difference.object] = difference.answer;
  std::size_t differing = 0;
  for (const std::string& line : golden) {
    const std::string name = line.substr(0, line.find(' '));
    const auto oid = xmcsim::ParseOid(name);
    ASSERT_TRUE(oid) << line;
    const auto object = served->find(*oid);
    ASSERT_NE(object, served->end()) << line << ": not in the MIB file";
    if (const auto answer = answers.find(name); answer != answers.end()) {
      EXPECT_EQ(line, name + " = " + answer->second);
      EXPECT_NE(line, xmcsim::MibLine(*oid, object->second));
      ++differing;
      continue;
    }
    EXPECT_EQ(line, xmcsim::MibLine(*oid, object->second));
  }
  EXPECT_EQ(differing, std::size(kDifferences));
  // Every object of the walked tables is walked.
  std::size_t objects = 0;
  for (const auto& [oid, value] : *served) {
    const std::string text = xmcsim::OidText(oid);
    for (const char* subtree : kWalked)
      if (text.rfind(kTornel + "." + subtree + ".", 0) == 0) ++objects;
  }
  EXPECT_EQ(objects, golden.size());
}

// The storage boxes (tornel.8.2.1) as the processor serves them: every line the MIB file's own.
class StorageBoxChainTest : public chain_test::BridgeChainTest {
 protected:
  StorageBoxChainTest() : BridgeChainTest(kCommunity) {}
  void SetUp() override {
    if (!StartChain({"snmpd", "snmpwalk"})) return;
    std::string error;
    auto sample = ksb_testing::MibFileCells(kSampleMib, &error);
    ASSERT_TRUE(sample) << error;
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kBoxAndHost).empty();
    })) << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kBoxAndHost);
  }
};

TEST_F(StorageBoxChainTest, TheBoxTableWalksAsTheProcessorServesIt) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string subtree = kTornel + ".8.2.1";
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {subtree});
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("storage_box_chain_walk.txt");
  EXPECT_EQ(walk, golden) << snmpsvc_test::LinesApart(walk, golden) << Diagnostics();

  std::string error;
  const auto served = xmcsim::ReadMibFile(kSampleMib, &error);
  ASSERT_TRUE(served) << error;
  std::size_t objects = 0;
  for (const auto& [oid, value] : *served) {
    if (xmcsim::OidText(oid).rfind(subtree + ".", 0) != 0) continue;
    ++objects;
    EXPECT_NE(std::find(golden.begin(), golden.end(), xmcsim::MibLine(oid, value)), golden.end())
        << xmcsim::MibLine(oid, value);
  }
  EXPECT_EQ(objects, golden.size());
}

}  // namespace

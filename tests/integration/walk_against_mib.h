// For the chain tests: a manager's walk, one line per object, and a golden walk checked against the
// processor's MIB file: a line whose object the file holds is the file's line; every other line has a
// reason; every object of the group the file holds is walked or has a reason.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "outside/xmc/handlers/bridge_mib.h"
#include "tests/integration/snmpsvc_peers.h"

namespace walk_testing {

// Why a walked object is answered as it is, or why an object of the MIB file is not walked: the first
// entry whose subtree (below tornel) holds the object gives the reason. A subtree ending in "." holds
// the objects that start with it.
struct Reason {
  const char* subtree;
  const char* reason;
};

inline const char* ReasonFor(std::span<const Reason> reasons, const std::string& object) {
  for (const Reason& reason : reasons) {
    const std::string subtree = reason.subtree;
    if (object == subtree || object.rfind(subtree.back() == '.' ? subtree : subtree + ".", 0) == 0)
      return reason.reason;
  }
  return nullptr;
}

// `snmpwalk` of `root`, one line per object (snmpwalk breaks a long Hex-STRING after every 16 bytes),
// without the blank that ends a Hex-STRING.
inline std::vector<std::string> Walk(const snmpsvc_test::Manager& manager, const std::string& root) {
  std::vector<std::string> lines;
  for (std::string& line : manager.Run("snmpwalk", {root})) {
    if (!lines.empty() && !line.starts_with(".")) {
      lines.back() += line;
    } else {
      lines.push_back(std::move(line));
    }
  }
  for (std::string& line : lines)
    line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// An object the MIB file holds that the agent answers otherwise, by object below tornel: the answer
// (what follows " = ") and the reason.
struct Difference {
  const char* object;
  const char* answer;
  const char* reason;
};

// Checks `golden` (lines under `tornel`) against the MIB file at `mib_path`: a line whose object the
// file holds is the file's line (or the answer `differing` gives), every other line has a reason in
// `not_from_the_mib`; every object of the file under tornel.`group` is among the lines or has a reason
// in `not_walked`.
inline void CheckAgainstTheMib(const std::vector<std::string>& golden, const std::string& mib_path,
                               const std::string& tornel, const std::string& group,
                               std::span<const Reason> not_from_the_mib, std::span<const Reason> not_walked,
                               std::span<const Difference> differing = {}) {
  std::string error;
  const auto served = xmcsim::ReadMibFile(mib_path, &error);
  ASSERT_TRUE(served) << error;
  std::vector<std::string> names;
  for (const std::string& line : golden) {
    const std::string name = line.substr(0, line.find(' '));
    names.push_back(name);
    const auto oid = xmcsim::ParseOid(name);
    ASSERT_TRUE(oid) << line;
    const std::string object = name.substr(tornel.size() + 1);
    if (const auto found = served->find(*oid); found != served->end()) {
      // The file's line as Walk gives it: on one line, without the blank that ends a Hex-STRING.
      std::string file_line = xmcsim::MibLine(*oid, found->second);
      file_line.erase(std::remove(file_line.begin(), file_line.end(), '\n'), file_line.end());
      file_line.erase(file_line.find_last_not_of(' ') + 1);
      const auto difference = std::find_if(differing.begin(), differing.end(),
                                           [&](const Difference& d) { return object == d.object; });
      if (difference != differing.end()) {
        EXPECT_EQ(line, name + " = " + difference->answer) << difference->reason;
        EXPECT_NE(line, file_line);
      } else {
        EXPECT_EQ(line, file_line);
      }
      continue;
    }
    EXPECT_NE(ReasonFor(not_from_the_mib, object), nullptr) << line << ": neither the MIB file's nor listed";
  }
  std::sort(names.begin(), names.end());
  for (const auto& [oid, value] : *served) {
    const std::string text = xmcsim::OidText(oid);
    if (text.rfind(tornel + "." + group + ".", 0) != 0) continue;
    if (std::binary_search(names.begin(), names.end(), text)) continue;
    EXPECT_NE(ReasonFor(not_walked, text.substr(tornel.size() + 1)), nullptr)
        << text << ": in the MIB file, not walked";
  }
}

}  // namespace walk_testing

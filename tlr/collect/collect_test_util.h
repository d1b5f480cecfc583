// Helpers shared by the collection tests: test collectors that log what the scheduler asks of them,
// and a flat view of a MIB tree.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tlr/collect/data_collector.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_writers.h"

namespace collecttest {

// What every test collector was asked to do, in order: "<name>:<operation>".
class OperationLog {
 public:
  void Add(const std::u16string& name, const char* operation) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::string(name.begin(), name.end()) + ":" + operation);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class TestCollector : public DATACOLLECTOR {
 public:
  TestCollector(OperationLog& log, const char16_t* name, INT group, const DWORD* enable = nullptr,
                BYTE rev_major = 1, BYTE rev_minor = 7)
      : DATACOLLECTOR(name, group, rev_major, rev_minor, enable), log_(log), label_(name) {}

  void Init(DATACOLLECTOR* const* table) override {
    DATACOLLECTOR::Init(table);
    log_.Add(label_, "Init");
  }
  void Term(DATACOLLECTOR* const* table) override { log_.Add(label_, "Term"); }
  void BeginCycle(int first, MIBTREE* snapshot) override {
    DATACOLLECTOR::BeginCycle(first, snapshot);
    collected_in_cycle_ = false;
    log_.Add(label_, first ? "Begin(first)" : "Begin");
  }
  void StartCollect(int first, MIBTREE* snapshot) override {
    DATACOLLECTOR::StartCollect(first, snapshot);
    log_.Add(label_, "Start");
  }
  void Collect(int first, MIBTREE* snapshot) override {
    log_.Add(label_, "Collect");
    collected_in_cycle_ = true;
    collects.fetch_add(1);
    RaiseCondition(condition_to_raise.load());
    // Each collect writes its count under tornel.900.<group or 1>.0, so tests can see what merged.
    MIBSCALARS scalars(snapshot);
    if (scalars.Open(TornelOid({900}), false))
      scalars.SetInteger(group != 0 ? static_cast<UINT>(group) : 1, collects.load());
    if (on_collect) on_collect();
  }
  void EndCollect(int first, MIBTREE* snapshot) override { log_.Add(label_, "End"); }
  void CommitStatus(int first, MIBTREE* snapshot) override {
    DATACOLLECTOR::CommitStatus(first, snapshot);
    if (!collected_in_cycle_) commits_without_collect.fetch_add(1);
    log_.Add(label_, "Commit");
  }

  std::atomic<int> collects{0};
  std::atomic<BYTE> condition_to_raise{kConditionOk};
  std::atomic<int> commits_without_collect{0};
  std::function<void()> on_collect;  // runs on the scheduler thread inside Collect; set it before the start

 private:
  OperationLog& log_;
  std::u16string label_;
  bool collected_in_cycle_ = false;
};

// Polls `done` every 2 ms for up to 60 s of real time (generous for a loaded machine).
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A node's value as text: the integer, or the octets in hex.
struct TreeValue {
  WORD type = 0;
  INT integer = 0;
  std::vector<BYTE> octets;
};

// Every value of the tree by dotted OID, the enterprise prefix replaced by "T".
inline std::map<std::string, TreeValue> Values(MIBTREE& tree) {
  std::map<std::string, TreeValue> values;
  const std::string prefix = TornelOid({}).ToString() + ".";
  tree.Walk(nullptr, nullptr, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
    std::string key = oid.ToString();
    if (key.rfind(prefix, 0) == 0) key = "T." + key.substr(prefix.size());
    TreeValue item;
    item.type = value.type;
    if (value.type == MIB_TYPE_OCTETSTRING)
      item.octets.assign(value.Data(), value.Data() + value.length);
    else
      item.integer = value.GetInteger();
    values[key] = std::move(item);
    return true;
  });
  return values;
}

}  // namespace collecttest

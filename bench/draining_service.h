// For the trap benchmarks: a started trap pipeline whose poll thread waits for the agent's table
// lifetime between passes (so the benchmark thread polls instead), and a stand-in SNMP service on a
// thread of its own that takes every trap handed over, as the real service does.
#pragma once

#include <atomic>
#include <thread>

#include "agents/framework/trap_pipeline.h"
#include "platform/sync/sync.h"

class DrainingService {
 public:
  DrainingService(const TrapPipelineDescription& pipeline, UINT timeout_seconds) {
    trap_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    service_ = std::thread([this] {
      while (!done_) {
        if (WaitForSingleObject(trap_event_, 50) != WAIT_OBJECT_0) continue;
        SnmpVarBindList list{};
        while (SnmpTrapFromQueue(nullptr, nullptr, nullptr, nullptr, &list)) {
          SnmpUtilVarBindListFree(&list);
          ++taken_;
        }
      }
    });
    started_ = InitTrapPipeline(pipeline, trap_event_, 0, timeout_seconds) != FALSE;
  }
  ~DrainingService() {
    done_ = true;
    SetEvent(trap_event_);  // on a manual clock the service's wait ends only by the event
    service_.join();
    StopTrapPipeline();
    CloseHandle(trap_event_);
  }
  DrainingService(const DrainingService&) = delete;
  DrainingService& operator=(const DrainingService&) = delete;

  // TRUE from InitTrapPipeline.
  bool started() const { return started_; }
  // For an agent whose poll thread makes its first pass at once: returns once it has made it.
  void WaitForFirstPass() const {
    while (started_ && TrapPassesDone() == 0)
      std::this_thread::yield();
  }
  // The traps the service took so far.
  long taken() const { return taken_.load(); }

 private:
  HANDLE trap_event_ = nullptr;
  bool started_ = false;
  std::atomic<bool> done_{false};
  std::atomic<long> taken_{0};
  std::thread service_;
};

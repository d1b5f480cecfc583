#include "tlr/service/service_steps.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/service_thread.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/shutdown/privilege.h"
#include "tlr/agentx/device_watcher.h"
#include "tlr/agentx/sub_agent.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/netmon/network_monitor.h"
#include "tlr/oob/event_log_watcher.h"
#include "tlr/service/parameters.h"
#include "tlr/service/process_objects.h"
#include "tlr/service/process_support.h"
#include "tlr/service/service_framework.h"
#include "tlr/trap/cold_start_trap.h"
#include "tlr/trap/trap_thread.h"

namespace {

constexpr std::size_t kStepCount = static_cast<std::size_t>(ServiceStepId::kCount);

std::mutex g_trace_mutex;
std::vector<std::string> g_trace;
std::array<std::atomic<StepFault>, kStepCount> g_faults{};
std::array<std::atomic<bool>, kStepCount> g_started{};

void Trace(std::string entry) {
  ServiceDebugTrace("qvetlr: %s", entry.c_str());
  std::lock_guard lock(g_trace_mutex);
  g_trace.push_back(std::move(entry));
}

std::size_t Index(ServiceStepId id) {
  return static_cast<std::size_t>(id);
}

// ---- Components. Placeholders succeed until their real start and stop are filled in. ----

bool StartParameters() {
  ReadParameters();
  return true;
}

bool StartPrivilege() {
  return EnablePrivilege(SE_DEBUG_NAME, true);
}

bool StartCom() {
  return InitializeCOM();
}
void StopCom() {
  // Only a successful InitializeCOM is balanced.
  if (g_started[Index(ServiceStepId::kCom)].load()) CoUninitialize();
}

// The private heap and the tree list.
bool StartMibTreeStore() {
  return MibTreeStartup();
}
// All trees (the live one included), then the private heap.
void StopMibTreeStore() {
  FreeLiveMibTree();
  MibTreeShutdown();
}

// Nothing and success when EnableBlackbox is 0.
bool StartBlackbox() {
  return BlackboxStart();
}
void StopBlackbox() {
  BlackboxStop();
}

// Nothing when EnableTraps is 0; a failure only means traps are freed instead of sent.
bool StartTrapQueue() {
  return TrapQueueInit();
}
void StopTrapQueue() {  // queued traps are dropped
  TrapQueueTerm();
}

// None when traps are off.
bool StartColdStartTrap() {
  SendColdStartTrap();
  return true;
}

// The live tree; freed with the tree store.
bool StartLiveTree() {
  return CreateLiveMibTree();
}

// Makes the reader and reads the table; only a failed allocation fails the step.
bool StartSmbios() {
  return CreateSmbiosReader();
}
void StopSmbios() {
  FreeSmbiosReader();
}

bool StartDataCollection() {
  SetDataCollectionLiveTree(GetLiveMibTree());
  return DataCollectionStart() != 0;
}
void StopDataCollection() {
  DataCollectionStop();
  SetDataCollectionLiveTree(nullptr);
}

// Nothing and success when EnableNetworkWatcher is 0.
bool StartNetworkMonitor() {
  return NetworkMonitorStart() != 0;
}
void StopNetworkMonitor() {
  NetworkMonitorStop();
}

// A plain thread, never stopped.
bool StartInterfacePolling() {
  return InterfacePollThreadStart();
}

// Nothing and success when EnableAgentX is 0.
bool StartAgentX() {
  SetAgentXLiveTree(GetLiveMibTree());
  return AgentXStart() != 0;
}
// Trap thread, session thread, session, transport threads, channel.
void StopAgentX() {
  AgentXStop();
}

// Nothing when EnableDeviceWatcher is 0. The registration stays for the life of the process (a later
// start of the service in the same process keeps using it), so there is no stop step.
bool StartDeviceWatcher() {
  return DeviceWatcherStart() != 0;
}

// The watchers are started by the management-processor transport's event forwarding.
void StopEventLogWatcher() {
  StopEventLogWatchers();
}

}  // namespace

constexpr ServiceStep kServiceSteps[kStepCount] = {
    {ServiceStepId::kParameters, u"Parameters", StepResult::kCannotFail, StartParameters, nullptr},
    {ServiceStepId::kPrivilege, u"Privilege", StepResult::kIgnored, StartPrivilege, nullptr},
    {ServiceStepId::kCom, u"COM", StepResult::kMustSucceed, StartCom, StopCom},
    {ServiceStepId::kMibTreeStore, u"MIB Tree Store", StepResult::kCannotFail, StartMibTreeStore,
     StopMibTreeStore},
    {ServiceStepId::kBlackbox, u"BB", StepResult::kMustSucceed, StartBlackbox, StopBlackbox},
    {ServiceStepId::kTrapQueue, u"Trap Queue", StepResult::kIgnored, StartTrapQueue, StopTrapQueue},
    {ServiceStepId::kColdStartTrap, u"coldStart Trap", StepResult::kCannotFail, StartColdStartTrap, nullptr},
    {ServiceStepId::kLiveTree, u"DS", StepResult::kMustSucceed, StartLiveTree, nullptr},
    {ServiceStepId::kSmbios, u"SMBIOS", StepResult::kMustSucceed, StartSmbios, StopSmbios},
    {ServiceStepId::kDataCollection, u"Data Collection", StepResult::kMustSucceed, StartDataCollection,
     StopDataCollection},
    {ServiceStepId::kNetworkMonitor, u"Network Monitor", StepResult::kMustSucceed, StartNetworkMonitor,
     StopNetworkMonitor},
    {ServiceStepId::kInterfacePolling, u"Interface Polling", StepResult::kIgnored, StartInterfacePolling,
     nullptr},
    {ServiceStepId::kAgentX, u"Ax Threads", StepResult::kMustSucceed, StartAgentX, StopAgentX},
    {ServiceStepId::kDeviceWatcher, u"Device Watcher", StepResult::kIgnored, StartDeviceWatcher, nullptr},
    {ServiceStepId::kEventLogWatcher, u"Event Log Watcher", StepResult::kCannotFail, nullptr,
     StopEventLogWatcher},
};

// AgentX reads the live tree and sends queued traps, so it goes first; the tree store goes after every
// thread that touches it has ended.
const ServiceStepId kStopOrder[9] = {
    ServiceStepId::kAgentX,         ServiceStepId::kNetworkMonitor, ServiceStepId::kEventLogWatcher,
    ServiceStepId::kDataCollection, ServiceStepId::kTrapQueue,      ServiceStepId::kBlackbox,
    ServiceStepId::kMibTreeStore,   ServiceStepId::kSmbios,         ServiceStepId::kCom,
};

namespace {

constexpr bool TableInOrder() {
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (static_cast<std::size_t>(kServiceSteps[i].id) != i) return false;
  }
  return true;
}

}  // namespace

// Queued once per boot by the health-log recorder.
void LogOsBootRecord() {
  Trace("record:OS Boot");
  BlackboxLogOsBoot();
}
void LogOsShutdownRecord() {
  Trace("record:OS Shutdown");
  BlackboxLogOsShutdown();
}

// Runs one start step with its test fault; records whether it started.
bool RunServiceStepStart(const ServiceStep& step) {
  static_assert(std::size(kStopOrder) == 9);
  Trace("start:" + winhost::WideToUtf8(step.name));
  const std::size_t index = Index(step.id);
  g_started[index].store(false);
  bool ok = false;
  switch (g_faults[index].load()) {
    case StepFault::kFail:
      ok = false;
      break;
    case StepFault::kThrowOutOfMemory:
      throw std::bad_alloc();
    case StepFault::kThrowOther:
      throw std::runtime_error("injected step failure");
    case StepFault::kNone:
      ok = step.start();
      break;
  }
  if (step.result == StepResult::kCannotFail) ok = true;
  g_started[index].store(ok);
  return ok;
}

void RunServiceStepStop(const ServiceStep& step) {
  Trace("stop:" + winhost::WideToUtf8(step.name));
  // A thread left running may still use the tree, the SMBIOS copy and COM: they stay until the process
  // ends, which it does without running destructors.
  const bool shared_state = step.id == ServiceStepId::kMibTreeStore || step.id == ServiceStepId::kSmbios ||
                            step.id == ServiceStepId::kCom;
  if (shared_state && ServiceThreadLeftRunning()) {
    Trace("kept:" + winhost::WideToUtf8(step.name) + " (a thread was left running)");
  } else if (step.stop != nullptr) {
    step.stop();
  }
  g_started[Index(step.id)].store(false);
}

void SetServiceStepFaultForTesting(ServiceStepId id, StepFault fault) {
  g_faults[Index(id)].store(fault);
}

void ClearServiceStepFaultsForTesting() {
  for (auto& fault : g_faults)
    fault.store(StepFault::kNone);
}

std::vector<std::string> ServiceStepTrace() {
  std::lock_guard lock(g_trace_mutex);
  return g_trace;
}

void ClearServiceStepTrace() {
  std::lock_guard lock(g_trace_mutex);
  g_trace.clear();
}

bool ServiceStepStarted(ServiceStepId id) {
  return g_started[Index(id)].load();
}

static_assert(TableInOrder(), "kServiceSteps must list the steps in the order of ServiceStepId");

// The components that the service brings up at start and takes down at stop, as one table.
//
// Each entry names a component and holds its start and stop functions. Start runs the entries in
// table order; stop runs them in kStopOrder, whether or not they were started, so each stop function
// must be harmless for a component that never started. Components of later work are placeholders that
// succeed until their real start and stop are filled in here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class StepResult {
  kMustSucceed,  // a failure ends the start; its name goes to the step-failure event
  kIgnored,      // a failure is ignored
  kCannotFail,   // never fails
};

enum class ServiceStepId {
  kParameters,
  kPrivilege,
  kCom,
  kMibTreeStore,
  kBlackbox,
  kTrapQueue,
  kColdStartTrap,
  kLiveTree,
  kSmbios,
  kDataCollection,
  kNetworkMonitor,
  kInterfacePolling,
  kAgentX,
  kDeviceWatcher,
  kEventLogWatcher,
  kCount,
};

struct ServiceStep {
  ServiceStepId id;
  const char16_t* name;  // the component name that the step-failure event reports
  StepResult result;
  bool (*start)();  // null: started elsewhere
  void (*stop)();   // null: nothing to take down
};

// Every component, in start order.
extern const ServiceStep kServiceSteps[static_cast<int>(ServiceStepId::kCount)];

// The order in which the stop routine takes the components down.
extern const ServiceStepId kStopOrder[9];

// Runs one component's start (true when it succeeded or can't fail) or its stop.
bool RunServiceStepStart(const ServiceStep& step);
void RunServiceStepStop(const ServiceStep& step);

// The health-log records of the run routine.
void LogOsBootRecord();
void LogOsShutdownRecord();

// Test support. A step can be made to fail (its start returns false) or to throw from its start
// (std::bad_alloc or std::runtime_error); every start, stop and record is traced in order as
// "start:<name>", "stop:<name>" and "record:<text>".
enum class StepFault { kNone, kFail, kThrowOutOfMemory, kThrowOther };
void SetServiceStepFaultForTesting(ServiceStepId id, StepFault fault);
void ClearServiceStepFaultsForTesting();
std::vector<std::string> ServiceStepTrace();
void ClearServiceStepTrace();

// Whether a component's start ran and succeeded in the current life of the service.
bool ServiceStepStarted(ServiceStepId id);

// The CPU utilisation sampler: once a minute, on a thread-pool timer, the processor, process and
// memory use of the server goes to the health log as the records "Processor Usage", "OS Usage" and
// "Memory Usage". The host collector starts it from its Init and stops it from its Term.
#pragma once

#include "platform/base/types.h"
#include "platform/thread/thread.h"

class DATACOLLECTOR;

// Per-processor entries: two bytes each (user %, privileged %).
constexpr DWORD kUtilizationBufferBytes = 8192;
constexpr DWORD kUtilizationMaxEntries = kUtilizationBufferBytes / 2;
// The most entries one health-log record carries (976 data bytes).
constexpr DWORD kProcessorUsageMaxEntries = 488;
// First sample 60 s after the start, then every 60000 ms.
constexpr LONGLONG kUtilizationDueSeconds = 60;
constexpr DWORD kUtilizationPeriodMs = 60000;

// Nothing when EnableUtilization is 0; otherwise the buffer and the timer. A failure of either leaves
// the sampler off.
void StartUtilizationSampler(DATACOLLECTOR* collector);
// Nothing when EnableUtilization is 0; otherwise cancels the timer, waits for a running sample, closes
// the timer and frees the buffer.
void StopUtilizationSampler(DATACOLLECTOR* collector);
// Runs one sample unless another is in progress.
void UtilizationTimerCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer);
// One sample (the buffer must exist).
void SampleUtilization();
// For tests: whether the sampler's timer exists, and how many samples have run since the process began.
bool UtilizationSamplerRunning();
DWORD UtilizationSamplesTaken();

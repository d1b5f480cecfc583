/*
 * Drives the bridge with two threads that meet in the registry value `CollectionAge`: the ticker
 * raises it about once a second, and a pass that finds it above the poll interval refreshes the
 * mirrors and sets it back to 0. PollLoop sets up the platform layers, makes the transport, starts
 * the ticker and then runs passes one after another. Two events end the work: the stopping event
 * ends pauses and the loop, while the stop event wakes the ticker to disconnect the transport both
 * threads share.
 */
#include "ksb/service/poll_loop.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "common/mib_store.h"
#include "ksb/service/console_lines.h"
#include "ksb/service/mib_store_steps.h"
#include "ksb/service/settings.h"
#include "mpc/device_layer.h"
#include "mpc/mpc_channel.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/winsock/winsock.h"

namespace {

// The record's stop flag, read as the stopping thread writes it.
bool StopRequested(SERVICE_THREAD* thread) {
  // Swapping 0 for 0 never changes the flag; it only makes the read atomic.
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

}  // namespace

PassOutcome BridgePoller::Pass() {
  PassOutcome outcome;
  RegKey parameters(HKEY_LOCAL_MACHINE, kParametersKey, MAXIMUM_ALLOWED);
  // Read again in every pass, so a changed setting takes effect without a service restart.
  poll_interval_ = ReadPollInterval(parameters);
  outcome.poll_interval = poll_interval_;
  if (transport_ == nullptr) {
    outcome.pause_ms = kNoTransportPauseMs;
    Pause(kNoTransportPauseMs);
    return outcome;
  }
  // Both early returns leave the accumulator as it was: only passes that got a connection count
  // towards the trap cycle.
  if (transport_->EnsureConnected() != AX_TRANSPORT_SUCCESS) {
    outcome.pause_ms = kNotConnectedPauseMs;
    Pause(kNotConnectedPauseMs);
    return outcome;
  }
  outcome.connected = true;
  RegKey store(HKEY_LOCAL_MACHINE, kMibStoreKey, MAXIMUM_ALLOWED);
  DWORD collection_age = ReadCollectionAge(store, 0);
  trap_poll_cycle_ = ReadTrapPollCycle(parameters);
  // The accumulator grows by 500 a pass, so the cycle is in effect rounded up to a multiple of
  // 500. With a cycle of 1200 it goes 0, 500, 1000, 1500, and the fourth connected pass polls.
  if (accumulator_ >= trap_poll_cycle_) {
    accumulator_ = 0;
    NotifyBlockList blocks;
    transport_->PollNotifications(blocks);
    outcome.polled = true;
    if (!blocks.empty()) {
      StoreTraps(blocks);
      outcome.traps = blocks.size();
      // No refresh in a pass that stored traps (the registry value stays).
      collection_age = 0;
    }
  }
  // The comparison is strict: with an interval of 300 a refresh needs an age of 301. The interval
  // is at least 10, so an age of 0, read as absent or set after traps, never starts one.
  if (collection_age > poll_interval_) {
    // Done before each refresh, because the store can be deleted while the service runs.
    CreateMibStoreKeys();
    TransportRequester requester(transport_);
    SetMirrorContext(&requester, poll_interval_);
    const auto started = std::chrono::steady_clock::now();
    const bool complete = RunRefresh();
    outcome.refresh_real_ms = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    // The requester lives only in this block; clearing the context keeps the mirror operations
    // from holding a pointer to it afterwards.
    SetMirrorContext(nullptr, poll_interval_);
    // A refresh the transport cut short leaves `CollectionAge`: the next pass refreshes again.
    if (complete) store.SetValue(kCollectionAgeValue, DWORD{0});
    outcome.refreshed = complete;
    outcome.refresh_cut_short = !complete;
  }
  outcome.pause_ms = kPassPauseMs;
  Pause(kPassPauseMs);
  // Adds the nominal pause, not the time the pass really took.
  accumulator_ += kPassPauseMs;
  return outcome;
}

void BridgePoller::Pause(DWORD milliseconds) const {
  if (stopping_ == nullptr) {
    Sleep(milliseconds);
  } else {
    WaitForSingleObject(stopping_, milliseconds);
  }
}

DWORD CollectionAgeThread(SERVICE_THREAD* thread) {
  const auto* context = static_cast<const CollectionAgeContext*>(thread->Context);
  DWORD counter = kTickerStart;
  while (!StopRequested(thread)) {
    RegKey store(HKEY_LOCAL_MACHINE, kMibStoreKey, MAXIMUM_ALLOWED);
    // If the value is absent on the first tick, the fallback 300 gives 301, which is enough for a
    // refresh at the default interval. If it vanishes later, the count goes on from the last
    // number written.
    counter = ReadCollectionAge(store, counter) + 1;
    store.SetValue(kCollectionAgeValue, counter);
    // The thread's own stop event comes first, so index 1 always means the service's stop event;
    // without that event only the first handle is waited on.
    HANDLE events[2] = {thread->hStopEvent, context->service_stop_event};
    const DWORD count = context->service_stop_event != nullptr ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, events, FALSE, kTickMs);
    if (waited == WAIT_OBJECT_0 + 1 && context->transport != nullptr) context->transport->Disconnect();
  }
  return 0;
}

void PollLoop(HANDLE service_stop_event, HANDLE service_stopping) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  DevIoInitialize();
  DevIoStartNotifications();
  MpcInitialize(nullptr);

  // Made once, kept for the life of the process.
  static std::unique_ptr<AXTRANSPORT_KSB> transport;
  try {
    transport = CreateBridgeTransport();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ksb: no bridge transport: %s\n", error.what());
  }
  // Static, like the transport and the ticker record, because the ticker thread still uses them
  // after PollLoop has returned.
  static CollectionAgeContext ticker_context;
  ticker_context.service_stop_event = service_stop_event;
  ticker_context.transport = transport.get();
  static SERVICE_THREAD ticker{};
  ticker.Name = u"CollectionAge";
  ticker.Proc = &CollectionAgeThread;
  ticker.Context = &ticker_context;
  StartServiceThread(&ticker);

  BridgePoller poller(transport.get(), service_stopping);
  bool reported = false;
  bool connected = false;
  // A zero wait only tests the event. Any result but a time-out ends the loop, a failed wait
  // included.
  while (WaitForSingleObject(service_stopping, 0) == WAIT_TIMEOUT) {
    const PassOutcome outcome = poller.Pass();
    // Speaks on the first pass and then only when the connection state changes, so a processor
    // that stays silent does not repeat the line every 15 s.
    if (transport != nullptr && (!reported || outcome.connected != connected)) {
      if (outcome.connected) {
        ConsoleLine("bridge connected to the management processor");
      } else {
        ConsoleLine("bridge not connected: the management processor does not answer; trying again every %u s",
                    kNotConnectedPauseMs / 1000);
      }
      reported = true;
      connected = outcome.connected;
    }
    if (outcome.refreshed) {
      ConsoleLine("refresh: %zu mirrors done in %u ms", RefreshMirrors().count, outcome.refresh_real_ms);
    } else if (outcome.refresh_cut_short) {
      ConsoleLine("refresh cut short by the bridge after %u ms; the next pass refreshes again",
                  outcome.refresh_real_ms);
    }
  }
}

// The bridge service's poll loop and its ticker.
//
// A pass: read the poll interval; without a transport pause 5000 ms; when the transport can't connect
// pause 15000 ms; otherwise read `CollectionAge` and the trap-poll cycle, poll for the processor's
// Notify blocks when the accumulator has reached the cycle (blocks go to the trap store and skip this
// pass's refresh), refresh every mirror when `CollectionAge` exceeds the poll interval (then set it to
// 0), pause 500 ms and add 500 to the accumulator.
//
// The ticker counts `CollectionAge` up by one a second from its own counter (300 at first), so that it
// goes on from its last value after the main service deleted the MIB store; when the service's stop
// event is set it disconnects the transport.
//
// Once the stop sequence has begun (the service's stopping event, manual-reset) the pass's pause ends
// and no new pass begins: the loop returns, so that the process ends as soon as the service has
// reported STOPPED.
#pragma once

#include "common/service_thread.h"
#include "ksb/transport/axtransport_ksb.h"
#include "platform/base/types.h"

constexpr DWORD kNoTransportPauseMs = 5000;
constexpr DWORD kNotConnectedPauseMs = 15000;
constexpr DWORD kPassPauseMs = 500;
constexpr DWORD kTickerStart = 300;
constexpr DWORD kTickMs = 1000;

// What one pass did (for tests and diagnostics).
struct PassOutcome {
  DWORD poll_interval = 0;
  DWORD pause_ms = 0;  // the pause the pass ended with
  bool connected = false;
  bool polled = false;    // PollNotifications ran
  std::size_t traps = 0;  // Notify blocks handed to the trap store
  bool refreshed = false;
  bool refresh_cut_short = false;  // a refresh ran and the transport ended it
  DWORD refresh_real_ms = 0;       // how long the refresh took, in real time
};

class BridgePoller {
 public:
  // `transport` may be null (the transport could not be made): then no pass ever polls. A pass's
  // pauses end early when `stopping` (may be null) is set.
  explicit BridgePoller(AXTRANSPORT_SNMP* transport, HANDLE stopping = nullptr)
      : transport_(transport), stopping_(stopping) {}

  PassOutcome Pass();

  DWORD poll_interval() const { return poll_interval_; }
  DWORD trap_poll_cycle() const { return trap_poll_cycle_; }
  DWORD accumulator() const { return accumulator_; }

 private:
  void Pause(DWORD milliseconds) const;

  AXTRANSPORT_SNMP* transport_;
  HANDLE stopping_;
  DWORD poll_interval_ = 300;
  DWORD trap_poll_cycle_ = 500;
  DWORD accumulator_ = 0;
};

// The ticker thread's state: the service's stop event (auto-reset; set once by the stop sequence)
// and the transport it disconnects then.
struct CollectionAgeContext {
  HANDLE service_stop_event = nullptr;
  AXTRANSPORT_SNMP* transport = nullptr;
};

// The ticker's procedure (runs until its record's stop flag is set, that is for the life of the
// service process). Its record's Context is a CollectionAgeContext.
DWORD CollectionAgeThread(SERVICE_THREAD* thread);

// Sets up the platform layers (Winsock 2.2, the device layer, the channel library), makes the bridge
// transport (none when that fails: said once on stderr), starts the ticker and runs passes until the
// service's stopping event is set (the ticker runs on for the life of the process). On a console it
// says when the bridge connects or fails and what each refresh did (console_lines.h).
void PollLoop(HANDLE service_stop_event, HANDLE service_stopping);

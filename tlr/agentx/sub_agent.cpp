#include "tlr/agentx/sub_agent.h"

#include <array>
#include <exception>
#include <memory>

#include "agentx/agentx.h"
#include "common/service_thread.h"
#include "mpc/kpzci.h"
#include "platform/sync/sync.h"
#include "tlr/agentx/axsession_tlr.h"
#include "tlr/agentx/on_demand_marking.h"
#include "tlr/oob/event_forwarding.h"
#include "tlr/oob/oob_shutdown.h"
#include "tlr/service/parameters.h"
#include "tlr/transport/axtransport_tlr.h"
#include "tornel_config.h"

namespace {

// The sub-agent's identifier: the enterprise root .42, written out in full (no prefix).
struct Identifier {
  std::array<BYTE, kAxOidHeaderSize + 8 * 4> bytes{};
  Identifier() {
    const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 42};
    AxMakeOid(bytes.data(), 0, 0, arcs);
  }
};

const Identifier g_identifier;
MIBTREE* g_live_tree = nullptr;
std::unique_ptr<AXTRANSPORT_TLR> g_transport;
std::unique_ptr<AXSESSION_TLR> g_session;
SERVICE_THREAD g_thread{};
bool g_ci_initialized = false;

DWORD AgentXThreadProc(SERVICE_THREAD* thread) {
  AXTRANSPORT_TLR& transport = *g_transport;
  AXSESSION_TLR& session = *g_session;
  transport.SetAbortEvent(thread->hStopEvent);
  std::array<BYTE, kAxPduBufferSize> request{};
  while (thread->StopFlag == 0) {
    if (session.Open() != 0) {
      WaitForSingleObject(thread->hStopEvent, kAgentXRetryMs);
      continue;
    }
    DWORD result = transport.Receive(request.data());
    if (thread->StopFlag != 0) break;
    if (result == AX_TRANSPORT_TIMEOUT) {
      // Nothing for a while: make sure the master is still there.
      if (session.Ping() != 0) session.Close();
      continue;
    }
    if (result != AX_TRANSPORT_SUCCESS) continue;
    MarkRequestedCollectors(request.data());
    session.Dispatch(request.data());
  }
  TrapThreadStop();
  transport.SetAbortEvent(nullptr);
  session.Close();
  transport.Disconnect();
  return 0;
}

}  // namespace

void SetAgentXLiveTree(MIBTREE* live) {
  g_live_tree = live;
}

AXSESSION_TLR* AgentXSession() {
  return g_session.get();
}

int AgentXStart() {
  if (g_Parameters.EnableAgentX == 0) return 1;
  if (g_session != nullptr) return 1;
  // The channel layer must be initialised before the transport opens its channel; a driver that
  // appears later is initialised when found.
  if (!g_ci_initialized) {
    KpzCiInitialize(nullptr);
    g_ci_initialized = true;
  }
  try {
    g_transport = std::make_unique<AXTRANSPORT_TLR>(
        AxNotificationHandlers{ForwardProcessorEvent, HandleOutOfBandRequest});
  } catch (const std::exception&) {
    g_transport.reset();
    return 0;
  }
  g_session = std::make_unique<AXSESSION_TLR>(g_transport.get(), g_identifier.bytes.data(),
                                              kSubAgentDescription, g_live_tree);
  g_thread = SERVICE_THREAD{};
  g_thread.Name = u"AgentX";
  g_thread.Proc = &AgentXThreadProc;
  if (!StartServiceThread(&g_thread)) {
    g_session.reset();
    g_transport.reset();
    return 0;
  }
  return TrapThreadStart(g_session.get()) ? 1 : 0;
}

void AgentXStop() {
  if (g_Parameters.EnableAgentX == 0) return;
  TrapThreadStop();
  if (g_session != nullptr) StopServiceThread(&g_thread);
  if (g_thread.hThread != nullptr) {
    // The thread did not end within its stop wait (a registration waiting for the NIC collector's
    // pass, say): it still uses the session and the transport, so they stay as they are.
    (void)g_session.release();
    (void)g_transport.release();
    return;
  }
  g_session.reset();
  g_transport.reset();
  if (g_ci_initialized) {
    KpzCiTerminate();
    g_ci_initialized = false;
  }
}

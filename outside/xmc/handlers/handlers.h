// The per-service packet handlers of the simulated processor. Each service registers its commands with
// the router from a file of its own (AgentX link, health log, events, shutdown and bridge requests
// join here as they are built).
#pragma once

#include "outside/xmc/router.h"

namespace xmcsim {

// Service 0x7E, the simulator's own loopback service for testing the channel:
//   command 1  echo: the reply (command 0x8001) carries the request's body unchanged;
//   command 2  sized reply: the body's first u32 gives the reply's total size N (8..65535); the reply
//              (command 0x8002) has size field N and N bytes, the body filled with the byte pattern
//              (i & 0xFF) from the start of the packet.
constexpr std::uint8_t kLoopbackService = 0x7E;
constexpr std::uint16_t kLoopbackEcho = 1;
constexpr std::uint16_t kLoopbackSized = 2;
// The same echo in service 0 (command 0x7E01), where a secured channel encrypts it both ways: the
// simulator's own, for measuring and testing the channel's security layer with payloads of any size.
constexpr std::uint16_t kSecuredLoopbackEcho = 0x7E01;
void RegisterLoopbackHandlers(Router& router);

// Service 13, the AgentX link (handlers/agentx_link.cpp).
void RegisterAgentXHandlers(Router& router);

// Service 0x11, the health log (handlers/health_log.cpp).
void RegisterHealthLogHandlers(Router& router);

// Service 0, commands 0x43 and 0x44: the TOVAX script engine (tovax.h).
void RegisterTovaxHandlers(Router& router);

// Service 1: IPMI requests to the management controller (bmc.h).
void RegisterBmcHandlers(Router& router);

// Service 13, the bridge session, its requests and the processor's Notify packets
// (handlers/bridge_link.cpp).
void RegisterBridgeHandlers(Router& router);

// Service 0, the processor's status and echo (handlers/processor.cpp).
void RegisterProcessorHandlers(Router& router);

// Every service the simulator answers.
inline void RegisterAllHandlers(Router& router) {
  RegisterProcessorHandlers(router);
  RegisterLoopbackHandlers(router);
  RegisterAgentXHandlers(router);
  RegisterHealthLogHandlers(router);
  RegisterTovaxHandlers(router);
  RegisterBmcHandlers(router);
  RegisterBridgeHandlers(router);
}

}  // namespace xmcsim

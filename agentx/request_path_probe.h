// Timestamps of a request's way through the service, taken only in the request-path benchmark's own
// build of the sample host (which defines TORNEL_REQUEST_PATH_PROBE and links the recorder). In every
// other build, the product included, the calls are empty inline functions and vanish.
//
// PacketReceived: a packet came off the channel on the transport's receive thread.
// RequestQueued: that packet was an AgentX request and went into the session's PDU queue.
// PduWriting: a PDU (a Response among them) is handed to the channel, on the thread that then sends it.
// PduSent: that PDU left on the channel (the channel's send returned).
#pragma once

#include "platform/base/types.h"

namespace request_path_probe {

#ifdef TORNEL_REQUEST_PATH_PROBE
void PacketReceived();
void RequestQueued(const BYTE* pdu);
void PduWriting();
void PduSent(const BYTE* pdu);
#else
inline void PacketReceived() {}
inline void RequestQueued(const BYTE*) {}
inline void PduWriting() {}
inline void PduSent(const BYTE*) {}
#endif

}  // namespace request_path_probe

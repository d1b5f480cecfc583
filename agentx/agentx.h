// The AgentX encoding library in one include: PDU header, OIDs, octet strings, bindings, search
// ranges, payloads, and the decoder for PDUs received from a peer.
#pragma once

#include "agentx/byte_layout.h"
#include "agentx/octet_string.h"
#include "agentx/oid.h"
#include "agentx/payloads.h"
#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "agentx/search_range.h"
#include "agentx/varbind.h"

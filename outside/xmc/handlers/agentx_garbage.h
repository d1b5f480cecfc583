// `xmcsim garbage`: a bounded, reproducible fuzz driver for the host's side of the AgentX link.
//
//   garbage [--packets N] [--seed S]
//
// Sends N packets (1..1,000,000, default 1000), drawn from a generator seeded with S (default 1; the
// same seed gives the same packets, but for the processor's running sequence numbers and the id of the
// session open at the time), to every channel whose AgentX link is open. The kinds take turns:
//   bad-version      a well-formed Get whose PDU version is not 1
//   unknown-type     PDU types the sub-agent does not answer (0, 8..11, 14..17, 19..255), right session
//   long-payload     a payload length beyond the bytes that follow (by a little, a lot, or 0xFFFFFFFF)
//   short-payload    a payload length short of the payload (cutting an OID or leaving trailing bytes),
//                    or a context whose length runs past the payload
//   odd-payload      a payload length that is not a multiple of 4
//   packet-length    the packet's PDU-length word disagreeing with the PDU
//   odd-oid          search ranges with OIDs of 0, 128, 129 or 255 sub-identifiers, with or without the
//                    bytes they claim, odd prefix and include bytes
//   cut-binding      TestSet, Notify and Response PDUs whose last binding (or octet string) is cut,
//                    bindings of unknown types, GetBulk without its fixed fields
//   odd-bulk         well-formed GetBulk requests of the open session with extreme counts and ranges
//   wrong-session    well-formed Get, GetNext, GetBulk and Close requests of a session that is not open
//   network-order    NETWORK_BYTE_ORDER set on a PDU written little-endian throughout, or on one whose
//                    header alone is in network order
//   random-bytes     0x94 packets of every size from 8 to 4096 bytes (each once in 4089 of them),
//                    random after the header, half of them with a plausible PDU header
//   lying-size       random packets on service 13 whose header size field is 0..7, short or long, and
//                    packets of fewer bytes than a header (sent to the channels of the open sessions)
//   stray-reply      0x8093 and 0x8094 replies that no request waits for
//   event-text       event texts (0x95) whose text length lies
//   unknown-command  unknown commands on service 13, and packets of unknown services
// Requests carry packet ids from 0x7F000000 up, so that no answer to them is taken for an answer the
// master waits for. Every 64 packets the driver asks the sub-agent for the first object (a GetNext of
// the tornel root), which paces the flood to the host's speed and shows whether it still answers.
// The reply is one line of key=value fields: sent (packets), channels, seed, the count of each kind,
// checks and answered. In relay mode (the host's AgentX goes to an outside master) the command is
// refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/channel.h"

namespace xmcsim {

// Runs the garbage command; nothing when `words` is not one.
std::optional<std::string> ExecuteGarbageCommand(const std::vector<std::string>& words,
                                                 const Channels& channels);

}  // namespace xmcsim

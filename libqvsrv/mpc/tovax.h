// TOVAX scripts: MpcTOVAX streams a script in the processor's XML command language over the caller's
// channel, collects the processor's replies into a response text, takes the status and message of
// their RESPONSE elements, and serves the processor's file requests while the script runs.
//
// Packets (after MPCHDR; service 0; the call's own sequence counter starts at 0 and advances with
// every script and file packet sent):
//   0x43   script data: up to 2048 bytes
//   0x44   file answer: u32 operation, u32 file handle, up to 2048 data bytes
//   0x0FFF end: the current sequence number, 8 bytes without meaning; exchanged for a 16-byte reply
//   0x8043 XML data: u32 status, reply text to the end of the packet
//   0x8044 file request: u32 operation (1 open, 2 read, 3 write, 4 close), u32 file handle; for open
//          the name from 16 (NUL-terminated within 256 bytes) and the mode characters at 272 and 273;
//          for write the data from 16
//
// The processor opens host files only inside one folder: the setting TovaxFileFolder (REG_SZ under
// HKLM\SOFTWARE\OEM\libqvsrv), or the current folder. Absolute, drive and UNC names, ".." parts, device
// names and names not ended within their 256 bytes are refused (handle 0). A handle is an index into
// the call's table of open files; every file still open is closed when the call ends.
#pragma once

#include "libqvsrv/mpc/mpc.h"
#include "platform/base/types.h"

extern "C" {

using TOVAX_CALLBACK = void (*)(void* user_data, const char* text);

// Returns 0 (every reply status 0 or 0x003C), 87 (null script or response buffer, length below 1), 13
// (empty script, an XML error status, an unexpected packet, a file read or write with handle 0), 170
// (the processor's parser is busy), 14109 (a RESPONSE status other than 0 and 0x003C, or a RESPONSE
// element without "/>"), or the channel's failure code. The response buffer holds the collected
// reply text, the message buffer the last RESPONSE message, the status the RESPONSE status that ended
// the script (0xFFFFFFFF for an invalid reply). The callback gets the text of every reply packet.
DWORD MpcTOVAX(HCHANNEL channel, const char* script, char* response, int response_length, char* message,
               int message_length, DWORD* status, TOVAX_CALLBACK callback, void* user_data);

}  // extern "C"

namespace qvsrv {

// The state one call of MpcTOVAX parses replies into.
struct TovaxReplyState {
  char* response = nullptr;       // collected text, NUL-terminated
  std::size_t response_room = 0;  // characters it holds besides its terminator
  std::size_t response_used = 0;
  char* message = nullptr;  // null when the caller gave none
  std::size_t message_room = 0;
  DWORD status = 0;
  bool seen_response = false;
  TOVAX_CALLBACK callback = nullptr;
  void* user_data = nullptr;
};

// Parses one reply text (changed in place: cut at the element's end).
void ParseTOVAXResponse(char* text, TovaxReplyState& state);

// Whether the processor may open this host file name (see above).
bool TovaxFileNameAllowed(const char* name, std::size_t field_size);

}  // namespace qvsrv

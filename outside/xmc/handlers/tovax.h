// The processor's TOVAX engine (service 0): scripts streamed by the host, answered with XML replies,
// and file requests to the host while a script runs. One session per channel.
//
// Packets (little-endian, after the 8-byte header):
//   0x43   host: script data (the whole body); an empty one starts a session, or ends one that ran
//   0x8043 processor: u32 status, then reply text. Status 0x80000001 asks for more script; 0 carries
//          reply text (at most 2048 bytes a packet); 0x80000002/3 parse and syntax errors; 0x80000004
//          the parser is busy
//   0x8044 processor: u32 operation (1 open, 2 read, 3 write, 4 close), u32 file handle; for open the
//          file name from 16 (NUL-terminated, 256 bytes) and the mode characters at 272 and 273; for
//          write the data from 16
//   0x44   host: the answer to an open (u32 1, u32 handle, 0 when refused) or a read (u32 2, u32
//          handle, the bytes read; none at the end of the file)
//
// The script is run once its closing "</TOVAX>" has arrived; then the engine asks for more script,
// which the host answers with an empty packet and the end packet (0x0FFF, the processor's echo). Every
// element of the form <NAME attributes/> between <TOVAX> and </TOVAX> is answered, in order, by one
// reply text that begins with <RESPONSE STATUS="0x0000" MESSAGE="No error"/>; these elements are the
// engine's own:
//   <ECHO TEXT="..."/>                  the reply carries <ECHO>...</ECHO> with the text
//   <FAIL STATUS="n" MESSAGE="..."/>     the RESPONSE carries that status and message
//   <READ_FILE NAME="..." [MODE="rb"]/>  the host's file read through file requests (open, reads of up
//                                        to 2048 bytes until an empty answer, close); the reply carries
//                                        <FILE NAME="..." SIZE="n">hex</FILE>; a refused open is
//                                        STATUS="0x0005" MESSAGE="Cannot open host file"
//   <WRITE_FILE NAME="..." DATA="hex" [MODE="wb"]/>
//                                        the bytes written to the host's file (open, writes of up to
//                                        2048 bytes, close)
// Any other element is acknowledged with status 0. A script without "<TOVAX" is a parse error. The
// script stops at the first reply with a failing status (other than 0 and 0x003C): the session ends
// without asking for more.
//
// Faults (`tovax-fault busy|parse|no-close`): the next script finds the parser busy, fails to parse,
// or gets a reply whose RESPONSE element is not closed by "/>". `tovax` shows the last script's
// elements and the file requests made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint16_t kTovaxScriptCommand = 0x43;
constexpr std::uint16_t kTovaxFileCommand = 0x44;

void RegisterTovaxHandlers(Router& router);

// `tovax` and `tovax-fault busy|parse|no-close|clear`; nothing for other commands.
std::optional<std::string> ExecuteTovaxCommand(const std::vector<std::string>& words);

}  // namespace xmcsim

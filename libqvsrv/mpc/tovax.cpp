/*
 * Streams a script to the processor in the pieces it asks for and handles what comes back until
 * the script ends or fails. MpcTOVAX checks the arguments, prepares a TovaxReplyState and runs a
 * Worker, whose loop takes one packet at a time: a request for more is met from the script text, a
 * reply text goes to ParseTOVAXResponse, and a file request goes to ServeFile, which works on the
 * FileTable. The packets sent share one sequence counter, and the reply state carries status,
 * message and collected text from one reply to the next.
 */
#include "libqvsrv/mpc/tovax.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/winapi/library_settings.h"
#include "mpc/mpchdr.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogWarning;

constexpr WORD kScriptCommand = 0x43;
constexpr WORD kFileCommand = 0x44;
constexpr WORD kEndCommand = 0x0FFF;
constexpr WORD kXmlReply = 0x8043;
constexpr WORD kFileRequest = 0x8044;
constexpr std::size_t kMaxChunk = 2048;
// Holds the largest file write: 8 bytes of header, 4 of operation, 4 of handle and kMaxChunk data
// bytes, 16 + 2048 = 2064.
constexpr std::size_t kReceiveSize = 2064;
constexpr int kReceiveTimeoutMs = 60000;
constexpr std::size_t kNameOffset = 16;
constexpr std::size_t kNameField = 256;
// Directly behind the name field: 16 + 256 = 272.
constexpr std::size_t kModeOffset = 272;
constexpr DWORD kOpen = 1, kRead = 2, kWrite = 3, kClose = 4;
constexpr DWORD kStatusMore = 0x80000001;
constexpr DWORD kStatusParseError = 0x80000002;
constexpr DWORD kStatusSyntaxError = 0x80000003;
constexpr DWORD kStatusBusy = 0x80000004;
constexpr DWORD kScriptStatusContinue = 0x003C;
constexpr DWORD kInvalidReply = 0xFFFFFFFF;
constexpr DWORD kScriptFailed = 14109;

// Stores the low byte first whatever the host's byte order, so 0x80000001 becomes 01 00 00 80;
// GetU32 reads the same layout back.
void PutU32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(value >> (8 * i));
}
DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The files one call opened for the processor: handle n is entry n - 1.
class FileTable {
 public:
  ~FileTable() {
    for (std::FILE* file : files_)
      if (file != nullptr) std::fclose(file);
  }
  DWORD Add(std::FILE* file) {
    files_.push_back(file);
    return static_cast<DWORD>(files_.size());
  }
  std::FILE* Get(DWORD handle) const {
    return handle >= 1 && handle <= files_.size() ? files_[handle - 1] : nullptr;
  }
  // The entry stays in the table as null, so later handles keep their index and a second close of
  // the same handle does nothing.
  void Close(DWORD handle) {
    if (std::FILE* file = Get(handle)) {
      std::fclose(file);
      files_[handle - 1] = nullptr;
    }
  }

 private:
  std::vector<std::FILE*> files_;
};

// Works on its own copy of one path part: "nul.txt" is cut to "nul" and raised to "NUL", and "com1
// .log" ends as "COM1", so an extension or trailing blanks do not hide a device.
bool IsDeviceName(std::string part) {
  // The base name before any extension, without trailing blanks and dots.
  const std::size_t dot = part.find('.');
  if (dot != std::string::npos) part.resize(dot);
  while (!part.empty() && (part.back() == ' ' || part.back() == '.'))
    part.pop_back();
  // The cast keeps characters above 127 from reaching toupper as negative values, which would be
  // undefined behaviour.
  for (char& c : part)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL" || part == "CONIN$" ||
      part == "CONOUT$")
    return true;
  return part.size() == 4 && (part.compare(0, 3, "COM") == 0 || part.compare(0, 3, "LPT") == 0) &&
         part[3] >= '1' && part[3] <= '9';
}

class Worker {
 public:
  Worker(HCHANNEL channel, const char* script, qvsrv::TovaxReplyState& state)
      : channel_(channel), script_(script), remaining_(std::strlen(script)), state_(state) {
    // Without the setting folder_ stays empty and names resolve against the current folder.
    // Otherwise it must end in a separator, because Open simply puts the file name behind it.
    if (auto folder = qvsrv::LibrarySettingText(u"TovaxFileFolder"); folder && !folder->empty()) {
      folder_ = *folder;
      if (folder_.back() != u'\\' && folder_.back() != u'/') folder_ += u'\\';
    }
  }

  // An empty script packet opens the exchange; after that the processor sets the pace. A script of
  // 5000 bytes goes out as 2048, 2048 and 904 bytes, one piece for each kStatusMore, and the next
  // kStatusMore is answered with an empty packet and the end packet. Replies with status 0 and
  // file requests may come in between and keep the loop going.
  DWORD Run() {
    DWORD result = SendScript(0);
    if (result != 0) return result;
    for (;;) {
      result = MpcRecvSpecifyTimeout(channel_, buffer_, static_cast<int>(kReceiveSize), kReceiveTimeoutMs);
      if (result != 0) return result;
      const MPCHDR header = MPCHDR::Load(buffer_);
      // The size field comes from the packet, so it is limited to what buffer_ can hold before it
      // is used as a length.
      const std::size_t size = header.size < kReceiveSize ? header.size : kReceiveSize;
      if (header.command == kXmlReply && size >= 12) {
        const DWORD status = GetU32(buffer_ + 8);
        if (status == kStatusMore) {
          if (remaining_ > 0) {
            result = SendScript(remaining_ < kMaxChunk ? remaining_ : kMaxChunk);
            if (result != 0) return result;
            continue;
          }
          // Nothing is left to send: the empty packet tells the processor so, and only then does
          // the end packet follow, with the next sequence number.
          result = SendScript(0);
          if (result != 0) return result;
          End();
          return 0;
        }
        if (status == kStatusParseError || status == kStatusSyntaxError) {
          DebugLine(kLogFailure, u"MpcTOVAX: %hs\n",
                    status == kStatusParseError ? "ERR_XML_PARSE_ERROR" : "ERR_XML_SYNTAX_ERROR");
          return ERROR_INVALID_DATA;
        }
        if (status == kStatusBusy) {
          DebugLine(kLogFailure, u"MpcTOVAX: TOVAX parser is already in use\n");
          return ERROR_BUSY;
        }
        if (status != 0) {
          DebugLine(kLogFailure, u"MpcTOVAX: Error code %08X\n", status);
          return ERROR_INVALID_DATA;
        }
        // Ends the text at this packet's size, since buffer_ may still hold the tail of a longer
        // earlier one. At the largest size, 2064, this is the extra byte of buffer_; at size 12
        // the text is empty.
        buffer_[size] = 0;
        qvsrv::ParseTOVAXResponse(reinterpret_cast<char*>(buffer_ + 12), state_);
        // This status does not end the script. It has to go back to 0, because ParseTOVAXResponse
        // takes a new status and message only while the status is 0.
        if (state_.status == kScriptStatusContinue) {
          state_.status = 0;
          if (state_.message != nullptr) state_.message[0] = 0;
        }
        if (state_.status != 0) {
          DebugLine(kLogFailure, u"MpcTOVAX: Script failed (%08X)\n", state_.status);
          return kScriptFailed;
        }
        continue;
      }
      // The 16 bytes cover header, operation and handle, and keep the size - 16 of a write from
      // wrapping below zero.
      if (header.command == kFileRequest && size >= 16) {
        result = ServeFile(size);
        if (result != 0) return result;
        continue;
      }
      DebugLine(kLogFailure, u"MpcTOVAX: Unexpected packet (command %04X, %u bytes)\n", header.command,
                header.size);
      return ERROR_INVALID_DATA;
    }
  }

 private:
  // A script data packet of the next n script bytes (none: an empty packet).
  DWORD SendScript(std::size_t n) {
    // Room for the header and a full piece, so n must not exceed kMaxChunk; Run sees to that and
    // to n staying within remaining_.
    BYTE packet[8 + kMaxChunk];
    MPCHDR{static_cast<WORD>(8 + n), sequence_++, kScriptCommand, 0, 0}.Store(packet);
    std::memcpy(packet + 8, script_, n);
    script_ += n;
    remaining_ -= n;
    return MpcSend(channel_, packet);
  }

  DWORD SendFileAnswer(DWORD operation, DWORD handle, const BYTE* data, std::size_t n) {
    BYTE packet[16 + kMaxChunk];
    MPCHDR{static_cast<WORD>(16 + n), sequence_++, kFileCommand, 0, 0}.Store(packet);
    PutU32(packet + 8, operation);
    // For an open this is the new handle, with 0 meaning failure; for a read it repeats the handle
    // asked for.
    PutU32(packet + 12, handle);
    if (n > 0) std::memcpy(packet + 16, data, n);
    return MpcSend(channel_, packet);
  }

  // The end packet: the current sequence number; its result does not matter.
  void End() {
    BYTE packet[16] = {};
    BYTE reply[16] = {};
    MPCHDR{16, sequence_, kEndCommand, 0, 0}.Store(packet);
    MpcPacketExchange(channel_, packet, reply, sizeof reply);
  }

  // Open and read are answered with a packet; write, close and unknown operations are not. A
  // nonzero result ends the whole script, so a file that cannot be opened is reported to the
  // processor as handle 0 instead.
  DWORD ServeFile(std::size_t size) {
    const DWORD operation = GetU32(buffer_ + 8);
    const DWORD handle = GetU32(buffer_ + 12);
    switch (operation) {
      case kOpen: {
        DWORD opened = 0;
        // The packet must reach past both mode characters, 274 bytes in all, which also proves
        // that the whole name field arrived.
        if (size >= kModeOffset + 2)
          opened = Open(reinterpret_cast<const char*>(buffer_ + kNameOffset), buffer_[kModeOffset],
                        buffer_[kModeOffset + 1]);
        return SendFileAnswer(kOpen, opened, nullptr, 0);
      }
      case kRead: {
        if (handle == 0) return ERROR_INVALID_DATA;
        BYTE data[kMaxChunk];
        std::size_t n = 0;
        // An unknown or closed handle leaves n at 0, so the processor gets the same empty answer
        // as at the end of the file.
        if (std::FILE* file = files_.Get(handle)) n = std::fread(data, 1, sizeof data, file);
        return SendFileAnswer(kRead, handle, data, n);
      }
      case kWrite: {
        if (handle == 0) return ERROR_INVALID_DATA;
        const std::size_t n = size - 16;
        std::FILE* file = files_.Get(handle);
        // A failed write is only logged and the script goes on.
        if (file == nullptr || std::fwrite(buffer_ + 16, 1, n, file) != n)
          DebugLine(kLogWarning, u"MpcTOVAX: Write to local file failed\n");
        return 0;
      }
      case kClose:
        files_.Close(handle);
        return 0;
      default:
        return 0;
    }
  }

  // The handle of the opened file, or 0.
  DWORD Open(const char* name, BYTE mode, BYTE binary) {
    if (!qvsrv::TovaxFileNameAllowed(name, kNameField)) {
      DebugLine(kLogWarning, u"MpcTOVAX: Refused host file name\n");
      return 0;
    }
    std::u16string path = folder_ + winhost::AnsiToWide(name);
    // Mode 'w' creates the file or empties an existing one; any other mode character opens an
    // existing file for reading.
    std::u16string how = mode == 'w' ? u"w+" : u"r";
    how += binary == 'b' ? u"b" : u"t";
    std::FILE* file = crt::_wfopen(path.c_str(), how.c_str());
    if (file == nullptr) {
      DebugLine(kLogInfo, u"MpcTOVAX: Cannot open %s\n", path.c_str());
      return 0;
    }
    return files_.Add(file);
  }

  HCHANNEL channel_;
  const char* script_;
  // Script bytes not sent yet; moves together with script_.
  std::size_t remaining_;
  qvsrv::TovaxReplyState& state_;
  std::u16string folder_;
  // Number of the next packet; the end packet uses it without advancing it.
  WORD sequence_ = 0;
  FileTable files_;
  // The last packet received, with one byte more for the terminator Run puts behind a reply text.
  BYTE buffer_[kReceiveSize + 1] = {};
};

}  // namespace

namespace qvsrv {

bool TovaxFileNameAllowed(const char* name, std::size_t field_size) {
  const void* nul = std::memchr(name, 0, field_size);
  // No terminator within the field means the name cannot be read as a string at all.
  if (nul == nullptr) return false;
  const std::string text(name, static_cast<const char*>(nul));
  // A colon anywhere is refused, which covers drive names such as "C:x" as well as "C:\\x".
  if (text.empty() || text[0] == '\\' || text[0] == '/' || text.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("\\/", start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each part between separators is checked by itself: "logs\\a.txt" passes, "logs\\..\\a.txt"
    // fails at its second part. Doubled or trailing separators give an empty part and fail too.
    if (part.empty() || part == "." || part == ".." || IsDeviceName(part)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

void ParseTOVAXResponse(char* text, TovaxReplyState& state) {
  // Must come first: the callback sees the text whole, before it is cut below.
  if (state.callback != nullptr) state.callback(state.user_data, text);
  char* rest = text;
  char* element = std::strstr(text, "<RESPONSE");
  // Index 9 is the character behind "<RESPONSE"; asking for white space there keeps longer element
  // names from matching.
  if (element != nullptr && IsSpace(element[9])) {
    char* close = std::strstr(element, "/>");
    if (close == nullptr) {
      state.status = kInvalidReply;
      if (state.message != nullptr)
        std::snprintf(state.message, state.message_room + 1, "%s", "Invalid response format");
      return;
    }
    state.seen_response = true;
    *close = 0;
    // Collection resumes behind the element, so neither the element nor text in front of it
    // reaches the response buffer.
    rest = close + 2;
    while (*rest == '\r' || *rest == '\n')
      ++rest;
    // The first nonzero status stays, with its message. The terminator written over "/>" keeps
    // both searches inside the element.
    if (state.status == 0) {
      if (const char* value = std::strstr(element, "STATUS="); value != nullptr && value[7] != 0)
        state.status = static_cast<DWORD>(std::strtoul(value + 8, nullptr, 0));
      if (const char* value = std::strstr(element, "MESSAGE="); value != nullptr && value[8] != 0) {
        const char quote = value[8];
        const char* start = value + 9;
        // The message may hold the other kind of quote, as only the one that opened it ends it;
        // without a closing one it runs to the end of the element.
        const char* end = std::strchr(start, quote);
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
        if (state.message != nullptr) {
          const std::size_t n = length < state.message_room ? length : state.message_room;
          std::memcpy(state.message, start, n);
          state.message[n] = 0;
        }
      }
    }
  }
  if (*rest == 0) return;
  // seen_response outlasts a single reply, so the closing tag is also cut off when it arrives in a
  // later packet than the element.
  if (state.seen_response) {
    if (char* end = std::strstr(rest, "</TOVAX>")) *end = 0;
  }
  const std::size_t length = std::strlen(rest);
  // response_used never passes response_room, so this cannot wrap. Once the buffer is full n is 0
  // and further text is dropped without an error, though the callback still gets it.
  const std::size_t room = state.response_room - state.response_used;
  const std::size_t n = length < room ? length : room;
  std::memcpy(state.response + state.response_used, rest, n);
  state.response_used += n;
  state.response[state.response_used] = 0;
}

}  // namespace qvsrv

extern "C" DWORD MpcTOVAX(HCHANNEL channel, const char* script, char* response, int response_length,
                          char* message, int message_length, DWORD* status, TOVAX_CALLBACK callback,
                          void* user_data) {
  if (script == nullptr || response == nullptr || response_length < 1) return ERROR_INVALID_PARAMETER;
  response[0] = 0;
  qvsrv::TovaxReplyState state;
  state.response = response;
  // One character is set aside for the terminator; a length of 1 leaves room 0 and an empty
  // response.
  state.response_room = static_cast<std::size_t>(response_length) - 1;
  if (message != nullptr && message_length > 0) {
    message[0] = 0;
    state.message = message;
    state.message_room = static_cast<std::size_t>(message_length) - 1;
  }
  if (status != nullptr) *status = 0;
  state.callback = callback;
  state.user_data = user_data;
  while (*script != 0 && IsSpace(*script))
    ++script;
  // A blank script is turned away before the channel's setting is touched.
  if (*script == 0) return ERROR_INVALID_DATA;
  // The channel belongs to the caller, so its auto-reset setting is saved here and put back after
  // the run, whatever the result.
  int auto_reset = 0;
  MpcGetAutoReset(channel, &auto_reset);
  MpcSetAutoReset(channel, 1);
  DebugLine(kLogInfo, u"MpcTOVAX: Begin\n");
  DWORD result = 0;
  {
    Worker worker(channel, script, state);
    result = worker.Run();
  }
  DebugLine(result == 0 ? kLogInfo : kLogFailure, u"MpcTOVAX: End (%lu)\n", result);
  MpcSetAutoReset(channel, auto_reset);
  if (status != nullptr) *status = state.status;
  return result;
}

/*
 * Plays the processor's side of a script exchange with the host. Script text arrives in pieces and
 * is gathered per channel; once the closing tag is there it is parsed, and Run executes the
 * elements in order and sends their responses. A file element turns the roles round: the engine
 * asks the host to open the file and returns, and the host's answer comes in through File, which
 * finishes the element and calls Run again. One Engine serves all channels, and its mutex guards
 * the sessions, the event log and the armed fault. The control commands print that log and arm
 * faults.
 */
#include "outside/xmc/handlers/tovax.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace xmcsim {
namespace {

// A script reply starts with one of these 32-bit values. After 0 comes response text; the others
// are sent alone.
constexpr std::uint32_t kStatusText = 0;
constexpr std::uint32_t kStatusMore = 0x80000001;
constexpr std::uint32_t kStatusParseError = 0x80000002;
constexpr std::uint32_t kStatusBusy = 0x80000004;
// Limits the text of one script reply and the data of one write request.
constexpr std::size_t kMaxText = 2048;
constexpr std::size_t kNameField = 256;
constexpr std::uint32_t kOpen = 1, kRead = 2, kWrite = 3, kClose = 4;

// When an attribute is repeated, the last value stays.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

// Elements of the form <NAME a="v" b='w'/> between <TOVAX> and </TOVAX>; nullopt when the script has
// no <TOVAX> or an element is not closed.
std::optional<std::vector<Element>> ParseScript(const std::string& script) {
  // Searched without the closing bracket, so the opening tag may have attributes; they are
  // skipped.
  const std::size_t open = script.find("<TOVAX");
  const std::size_t close = script.find("</TOVAX>");
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::size_t at = script.find('>', open);
  std::vector<Element> elements;
  while (at != std::string::npos && at < close) {
    const std::size_t start = script.find('<', at);
    // The closing tag itself is found here after the last element, which ends the loop normally.
    if (start == std::string::npos || start >= close) break;
    // A comment is skipped as a whole, so elements inside it don't run. If it isn't closed, at
    // becomes npos and the loop ends with the elements found so far.
    if (script.compare(start, 4, "<!--") == 0) {
      at = script.find("-->", start);
      if (at != std::string::npos) at += 3;
      continue;
    }
    // The first "/>" ends the element, even inside quotes. A value that contains it makes the
    // script invalid, because its closing quote then lies past the end.
    const std::size_t end = script.find("/>", start);
    if (end == std::string::npos || end > close) return std::nullopt;
    Element element;
    std::size_t p = start + 1;
    while (p < end && !std::isspace(static_cast<unsigned char>(script[p])))
      element.name += script[p++];
    while (p < end) {
      while (p < end && std::isspace(static_cast<unsigned char>(script[p])))
        ++p;
      // In <ECHO TEXT="hi"/> the name loop stops at the space, the key runs up to the equals sign
      // and the value is what lies between the quotes, hi. The search isn't limited to this
      // element, so an equals sign found past its end means there are no more attributes.
      const std::size_t equals = script.find('=', p);
      if (equals == std::string::npos || equals + 1 >= end) break;
      const char quote = script[equals + 1];
      // The quote must follow the equals sign directly, while spaces before the sign are trimmed
      // from the key. The same quote character has to close the value, so the other kind may
      // appear in it.
      if (quote != '"' && quote != '\'') return std::nullopt;
      const std::size_t value_end = script.find(quote, equals + 2);
      if (value_end == std::string::npos || value_end > end) return std::nullopt;
      std::string name = script.substr(p, equals - p);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
      element.attributes[name] = script.substr(equals + 2, value_end - equals - 2);
      p = value_end + 1;
    }
    if (element.name.empty()) return std::nullopt;
    elements.push_back(std::move(element));
    at = end + 2;
  }
  return elements;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Gives nothing for an odd length or a character that isn't a hex digit, and an empty list for an
// empty text.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// A fault armed by the control command. It applies to the engine, so the first channel to reach
// its point takes it, and it is cleared when used.
enum class Fault { kNone, kBusy, kParse, kNoClose };

// One channel's script and where its run stands.
struct Session {
  bool started = false;
  bool ran = false;  // the script ran; the next empty packet ends the session
  std::string script;
  std::vector<Element> elements;
  // Advanced only after an element is finished. While a file element waits, it still points at
  // that element, which is how File finds its attributes.
  std::size_t next = 0;  // the element to run next
  // A file element waiting for the host's answer.
  enum class Wait { kNone, kOpen, kRead } wait = Wait::kNone;
  std::uint32_t handle = 0;
  // Gathers what the host sends for READ_FILE until the answer without data.
  std::vector<std::uint8_t> data;
  // Sequence of the host's latest packet; replies and file requests carry it.
  std::uint16_t sequence = 0;
};

// Its public methods each take the mutex and the private ones rely on it being held. Packets are
// sent under the lock, so a channel's Send must not call back into the engine on the same thread.
class Engine {
 public:
  void Script(Channel& channel, const Header& header, const Packet& request) {
    std::lock_guard lock(mutex_);
    // Creates the session if the channel has none.
    Session& session = sessions_[channel.id()];
    session.sequence = header.sequence;
    const std::size_t length = request.size() - kHeaderSize;
    if (length == 0) {
      // An empty packet has two meanings. Once script text has come in or a script ran, it ends
      // the session without a reply. Otherwise it starts one, and repeating it before any text
      // just starts again.
      if (session.started && (session.ran || !session.script.empty())) {
        sessions_.erase(channel.id());  // the host ends the session
        return;
      }
      session = Session{};
      session.sequence = header.sequence;
      session.started = true;
      if (fault_ == Fault::kBusy) {
        fault_ = Fault::kNone;
        sessions_.erase(channel.id());
        Status(channel, header.sequence, kStatusBusy);
        return;
      }
      Status(channel, header.sequence, kStatusMore);
      return;
    }
    session.script.append(reinterpret_cast<const char*>(request.data() + kHeaderSize), length);
    log_.push_back("script " + std::to_string(length) + " bytes");
    // The whole text is searched, not just this piece, because the closing tag can be split over
    // two packets.
    if (session.script.find("</TOVAX>") == std::string::npos) {
      Status(channel, header.sequence, kStatusMore);
      return;
    }
    auto elements = ParseScript(session.script);
    // An armed parse fault takes the same way as a real parse error: the session is dropped and
    // the host gets only the status.
    if (!elements || fault_ == Fault::kParse) {
      fault_ = Fault::kNone;
      sessions_.erase(channel.id());
      Status(channel, header.sequence, kStatusParseError);
      return;
    }
    session.elements = std::move(*elements);
    Run(channel, session);
  }

  // Takes the host's answer to a file request: operation at 8, handle at 12, data from 16. An
  // answer the session isn't waiting for is ignored, which covers the answers to write and close
  // requests.
  void File(Channel& channel, const Header& header, const Packet& request) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(channel.id());
    if (it == sessions_.end() || request.size() < 16) return;
    Session& session = it->second;
    session.sequence = header.sequence;
    const std::uint32_t operation = LoadU32(request.data() + 8);
    const std::uint32_t handle = LoadU32(request.data() + 12);
    if (session.wait == Session::Wait::kOpen && operation == kOpen) {
      log_.push_back("open answered " + std::to_string(handle));
      session.handle = handle;
      session.wait = Session::Wait::kNone;
      const Element& element = session.elements[session.next];
      // A handle of 0 means the host could not open the file. Response marks the script as failed,
      // and the Run call at the end then drops the session.
      if (handle == 0) {
        Reply(channel, session, Response("0x0005", "Cannot open host file"));
        ++session.next;
      } else if (element.name == "READ_FILE") {
        // The first read only starts the transfer. Returning here skips Run, which would otherwise
        // start the same element again.
        FileRequest(channel, session, kRead, handle, {});
        session.wait = Session::Wait::kRead;
        return;
      } else {
        const auto bytes = FromHex(Attribute(element, "DATA")).value_or(std::vector<std::uint8_t>{});
        // The writes and the close are sent in a row without waiting for answers. 5000 bytes go
        // out as 2048, 2048 and 904; with DATA missing or not valid hex there is no write, just
        // the close.
        for (std::size_t at = 0; at < bytes.size(); at += kMaxText) {
          const std::size_t n = std::min(kMaxText, bytes.size() - at);
          FileRequest(channel, session, kWrite, handle,
                      std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                bytes.begin() + static_cast<long>(at + n)));
        }
        FileRequest(channel, session, kClose, handle, {});
        Reply(channel, session, Response("0x0000", "No error"));
        ++session.next;
      }
    } else if (session.wait == Session::Wait::kRead && operation == kRead) {
      const std::size_t n = request.size() - 16;
      log_.push_back("read answered " + std::to_string(n) + " bytes");
      // Each answer with data asks for more, and wait stays kRead. An answer without data is the
      // end of the file.
      if (n > 0) {
        session.data.insert(session.data.end(), request.begin() + 16, request.end());
        FileRequest(channel, session, kRead, session.handle, {});
        return;
      }
      session.wait = Session::Wait::kNone;
      FileRequest(channel, session, kClose, session.handle, {});
      const Element& element = session.elements[session.next];
      Reply(channel, session,
            Response("0x0000", "No error") + "<FILE NAME=\"" + Attribute(element, "NAME") + "\" SIZE=\"" +
                std::to_string(session.data.size()) + "\">" + Hex(session.data) + "</FILE>\r\n");
      // Cleared so that a later READ_FILE in the same script starts with no data.
      session.data.clear();
      ++session.next;
    } else {
      return;
    }
    // Reached when the waiting element is finished. Run may erase the session, so it must not be
    // used after this call.
    Run(channel, session);
  }

  // Reads words[0], so the list must not be empty; ExecuteTovaxCommand checks that.
  std::string Command(const std::vector<std::string>& words) {
    std::lock_guard lock(mutex_);
    if (words[0] == "tovax" && words.size() == 1) {
      // The log covers all channels and is kept when their sessions end.
      std::string text = "ok " + std::to_string(log_.size()) + " events\n";
      for (const std::string& line : log_)
        text += line + '\n';
      return text;
    }
    if (words[0] == "tovax-fault" && words.size() == 2) {
      if (words[1] == "busy")
        fault_ = Fault::kBusy;
      else if (words[1] == "parse")
        fault_ = Fault::kParse;
      else if (words[1] == "no-close")
        fault_ = Fault::kNoClose;
      else if (words[1] == "clear")
        fault_ = Fault::kNone;
      else
        return "error: bad arguments for tovax-fault (see xmcsim --help)\n";
      return "ok\n";
    }
    return "error: bad arguments for " + words[0] + " (see xmcsim --help)\n";
  }

  void Forget(std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    sessions_.erase(channel);
  }

 private:
  static std::string Attribute(const Element& element, const char* name) {
    auto it = element.attributes.find(name);
    return it == element.attributes.end() ? std::string() : it->second;
  }

  // A RESPONSE element; a failing status (other than 0 and 0x003C) or an unclosed element ends the
  // script after its reply, as the processor stops a script at its first failure.
  std::string Response(const std::string& status, const std::string& message) {
    // Base 0 accepts both "0x0005" and decimal. An empty or unreadable status gives 0 and so
    // counts as success.
    const unsigned long value = std::strtoul(status.c_str(), nullptr, 0);
    if (value != 0 && value != 0x3C) failed_ = true;
    // The fault leaves out the slash that closes the element. The response is still sent, and the
    // script ends after it whatever its status.
    if (fault_ == Fault::kNoClose) {
      fault_ = Fault::kNone;
      failed_ = true;
      return "<RESPONSE STATUS=\"" + status + "\" MESSAGE=\"" + message + "\">\r\n";
    }
    return "<RESPONSE STATUS=\"" + status + "\" MESSAGE=\"" + message + "\"/>\r\n";
  }

  // Runs elements until one waits for the host, one fails (the session ends), or the script is done
  // (then asks for more script).
  void Run(Channel& channel, Session& session) {
    while (session.next < session.elements.size()) {
      // Checked before each element, so the response that failed has already gone out. The flag is
      // shared by all sessions and has to be cleared here, or the next script would fail at once.
      // A failed script gets no closing tag and no further status.
      if (failed_) {
        failed_ = false;
        log_.push_back("script failed");
        sessions_.erase(channel.id());
        return;
      }
      const Element& element = session.elements[session.next];
      log_.push_back("element " + element.name);
      if (element.name == "READ_FILE" || element.name == "WRITE_FILE") {
        std::string mode = Attribute(element, "MODE");
        if (mode.empty()) mode = element.name == "READ_FILE" ? "rb" : "wb";
        // The open request's body is 258 bytes: the zero-filled name field and two mode
        // characters. The name is cut to 255 so that at least one zero ends it.
        std::vector<std::uint8_t> body(kNameField + 2, 0);
        const std::string name = Attribute(element, "NAME");
        std::memcpy(body.data(), name.data(), std::min(name.size(), kNameField - 1));
        body[kNameField] = static_cast<std::uint8_t>(mode.size() > 0 ? mode[0] : 0);
        body[kNameField + 1] = static_cast<std::uint8_t>(mode.size() > 1 ? mode[1] : 0);
        FileRequest(channel, session, kOpen, 0, body);
        // Run returns with next unchanged; File goes on from here when the host answers.
        session.wait = Session::Wait::kOpen;
        return;
      }
      if (element.name == "ECHO") {
        Reply(channel, session,
              Response("0x0000", "No error") + "<ECHO>" + Attribute(element, "TEXT") + "</ECHO>\r\n");
      } else if (element.name == "FAIL") {
        Reply(channel, session, Response(Attribute(element, "STATUS"), Attribute(element, "MESSAGE")));
      } else {
        // An element without special handling is answered as a success, so scripts with other
        // commands run through.
        Reply(channel, session, Response("0x0000", "No error"));
      }
      ++session.next;
    }
    // The loop ends before testing the flag when the last element is the one that failed, so it is
    // tested once more.
    if (failed_) {
      failed_ = false;
      log_.push_back("script failed");
      sessions_.erase(channel.id());
      return;
    }
    // The closing tag, then a request for more script: the host's cue to end.
    Reply(channel, session, "</TOVAX>\r\n");
    // From now on an empty packet ends the session.
    session.ran = true;
    Status(channel, session.sequence, kStatusMore);
  }

  // Reply text in packets of at most 2048 bytes.
  void Reply(Channel& channel, const Session& session, const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += kMaxText) {
      const std::size_t n = std::min(kMaxText, text.size() - at);
      Packet packet(kHeaderSize + 4 + n, 0);
      StoreU32(packet.data() + kHeaderSize, kStatusText);
      std::memcpy(packet.data() + kHeaderSize + 4, text.data() + at, n);
      Send(channel, session.sequence, kReplyBit | kTovaxScriptCommand, std::move(packet));
    }
  }

  void Status(Channel& channel, std::uint16_t sequence, std::uint32_t status) {
    Packet packet(kHeaderSize + 4, 0);
    StoreU32(packet.data() + kHeaderSize, status);
    Send(channel, sequence, kReplyBit | kTovaxScriptCommand, std::move(packet));
  }

  void FileRequest(Channel& channel, const Session& session, std::uint32_t operation, std::uint32_t handle,
                   const std::vector<std::uint8_t>& body) {
    log_.push_back("file request " + std::to_string(operation) + " handle " + std::to_string(handle));
    Packet packet(16 + body.size(), 0);
    StoreU32(packet.data() + 8, operation);
    StoreU32(packet.data() + 12, handle);
    if (!body.empty()) std::memcpy(packet.data() + 16, body.data(), body.size());
    // The reply bit is set although this asks something of the host, since it goes out in the same
    // direction as the replies.
    Send(channel, session.sequence, kReplyBit | kTovaxFileCommand, std::move(packet));
  }

  static void Send(Channel& channel, std::uint16_t sequence, std::uint16_t command, Packet packet) {
    Header header;
    // The size field has 16 bits and counts the whole packet. Callers keep their bodies near 2048
    // bytes, so it fits.
    header.size = static_cast<std::uint16_t>(packet.size());
    header.sequence = sequence;
    header.command = command;
    WriteHeader(header, &packet);
    channel.Send(std::move(packet));
  }

  std::mutex mutex_;
  std::map<std::uint32_t, Session> sessions_;
  std::vector<std::string> log_;
  Fault fault_ = Fault::kNone;
  bool failed_ = false;  // the reply just built failed the script
};

// Created on first use and shared by the router's handlers and the control commands, which lets a
// command arm a fault for a later session.
Engine& TheEngine() {
  static Engine engine;
  return engine;
}

}  // namespace

void RegisterTovaxHandlers(Router& router) {
  router.Add(0, kTovaxScriptCommand, [](Channel& channel, const Header& header, const Packet& request) {
    TheEngine().Script(channel, header, request);
  });
  router.Add(0, kTovaxFileCommand, [](Channel& channel, const Header& header, const Packet& request) {
    TheEngine().File(channel, header, request);
  });
  // Drops the session of a channel that closes in the middle of a script, along with its text and
  // file data.
  router.AddChannelClosed([](std::uint32_t channel) { TheEngine().Forget(channel); });
}

std::optional<std::string> ExecuteTovaxCommand(const std::vector<std::string>& words) {
  // No value means the command belongs to someone else. Wrong arguments to one of these two
  // commands give an error text instead.
  if (words.empty() || (words[0] != "tovax" && words[0] != "tovax-fault")) return std::nullopt;
  return TheEngine().Command(words);
}

}  // namespace xmcsim

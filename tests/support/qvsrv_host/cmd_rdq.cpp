// rdq: the processor's health log: `rdq text TEXT` logs a text record (class "qvsrv_host", feeder
// "qvsrv_host", code 1), `rdq write NAME TEXT` and `rdq read NAME` a file of its file interface, `rdq dir`
// lists the current folder.
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/mpc/blackbox.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Opens the blackbox library for the length of one command and runs a single log, file or
// directory operation on it. Client ties the library to a scope, and RdqCommand creates one after
// the check for an empty command line and goes on only if ready() holds. Operations are then
// matched by name and exact word count. File and directory handles are closed before the command
// returns, and so before Client shuts the library down.
class Client {
 public:
  Client() : ready_(InitializeBlackboxLibrary() == 1) {}
  // Runs even when initialization failed, since ready_ is not consulted. The body comes before the
  // members are destroyed, so module_ still exists during the shutdown call.
  ~Client() { TerminateBlackboxLibrary(); }
  bool ready() const { return ready_; }

 private:
  // Must stay the first member: members are built in declaration order, and the initializer of
  // ready_ already calls the library.
  qvsrv_host::ChannelModule module_;
  bool ready_;
};

class RdqCommand : public PrimaryCommand {
 public:
  RdqCommand()
      : PrimaryCommand(u"rdq", u"The processor's health log: text records and files.",
                       u"Usage: qvsrv_host rdq text TEXT | write NAME TEXT | read NAME | dir\n") {}
  int Execute(Parser& parser) override {
    std::vector<std::string> words;
    for (const std::u16string& parameter : parser.Parameters())
      words.push_back(winhost::WideToUtf8(parameter));
    if (words.empty()) return qvsrv_host::Fail(u"rdq needs an operation");
    Client client;
    if (!client.ready()) return qvsrv_host::Fail(u"InitializeBlackboxLibrary failed");
    auto& out = qvsrv::Console::StdOut;
    if (words[0] == "text" && words.size() == 2) {
      const LONG class_id = AllocateBlackboxClass("qvsrv_host");
      LONG handle = 0;
      // The order matters: registration needs the class id, and setting the code needs the handle.
      // The chain stops at the first step that fails.
      if (class_id <= 0 || RegisterBlackboxFeeder("qvsrv_host", class_id, 0, 976, &handle) != 0 ||
          SetBlackboxFeederCode(handle, 1) != 0)
        return qvsrv_host::Fail(u"the feeder was not registered");
      // The result is kept so that the feeder is unregistered before success or failure is
      // reported.
      const LONG result = LogBlackboxText(handle, words[1].c_str());
      UnregisterBlackboxFeeder(handle);
      if (result != 0)
        return qvsrv_host::Fail(u"LogBlackboxText failed (" + winhost::Utf8ToWide(std::to_string(result)) +
                                u")");
      out.Print("Logged: class %ld, feeder %ld\n", class_id, handle);
      return 0;
    }
    if (words[0] == "write" && words.size() == 3) {
      const LONG file = OpenBlackboxFile(words[1].c_str(), "w");
      if (file <= 0) return qvsrv_host::Fail(u"OpenBlackboxFile failed");
      const LONG written = WriteBlackboxFile(file, words[2].data(), static_cast<LONG>(words[2].size()));
      CloseBlackboxFile(file);
      out.Print("Written: %ld bytes\n", written);
      // A short write is a failure: 5 bytes of text with 3 written prints 3 and exits with 1.
      return written == static_cast<LONG>(words[2].size()) ? 0 : 1;
    }
    if (words[0] == "read" && words.size() == 2) {
      const LONG file = OpenBlackboxFile(words[1].c_str(), "r");
      if (file <= 0) return qvsrv_host::Fail(u"OpenBlackboxFile failed");
      std::string text;
      char buffer[512];
      LONG n = 0;
      // Zero ends the file and a negative count is an error. The last n outlives the loop to
      // choose the exit code, and text read before an error is still printed.
      while ((n = ReadBlackboxFile(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
      CloseBlackboxFile(file);
      out.Print("%s\n", text.c_str());
      return n < 0 ? 1 : 0;
    }
    if (words[0] == "dir" && words.size() == 1) {
      const LONG directory = OpenBlackboxDir(".");
      if (directory <= 0) return qvsrv_host::Fail(u"OpenBlackboxDir failed");
      // The name's length is in byte 7 and the name starts at byte 8. With the cap of 64, the name
      // ends at 8 + 64 = 72, exactly the end of the buffer; it need not be zero-terminated.
      unsigned char entry[72];
      while (ReadBlackboxDir(directory, entry) == 0) {
        const std::string name(reinterpret_cast<const char*>(entry + 8), entry[7] < 64 ? entry[7] : 64);
        out.Print("%s %ld\n", name.c_str(), GetBlackboxFileSize(name.c_str()));
      }
      CloseBlackboxDir(directory);
      return 0;
    }
    return qvsrv_host::Fail(u"rdq text TEXT | write NAME TEXT | read NAME | dir");
  }
};

RdqCommand rdq_command;

}  // namespace

QVSRV_HOST_COMMAND(rdq_command);

// credentials: the credentials file of the channel's login: `credentials save FILE --user NAME` (the
// password read from standard input, one line; the file holds both scrambled, owner-only) and
// `credentials verify FILE` (the processor checks them on a channel of its own).
#include <cstdio>
#include <cstring>
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/mpc/credentials.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Refuses a missing or empty name while parsing, so a name taken here has at least one character;
// whether the switch fits the chosen action is left to Execute.
class NameSwitch : public qvsrv::CommandLine::Switch {
 public:
  using Switch::Switch;
  bool ParseValue(const WCHAR* parameter, Parser& parser) override {
    if (parameter == nullptr || *parameter == 0) {
      parser.RecordError(u"A user name is required after switch: %s");
      return false;
    }
    value = parameter;
    return true;
  }
  std::u16string value;
};

// One line of standard input without its line end; false at the end of the input.
bool ReadPassword(std::string* password) {
  // fgets stores at most 1023 characters, line end included, and adds the terminator that strlen
  // below needs.
  char buffer[1024];
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) return false;
  std::size_t length = std::strlen(buffer);
  // Strips LF and CR alike, so piped input with either line end gives the same password: the five
  // characters of "abc\r\n" become three. A bare line end gives an empty password and still counts
  // as a line read.
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
    --length;
  password->assign(buffer, length);
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

int Save(const std::u16string& file, const std::u16string& user) {
  std::string name = winhost::WideToUtf8(user);
  std::string password;
  if (!ReadPassword(&password)) return qvsrv_host::Fail(u"no password on standard input");
  MPC_CREDENTIALS credentials{};
  credentials.CredentialType = MPC_CREDENTIALS_PLAIN;
  // The structure only points into the two local strings, so neither may be reassigned or resized
  // before the save call has returned.
  credentials.UserName = name.data();
  credentials.Password = password.data();
  const DWORD result = MpcSaveCredentialsToFile(&credentials, file.c_str());
  std::memset(password.data(), 0, password.size());
  if (result != 0) return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcSaveCredentialsToFile", result));
  qvsrv::Console::StdOut.Print(u"Saved %s\n", file.c_str());
  return 0;
}

// Puts the file's credentials in force first, because MpcVerifyCredentials takes no argument and
// works on what the module holds. The module therefore has to be alive before the file is loaded.
int Verify(const std::u16string& file) {
  qvsrv_host::ChannelModule module;
  const char16_t* what = nullptr;
  if (const DWORD error = qvsrv_host::UseCredentialsFile(file, &what); error != 0)
    return qvsrv_host::Fail(qvsrv_host::Failure(what, error));
  const DWORD result = MpcVerifyCredentials();
  // A denial is the answer to the question, not a failed call, so it gets its own message without
  // a code; other results are shown with the function's name.
  if (result == ERROR_ACCESS_DENIED) return qvsrv_host::Fail(u"Credentials are not valid");
  if (result != 0) return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcVerifyCredentials", result));
  DWORD privileges = 0;
  // Privileges are an extra here: when the query fails or yields 0, the verified credentials are
  // still reported as valid, just without the number.
  if (MpcGetUserPrivileges(&privileges) == 0 && privileges != 0)
    qvsrv::Console::StdOut.Print("Credentials are valid (privileges 0x%08lX)\n", privileges);
  else
    qvsrv::Console::StdOut.Print("Credentials are valid\n");
  return 0;
}

class CredentialsCommand : public PrimaryCommand {
 public:
  CredentialsCommand()
      : PrimaryCommand(u"credentials",
                       u"Saves a credentials file (password from standard input) or verifies one.",
                       u"Usage: qvsrv_host credentials save FILE --user NAME\n"
                       u"       qvsrv_host credentials verify FILE\n") {
    options = {&user_};
  }
  // Save is matched before the test for the switch, so `credentials verify FILE --user NAME` is
  // refused with a message about the switch and does not silently ignore the name.
  int Execute(Parser& parser) override {
    const auto& p = parser.Parameters();
    if (p.size() == 2 && p[0] == u"save") {
      if (!user_.seen) return qvsrv_host::Fail(u"save needs --user NAME");
      return Save(p[1], user_.value);
    }
    if (user_.seen) return qvsrv_host::Fail(u"--user goes with save only");
    if (p.size() == 2 && p[0] == u"verify") return Verify(p[1]);
    return qvsrv_host::Fail(u"expected: credentials save FILE --user NAME | credentials verify FILE");
  }

 private:
  // Execute reads both seen and value: seen tells that the switch was given, which lets save
  // insist on it and verify refuse it.
  NameSwitch user_{u"u~ser", u"The user name to save.", 0};
};

CredentialsCommand credentials_command;

}  // namespace

QVSRV_HOST_COMMAND(credentials_command);

// hash, crc32: lookup3 and CRC-32 of a text or of a file's bytes.
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/console/debug_log.h"
#include "libqvsrv/util/file_data.h"
#include "libqvsrv/util/hash.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::BoolSwitch;
using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// The bytes to work on: the file's with /file, else the text's (UTF-16 with /wide, else UTF-8).
bool Input(const Parser& parser, bool file, bool wide, std::string* bytes) {
  // Errors are reported here, so a caller that gets false only has to return. The wide branch
  // appends to *bytes, which is why callers pass an empty string.
  if (parser.Parameters().size() != 1) {
    qvsrv_host::Fail(u"one text or file expected");
    return false;
  }
  const std::u16string& parameter = parser.Parameters().front();
  if (file) {
    qvsrv::BinaryFileData data;
    if (!data.Load(parameter.c_str())) {
      qvsrv_host::Fail(u"cannot read " + parameter);
      return false;
    }
    // Copies by length, so zero bytes inside a file are kept, and copies at all because data ends
    // with this block.
    bytes->assign(data.Text(), data.Length());
  } else if (wide) {
    // Each code unit gives its low byte, then its high byte, with no terminator: "A" becomes 41
    // 00. A character outside the basic plane is two units and so four bytes.
    for (char16_t c : parameter) {
      bytes->push_back(static_cast<char>(c & 0xFF));
      bytes->push_back(static_cast<char>(c >> 8));
    }
  } else {
    *bytes = winhost::WideToUtf8(parameter);
  }
  return true;
}

class HashCommand : public PrimaryCommand {
 public:
  HashCommand()
      : PrimaryCommand(u"hash", u"Hashes a text or a file's bytes with lookup3 (32 and 64 bits).",
                       u"Usage: qvsrv_host hash [/wide | /file] TEXT|FILE\n") {
    options = {&wide_, &file_};
  }
  int Execute(Parser& parser) override {
    std::string bytes;
    // With both switches given, the file branch is taken and /wide has no effect.
    if (!Input(parser, file_.value, wide_.value, &bytes)) return 1;
    // The 64-bit hash is cast to the type %016llX reads; both hashes are padded with zeros to
    // their full width.
    qvsrv::Console::StdOut.Print("HashMemory32 %08X\nHashMemory64 %016llX\n",
                                 HashMemory32(bytes.data(), bytes.size()),
                                 static_cast<unsigned long long>(HashMemory64(bytes.data(), bytes.size())));
    return 0;
  }

 private:
  BoolSwitch wide_{u"wide", u"Hashes the text as UTF-16, two bytes a character.", 0x90};
  BoolSwitch file_{u"file", u"Hashes the bytes of the file the parameter names.", 0x90};
};

class Crc32Command : public PrimaryCommand {
 public:
  Crc32Command()
      : PrimaryCommand(u"crc32", u"The CRC-32 of a text or a file's bytes.",
                       u"Usage: qvsrv_host crc32 [/file] TEXT|FILE\n") {
    options = {&file_};
  }
  int Execute(Parser& parser) override {
    std::string bytes;
    // Wide is fixed to false, so a text is always checksummed as its UTF-8 bytes.
    if (!Input(parser, file_.value, false, &bytes)) return 1;
    // CRC32 takes its length as an int, and 0x7FFFFFFF (2147483647) is the largest one; a longer
    // input would change its value in the cast below.
    if (bytes.size() > 0x7FFFFFFF) return qvsrv_host::Fail(u"too long");
    qvsrv::Console::StdOut.Print("%08X\n", CRC32(bytes.data(), static_cast<int>(bytes.size()), 0));
    return 0;
  }

 private:
  BoolSwitch file_{u"file", u"Takes the bytes of the file the parameter names.", 0x90};
};

HashCommand hash_command;
Crc32Command crc32_command;

}  // namespace

QVSRV_HOST_COMMAND(hash_command);
QVSRV_HOST_COMMAND(crc32_command);

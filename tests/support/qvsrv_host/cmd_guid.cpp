// guid: the text forms of a GUID given as its 16 bytes in memory order (32 hexadecimal digits).
#include <cstring>

#include "libqvsrv/console/console.h"
#include "libqvsrv/util/text.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Gives 0 to 15, or -1 for other characters, so a caller must test the sign before using the
// result. For example, 'b' is 1 + 10 = 11.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class GuidCommand : public PrimaryCommand {
 public:
  GuidCommand()
      : PrimaryCommand(u"guid", u"Shows a GUID's texts from its 16 bytes in memory order.",
                       u"Usage: qvsrv_host guid HEX32\n") {}
  int Execute(Parser& parser) override {
    // The exact length of 32 keeps hex[2 * i + 1] below in range, its last index being 31.
    if (parser.Parameters().size() != 1 || parser.Parameters().front().size() != 32)
      return qvsrv_host::Fail(u"32 hexadecimal digits expected");
    const std::u16string& hex = parser.Parameters().front();
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
      const int high = HexDigit(hex[2 * i]);
      const int low = HexDigit(hex[2 * i + 1]);
      if (high < 0 || low < 0) return qvsrv_host::Fail(u"32 hexadecimal digits expected");
      // Two digits make a byte, high digit first: "3F" gives 3 * 16 + 15 = 63.
      bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    GUID guid;
    // The low byte comes first, so 78 56 34 12 becomes 0x12345678. The fourth byte is widened to
    // unsigned before its shift, since from 0x80 up it would reach the sign bit of an int.
    guid.Data1 = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
                 (static_cast<std::uint32_t>(bytes[3]) << 24);
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
    // Data4 is an array of bytes, so it is copied in order, without the swapping the three
    // integers need.
    std::memcpy(guid.Data4, bytes + 8, 8);
    const std::u16string plain = qvsrv::GUIDtoCStrW(guid, false);
    const std::u16string braced = qvsrv::GUIDtoCStrW(guid, true);
    qvsrv::Console::StdOut.Print(u"%s\n%s\n", plain.c_str(), braced.c_str());
    return 0;
  }
};

GuidCommand guid_command;

}  // namespace

QVSRV_HOST_COMMAND(guid_command);

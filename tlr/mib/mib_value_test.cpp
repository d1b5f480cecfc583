/*
 * Checks how MIBVALUE and MIBLARGEVALUE hold typed data and how ToAx turns it into the data part
 * of an AgentX variable binding. The setter tests read type, length and number back from the value
 * itself. The encoding tests put a name into a Binding buffer, let ToAx complete it and read the
 * bytes back as little-endian words, so the expected tables list numbers, not bytes.
 */
#include "tlr/mib/mib_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A binding buffer with the name 1.3.6.1.2.1.1.3.0 already in place (prefix form: 4 sub-identifiers).
struct Binding {
  // The 0xEE fill makes writes visible: a reserved byte that ToAx clears turns 0, and a refused
  // call leaves byte 0 at 0xEE.
  std::vector<BYTE> bytes = std::vector<BYTE>(2048, 0xEE);
  static constexpr std::size_t kDataAt = 4 + 4 + 16;
  Binding() {
    MIBOID name{1, 3, 6, 1, 2, 1, 1, 3, 0};
    bytes[2] = bytes[3] = 0xEE;
    MIBOID::ToAx(name, bytes.data() + 4, bytes.size() - 4);
  }
  WORD Type() const { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }
  // The top byte is widened to UINT before its shift, because 0x80 or more would not fit in an int
  // once moved up 24 bits.
  UINT U32(std::size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<UINT>(bytes[at + 3]) << 24;
  }
};

TEST(MibValue, SettersSetTypeLengthAndData) {
  MIBVALUE v;
  struct Case {
    void (MIBVALUE::*set)(UINT);
    WORD type;
  } cases[] = {{&MIBVALUE::SetCounter, MIB_TYPE_COUNTER32},
               {&MIBVALUE::SetGauge, MIB_TYPE_GAUGE32},
               {&MIBVALUE::SetTimeTicks, MIB_TYPE_TIMETICKS}};
  for (const Case& c : cases) {
    (v.*c.set)(0xFEDCBA98u);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.length, 4u);
    EXPECT_EQ(v.GetUnsigned(), 0xFEDCBA98u);
  }
  v.SetInteger(-7);
  EXPECT_EQ(v.type, MIB_TYPE_INTEGER);
  EXPECT_EQ(v.GetInteger(), -7);
  v.SetCounter64(0x0102030405060708ull);
  EXPECT_EQ(v.GetCounter64(), 0x0102030405060708ull);
}

TEST(MibValue, OctetsAreCutToTheLargeBuffer) {
  std::string text(2000, 'x');
  MIBLARGEVALUE v;
  v.InitLarge();
  // 1024 includes the 8-byte header, so until a setter runs the length is larger than the 1016
  // bytes of data.
  EXPECT_EQ(v.length, MIBVALUE::kLargeBufferSize);
  v.SetOctets(static_cast<DWORD>(text.size()), text.data());
  EXPECT_EQ(v.type, MIB_TYPE_OCTETSTRING);
  EXPECT_EQ(v.length, 1016u);
  v.SetOctets(0, "");
  EXPECT_EQ(v.length, 0u);

  MIBVALUE small;
  small.SetOctets(20, text.data());
  EXPECT_EQ(small.length, MIBVALUE::kSmallCapacity);

  // A value whose length claims more than its buffer holds never stores past the buffer.
  MIBVALUE liar(MIB_TYPE_OCTETSTRING, 5000);
  EXPECT_EQ(liar.StoredLength(), MIBVALUE::kSmallCapacity);
}

TEST(MibValue, ToAxEncodesEachType) {
  MIBOID oid100;
  for (UINT i = 0; i < 100; ++i)
    oid100.Append(i + 1);
  struct Case {
    const char* name;
    std::function<void(MIBLARGEVALUE&)> fill;
    WORD type;
    std::vector<UINT> words;  // the data as 32-bit words
  };
  std::vector<Case> cases = {
      {"integer", [](MIBLARGEVALUE& v) { v.SetInteger(-2); }, 2, {0xFFFFFFFEu}},
      {"counter64", [](MIBLARGEVALUE& v) { v.SetCounter64(0x100000002ull); }, 70, {2, 1}},
      {"octets abc padded", [](MIBLARGEVALUE& v) { v.SetOctets(3, "abc"); }, 4, {3, 0x00636261u}},
      {"ip address",
       [](MIBLARGEVALUE& v) {
         // The retagged octet string is encoded as the length word 4 and the bytes 0A 00 00 01,
         // which U32 reads as 0x0100000A.
         v.SetOctets(4, "\x0a\x00\x00\x01");
         v.type = MIB_TYPE_IPADDRESS;
       },
       64,
       {4, 0x0100000Au}},
      {"null",
       [](MIBLARGEVALUE& v) {
         v.type = MIB_TYPE_NULL;
         v.length = 0;
       },
       5,
       {}},
      {"unknown type becomes null",
       [](MIBLARGEVALUE& v) {
         v.SetInteger(1);
         v.type = 99;
       },
       5,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MIBLARGEVALUE v;
    c.fill(v);
    Binding b;
    std::size_t size = MIBVALUE::ToAx(v, b.bytes.data(), b.bytes.size());
    // "abc" gives 24 + 4 for its length + 3 bytes padded to 4 = 32. A wrong size ends the test
    // before the words are read.
    ASSERT_EQ(size, Binding::kDataAt + 4 * c.words.size());
    EXPECT_EQ(b.Type(), c.type);
    EXPECT_EQ(b.bytes[2], 0);
    for (std::size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(b.U32(Binding::kDataAt + 4 * i), c.words[i]);
  }

  // An OID value of 100 sub-identifiers: count 100, no prefix compression.
  MIBLARGEVALUE v;
  ASSERT_TRUE(v.SetOid(oid100));
  EXPECT_EQ(v.length, 400u);
  Binding b;
  ASSERT_EQ(MIBVALUE::ToAx(v, b.bytes.data(), b.bytes.size()), Binding::kDataAt + 4 + 400);
  EXPECT_EQ(b.U32(Binding::kDataAt), 100u);
  EXPECT_EQ(b.U32(Binding::kDataAt + 4 + 4 * 99), 100u);

  // Too little room: nothing written.
  Binding shortb;
  // The whole binding takes 24 + 4 + 400 = 428 bytes, so a capacity of 424 is one sub-identifier
  // short.
  EXPECT_EQ(MIBVALUE::ToAx(v, shortb.bytes.data(), Binding::kDataAt + 400), 0u);
  EXPECT_EQ(shortb.bytes[0], 0xEE);
  MIBVALUE small;
  EXPECT_FALSE(small.SetOid(oid100)) << "a small value can't hold 100 sub-identifiers";
}

}  // namespace

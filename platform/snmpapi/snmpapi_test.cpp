/*
 * Checks the SNMP helpers through their public functions: the order of identifiers, copying and
 * appending arcs, the zero fill of memory, injected allocation failures and the ownership of
 * copied bindings. Source identifiers borrow their arcs from vectors, while the copies own theirs
 * and are released by the library. The failure hook is process-wide, so the test that uses it
 * depends on the exact number and order of allocations and switches it off at the end.
 */
#include "platform/snmpapi/snmpapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An identifier over a vector the test keeps.
AsnObjectIdentifier View(std::vector<UINT>& arcs) {
  // The result points into `arcs`, so it is valid only while the vector lives and keeps its
  // buffer. It must not be freed or appended to, because the library would take the arcs for one
  // of its own blocks.
  return {static_cast<UINT>(arcs.size()), arcs.data()};
}

struct OidCase {
  std::vector<UINT> a;
  std::vector<UINT> b;
  UINT n;    // arcs for NCmp
  int cmp;   // sign of Cmp(a, b)
  int ncmp;  // sign of NCmp(a, b, n)
};

// Reduces a result to -1, 0 or 1, because the header promises only its sign.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(SnmpApiOid, CompareTable) {
  // The rows set the full order against the limited one: 1.3.6 and 1.3.7 differ in the third arc,
  // so a limit of 3 gives -1 and a limit of 2 gives 0.
  const std::vector<OidCase> cases = {
      {{}, {}, 0, 0, 0},
      {{}, {1}, 1, -1, -1},
      {{1, 3, 6}, {1, 3, 6}, 3, 0, 0},
      {{1, 3, 6}, {1, 3, 7}, 3, -1, -1},
      {{1, 3, 6}, {1, 3, 7}, 2, -1, 0},
      {{1, 3, 6, 1}, {1, 3, 6}, 3, 1, 0},
      {{1, 3, 6, 1}, {1, 3, 6}, 4, 1, 1},
      {{1, 3}, {1, 3, 6}, 5, -1, -1},
      {{2}, {1, 3, 6, 1, 4}, 8, 1, 1},
      // Arcs above 2^31 compare unsigned.
      {{0xFFFFFFFFu}, {1}, 1, 1, 1},
      {{1, 0x80000000u}, {1, 0x7FFFFFFFu}, 2, 1, 1},
  };
  for (const auto& c : cases) {
    // View needs a vector it can modify, and the cases are const.
    auto a_arcs = c.a;
    auto b_arcs = c.b;
    AsnObjectIdentifier a = View(a_arcs);
    AsnObjectIdentifier b = View(b_arcs);
    EXPECT_EQ(Sign(SnmpUtilOidCmp(&a, &b)), c.cmp) << "case " << &c - cases.data();
    // Swapping the arguments must flip the sign, which catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(Sign(SnmpUtilOidCmp(&b, &a)), -c.cmp) << "case " << &c - cases.data();
    EXPECT_EQ(Sign(SnmpUtilOidNCmp(&a, &b, c.n)), c.ncmp) << "case " << &c - cases.data();
  }
}

TEST(SnmpApiOid, CopyAppendFree) {
  std::vector<UINT> base_arcs = {1, 3, 6, 1, 4, 1};
  std::vector<UINT> tail_arcs = {32473, 3};
  AsnObjectIdentifier base = View(base_arcs);
  AsnObjectIdentifier tail = View(tail_arcs);
  AsnObjectIdentifier copy{};
  ASSERT_EQ(SnmpUtilOidCpy(&copy, &base), SNMPAPI_NOERROR);
  // Different pointers show that the copy has its own arcs. The unary plus turns the packed member
  // into a plain value, since a reference cannot bind to it.
  EXPECT_NE(+copy.ids, +base.ids);
  ASSERT_EQ(SnmpUtilOidAppend(&copy, &tail), SNMPAPI_NOERROR);
  std::vector<UINT> want = {1, 3, 6, 1, 4, 1, 32473, 3};
  AsnObjectIdentifier expected = View(want);
  EXPECT_EQ(SnmpUtilOidCmp(&copy, &expected), 0);
  SnmpUtilOidFree(&copy);
  EXPECT_EQ(+copy.ids, nullptr);
  EXPECT_EQ(copy.idLength, 0u);

  // An empty source copies to an empty identifier; appending it changes nothing.
  AsnObjectIdentifier empty{};
  ASSERT_EQ(SnmpUtilOidCpy(&copy, &empty), SNMPAPI_NOERROR);
  EXPECT_EQ(copy.idLength, 0u);
  ASSERT_EQ(SnmpUtilOidAppend(&copy, &empty), SNMPAPI_NOERROR);
  EXPECT_EQ(copy.idLength, 0u);
  SnmpUtilOidFree(&copy);
}

TEST(SnmpApiMemory, ZeroFilledAndSizeZeroFreeable) {
  auto* block = static_cast<unsigned char*>(SnmpUtilMemAlloc(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(block[i], 0);
  // The fill tells kept bytes from added ones: after growing, byte 63 must still be 0xAB and bytes
  // 64 to 127 must be zero.
  std::memset(block, 0xAB, 64);
  block = static_cast<unsigned char*>(SnmpUtilMemReAlloc(block, 128));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0xAB);
  for (int i = 64; i < 128; ++i)
    EXPECT_EQ(block[i], 0) << i;
  SnmpUtilMemFree(block);
  void* empty = SnmpUtilMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  SnmpUtilMemFree(empty);
  SnmpUtilMemFree(nullptr);
}

TEST(SnmpApiMemory, HookFailsTheNthAllocationOnce) {
  // The third call takes the counter from 1 to 0 and returns null; the fourth finds it at 0 and
  // succeeds.
  winhost::snmpapi::FailNthAllocation(3);
  void* first = SnmpUtilMemAlloc(8);
  void* second = SnmpUtilMemAlloc(8);
  void* third = SnmpUtilMemAlloc(8);
  void* fourth = SnmpUtilMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  SnmpUtilMemFree(first);
  SnmpUtilMemFree(second);
  SnmpUtilMemFree(fourth);

  // A failed copy leaves its destination empty and nothing behind (LSan checks).
  std::vector<UINT> arcs = {1, 3, 6};
  AsnObjectIdentifier name = View(arcs);
  BYTE text[] = {'a', 'b'};
  SnmpVarBind source{};
  source.name = name;
  source.value.asnType = ASN_OCTETSTRING;
  source.value.asnValue.string = {text, 2, FALSE};
  SnmpVarBind copy{};
  // The name takes the first allocation, so the failure strikes when the name is already copied
  // and has to be released again.
  winhost::snmpapi::FailNthAllocation(2);  // the string's buffer
  EXPECT_EQ(SnmpUtilVarBindCpy(&copy, &source), SNMPAPI_ERROR);
  EXPECT_EQ(+copy.name.ids, nullptr);
  EXPECT_EQ(copy.value.asnType, ASN_NULL);
  winhost::snmpapi::FailNthAllocation(0);
}

TEST(SnmpApiVarBind, ListCopyAndFreeHonourDynamic) {
  std::vector<UINT> arcs = {1, 3, 6, 1};
  static BYTE fixed_text[] = {'x'};
  // The three values take the three copy paths: plain bytes, octet string and object identifier.
  SnmpVarBind binds[3] = {};
  binds[0].name = View(arcs);
  binds[0].value.asnType = ASN_INTEGER;
  binds[0].value.asnValue.number = -5;
  binds[1].name = View(arcs);
  binds[1].value.asnType = ASN_OCTETSTRING;
  binds[1].value.asnValue.string = {fixed_text, 1, FALSE};
  binds[2].name = View(arcs);
  binds[2].value.asnType = ASN_OBJECTIDENTIFIER;
  binds[2].value.asnValue.object = View(arcs);
  SnmpVarBindList source{binds, 3};
  SnmpVarBindList copy{};
  ASSERT_EQ(SnmpUtilVarBindListCpy(&copy, &source), SNMPAPI_NOERROR);
  ASSERT_EQ(copy.len, 3u);
  EXPECT_EQ(copy.list[0].value.asnValue.number, -5);
  // The source string is not dynamic but its copy is, and the list's free relies on that mark to
  // release the new buffer.
  EXPECT_TRUE(copy.list[1].value.asnValue.string.dynamic);
  EXPECT_NE(+copy.list[1].value.asnValue.string.stream, fixed_text);
  EXPECT_EQ(copy.list[2].value.asnValue.object.idLength, 4u);
  SnmpUtilVarBindListFree(&copy);
  EXPECT_EQ(copy.list, nullptr);
  EXPECT_EQ(copy.len, 0u);

  // A string that is not marked dynamic is the caller's: freeing the binding leaves it alone.
  SnmpVarBind borrowed{};
  // The name stays zeroed, so freeing the binding has no ids to release.
  borrowed.value.asnType = ASN_OCTETSTRING;
  borrowed.value.asnValue.string = {fixed_text, 1, FALSE};
  SnmpUtilVarBindFree(&borrowed);
  EXPECT_EQ(fixed_text[0], 'x');
  EXPECT_EQ(borrowed.value.asnType, ASN_NULL);
}

}  // namespace

/*
 * Turns typed column writes into nodes of a snapshot tree. Open picks the group or table node
 * through OpenSubtree and keeps a pointer to it; the typed setters then build a MIBVALUE on the
 * stack and pass it to SetValue, which adds the suffix and stores it under that node. Open must
 * succeed before a write is accepted, and a table also needs SetIndex before the cells of each
 * row.
 */
#include "tlr/mib/mib_writers.h"

#include <cstring>

namespace {

// Finds or creates the node of `oid` in a snapshot and, with `clear`, empties it and marks it a
// subtree head. Null on the live tree or when the node can't be allocated.
MIBNODE* OpenSubtree(MIBTREE* tree, const MIBOID& oid, bool clear) {
  if (tree == nullptr || tree->IsLive() != 0) return nullptr;
  MIBNODE* node = tree->GetNode(oid);
  // Refusing the root keeps a clearing Open from emptying the whole tree.
  if (node == nullptr || node == tree->Root()) return nullptr;
  if (clear) {
    // Deletion starts at the first child, so the node itself stays for the caller to write under;
    // its own value is reset by hand.
    tree->DeleteSubtree(node->first_child);
    node->type = MIB_TYPE_NONE;
    node->length = 0;
    node->flags = MIB_FLAG_SUBTREE_HEAD;
  }
  return node;
}

}  // namespace

bool MIBSCALARS::Open(const MIBOID& group, bool clear) {
  group_ = OpenSubtree(tree_, group, clear);
  return group_ != nullptr;
}

bool MIBSCALARS::SetValue(UINT column, const MIBVALUE& value) {
  if (group_ == nullptr) return false;
  // Scalars have the instance 0: column 3 of group 1.3.6.1.2.1.4 becomes 1.3.6.1.2.1.4.3.0.
  const UINT suffix[2] = {column, 0};
  return tree_->SetValueUnder(group_, 2, suffix, &value) != nullptr;
}

bool MIBSCALARS::SetInteger(UINT column, INT value) {
  MIBVALUE integer;
  integer.SetInteger(value);
  return SetValue(column, integer);
}

bool MIBSCALARS::SetCounter(UINT column, UINT value) {
  MIBVALUE counter;
  counter.SetCounter(value);
  return SetValue(column, counter);
}

bool MIBSCALARS::SetTimeTicks(UINT column, UINT value) {
  MIBVALUE ticks;
  ticks.SetTimeTicks(value);
  return SetValue(column, ticks);
}

bool MIBSCALARS::SetOctets(UINT column, DWORD length, const void* bytes) {
  MIBLARGEVALUE octets;
  octets.InitLarge();
  octets.SetOctets(length, bytes);
  return SetValue(column, octets);
}

bool MIBSCALARS::SetString(UINT column, const char* text) {
  return SetOctets(column, text == nullptr ? 0 : static_cast<DWORD>(std::strlen(text)), text);
}

bool MIBTABLE::Open(const MIBOID& entry, UINT index_length, bool clear) {
  // The old selection is dropped before the checks, so after a refused index length later writes
  // fail instead of going to the previous table.
  table_ = nullptr;
  if (index_length < 1 || index_length > kMaxIndexLength) return false;
  index_length_ = index_length;
  table_ = OpenSubtree(tree_, entry, clear);
  return table_ != nullptr;
}

void MIBTABLE::SetIndex(std::initializer_list<UINT> sub_ids) {
  UINT i = 0;
  for (UINT sub_id : sub_ids) {
    if (i == kMaxIndexLength) break;
    suffix_[1 + i++] = sub_id;
  }
  // Zeroing the rest removes what a longer earlier index left behind.
  for (; i < kMaxIndexLength; ++i)
    suffix_[1 + i] = 0;
}

bool MIBTABLE::SetValue(UINT column, const MIBVALUE& value) {
  if (table_ == nullptr) return false;
  // Only slot 0 changes, so one SetIndex serves all columns of a row. After SetIndex(3, 7) with
  // index length 2, column 2 passes the suffix {2, 3, 7}.
  suffix_[0] = column;
  return tree_->SetValueUnder(table_, index_length_ + 1, suffix_, &value) != nullptr;
}

bool MIBTABLE::SetInteger(UINT column, INT value) {
  MIBVALUE v;
  v.SetInteger(value);
  return SetValue(column, v);
}

bool MIBTABLE::SetCounter(UINT column, UINT value) {
  MIBVALUE v;
  v.SetCounter(value);
  return SetValue(column, v);
}

bool MIBTABLE::SetGauge(UINT column, UINT value) {
  MIBVALUE v;
  v.SetGauge(value);
  return SetValue(column, v);
}

bool MIBTABLE::SetUnsigned(UINT column, UINT value) {
  return SetGauge(column, value);
}

bool MIBTABLE::SetTimeTicks(UINT column, UINT value) {
  MIBVALUE v;
  v.SetTimeTicks(value);
  return SetValue(column, v);
}

bool MIBTABLE::SetIpAddress(UINT column, DWORD address) {
  MIBVALUE v;
  v.SetIpAddress(address);
  return SetValue(column, v);
}

bool MIBTABLE::SetOctets(UINT column, DWORD length, const void* bytes) {
  MIBLARGEVALUE v;
  v.InitLarge();
  v.SetOctets(length, bytes);
  return SetValue(column, v);
}

bool MIBTABLE::SetString(UINT column, const char* text) {
  return SetOctets(column, text == nullptr ? 0 : static_cast<DWORD>(std::strlen(text)), text);
}

bool MIBTABLE::SetOid(UINT column, const MIBOID& oid) {
  MIBLARGEVALUE v;
  v.InitLarge();
  // At 4 bytes per sub-identifier the 1016 bytes hold 254; a longer OID is refused whole, not cut,
  // and the cell stays as it was.
  if (!v.SetOid(oid)) return false;
  return SetValue(column, v);
}

// Writers that collectors use to fill a snapshot tree: MIBSCALARS for the scalars of one group
// (group.column.0) and MIBTABLE for the cells of one table (entry.column.index). Both refuse the live
// tree, and both can clear their subtree first and mark it a subtree head, so that the merge replaces
// the whole group or table.
#pragma once

#include <initializer_list>

#include "platform/base/types.h"
#include "tlr/mib/mib_oid.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_value.h"

class MIBSCALARS {
 public:
  explicit MIBSCALARS(MIBTREE* tree) : tree_(tree) {}

  // Selects (creating it when needed) the group's node; with `clear`, empties it and marks it a subtree
  // head. False, with no group selected, on the live tree or when the node can't be allocated.
  bool Open(const MIBOID& group, bool clear);
  // Sets group.column.0. False when no group is selected or the nodes can't be allocated.
  bool SetValue(UINT column, const MIBVALUE& value);
  bool SetInteger(UINT column, INT value);
  bool SetCounter(UINT column, UINT value);    // Counter32
  bool SetTimeTicks(UINT column, UINT value);  // TimeTicks
  // An OctetString; more than 1016 bytes are cut to 1016.
  bool SetOctets(UINT column, DWORD length, const void* bytes);
  // An OctetString of the text without its NUL; a null text is the empty string.
  bool SetString(UINT column, const char* text);

 private:
  MIBTREE* tree_;
  MIBNODE* group_ = nullptr;
};

class MIBTABLE {
 public:
  // The longest row index this writer takes.
  static constexpr UINT kMaxIndexLength = 16;

  explicit MIBTABLE(MIBTREE* tree) : tree_(tree) {}

  // Selects (creating it when needed) the table's entry node (table.1) for rows whose index has
  // `index_length` sub-identifiers (1 to 16); with `clear`, empties it and marks it a subtree head.
  // False, with no table selected, on the live tree, for an index length outside 1..16, or when the
  // node can't be allocated.
  bool Open(const MIBOID& entry, UINT index_length, bool clear);

  // Sets the row index: as many sub-identifiers as the index length says; missing ones are 0, extra
  // ones are ignored.
  template <class... Rest>
  void SetIndex(UINT first, Rest... rest) {
    SetIndex({first, static_cast<UINT>(rest)...});
  }
  void SetIndex(std::initializer_list<UINT> sub_ids);

  // Sets entry.column.index. False when no table is selected or the nodes can't be allocated.
  bool SetValue(UINT column, const MIBVALUE& value);
  bool SetInteger(UINT column, INT value);
  bool SetCounter(UINT column, UINT value);
  bool SetGauge(UINT column, UINT value);
  bool SetUnsigned(UINT column, UINT value);  // a Gauge32
  bool SetTimeTicks(UINT column, UINT value);
  // An IpAddress: `address` as IP Helper delivers it (see MIBVALUE::SetIpAddress).
  bool SetIpAddress(UINT column, DWORD address);
  // An OctetString; more than 1016 bytes are cut to 1016.
  bool SetOctets(UINT column, DWORD length, const void* bytes);
  // An OctetString of the text without its NUL; a null text is the empty string.
  bool SetString(UINT column, const char* text);
  bool SetOid(UINT column, const MIBOID& oid);

 private:
  MIBTREE* tree_;
  MIBNODE* table_ = nullptr;
  UINT index_length_ = 0;
  // The suffix below the entry: the column, then the index.
  UINT suffix_[1 + kMaxIndexLength] = {};
};

// The MIB tree store: trees of nodes keyed by OBJECT IDENTIFIER whose nodes hold typed values, the
// private heap the nodes live on, and the list of all trees.
//
// Siblings are kept in a list in ascending order of their sub-identifiers. A node with many children
// also keeps a child index (sorted sub-identifiers beside the child pointers) so that a lookup below it
// is a binary search rather than a walk along the list; nodes with few children don't have one.
//
// The live tree answers requests under its reader/writer lock and is written only by Merge and
// SetValue; collectors fill snapshot trees (one thread each, lock disabled) through the writers of
// mib_writers.h and the scheduler merges them into the live tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/rwlock.h"
#include "platform/base/types.h"
#include "tlr/mib/mib_oid.h"
#include "tlr/mib/mib_value.h"

struct MibChildIndex;

// One node. Its value's data continues past the 24 inline bytes when the node was allocated longer.
struct MIBNODE {
  static constexpr DWORD kInlineData = 24;

  MIBNODE* parent;
  MIBNODE* next;
  MIBNODE* prev;
  MIBNODE* first_child;
  MibChildIndex* index;  // sorted child lookup, or null
  UINT sub_id;
  UINT child_count;
  WORD type;  // value header: type (0: no value), flags, length
  WORD flags;
  DWORD length;
  alignas(8) BYTE data[kInlineData];

  bool HasValue() const { return type != MIB_TYPE_NONE; }
  bool IsSubtreeHead() const { return (flags & MIB_FLAG_SUBTREE_HEAD) != 0; }
  const BYTE* Data() const { return reinterpret_cast<const BYTE*>(this) + offsetof(MIBNODE, data); }
  BYTE* Data() { return reinterpret_cast<BYTE*>(this) + offsetof(MIBNODE, data); }
  // A read-only view of the node's value.
  MIBVALUE Value() const { return MIBVALUE::View(type, flags, length, Data()); }
};
static_assert(sizeof(MIBNODE) == 80);
static_assert(offsetof(MIBNODE, type) == 48 && offsetof(MIBNODE, data) == 56);

// Walk flags.
constexpr DWORD MIB_WALK_EXCLUSIVE = 0x1;  // the node at the start OID itself is not visited
constexpr DWORD MIB_WALK_NO_VALUE = 0x2;   // visit nodes without a value too
constexpr DWORD MIB_WALK_HEADS = 0x4;      // visit subtree heads too

// Returns 0 to stop the walk.
using MIBWALKCALLBACK = int (*)(const MIBOID& oid, const MIBVALUE& value, void* user_data);

class MIBTREE {
 public:
  explicit MIBTREE(int live);
  ~MIBTREE();
  MIBTREE(const MIBTREE&) = delete;
  MIBTREE& operator=(const MIBTREE&) = delete;

  int IsLive() const { return live_; }

  // The node of an OID, created with the nodes on its way when missing; null for the live tree, for an
  // OID that does not begin with 1, and when the heap is exhausted.
  MIBNODE* GetNode(const MIBOID& oid);
  // Under the exclusive lock: find or create the OID's node and store the value. False when no node
  // resulted (heap exhausted, OID not under 1, or the OID of the root, which never holds a value).
  bool SetValue(const MIBOID& oid, const MIBVALUE& value);
  bool SetInteger(const MIBOID& oid, INT value);
  // No lock of its own. With a value, stores it (a node too small for it is reallocated in place).
  MIBNODE* FindOrCreate(const MIBOID& oid, const MIBVALUE* value);
  // The same for the `count` sub-identifiers below `node` (a node of this tree).
  MIBNODE* SetValueUnder(MIBNODE* node, UINT count, const UINT* sub_ids, const MIBVALUE* value);
  // Deletes `node`, its following siblings and all their descendants; with a node's first child it
  // empties that node. The root is never deleted. No lock of its own.
  void DeleteSubtree(MIBNODE* node);

  // Visits nodes in lexicographic order under the shared lock, from `start` (or the root) up to, not
  // including, `end` (or the end of the tree). 0 when the callback stopped the walk, else 1.
  int Walk(const MIBOID* start, const MIBOID* end, MIBWALKCALLBACK callback, void* user_data, DWORD flags);
  template <class F>
  int Walk(const MIBOID* start, const MIBOID* end, DWORD flags, F&& visit) {
    return Walk(
        start, end,
        [](const MIBOID& oid, const MIBVALUE& value, void* user) -> int {
          return (*static_cast<std::remove_reference_t<F>*>(user))(oid, value) ? 1 : 0;
        },
        &visit, flags);
  }

  // Moves the snapshot's values and subtree heads into this tree under the exclusive lock. A value
  // that conflicts with a subtree (a value node with children, or a live node with children where the
  // snapshot has a value) and a node that can't be allocated are skipped, counted and logged, and the
  // merge goes on; the result is false when anything was skipped. The live nodes that were replaced
  // are freed after the lock is released. A live tree is not taken as the snapshot (false). Merged into
  // another snapshot, subtree heads stay heads (the scheduler gathers each collector's writes so).
  bool Merge(MIBTREE* snapshot);

  MIBNODE* Root() { return &root_; }

  // Empties the tree without taking its lock (the tree list uses it at shutdown).
  void FreeAllNodes();

 private:
  MIBNODE* Descend(MIBNODE* from, const UINT* sub_ids, UINT count, const MIBVALUE* value);

  int live_;
  RWLock lock_;
  MIBNODE root_;
};

// Creates the node heap (512 KB initial, 4 MB maximum, low fragmentation) and the tree list. False when
// the heap can't be created.
bool MibTreeStartup();
// Empties and unlists every tree still listed, then destroys the heap. The tree objects themselves
// belong to their owners; a later destructor finds them empty and unlisted.
void MibTreeShutdown();

struct MibTreeStats {
  std::size_t nodes = 0;                 // nodes on the heap now (all trees)
  std::size_t heap_allocated = 0;        // bytes of the node heap's blocks in use
  std::size_t heap_committed = 0;        // bytes of the node heap handed out
  std::size_t heap_maximum = 0;          // the heap's maximum
  std::size_t allocation_failures = 0;   // nodes (or child indexes) that could not be allocated
  std::size_t merge_conflicts = 0;       // snapshot values skipped at a merge for a value/subtree conflict
  std::size_t merge_skipped = 0;         // snapshot nodes skipped at a merge for want of memory
  std::uint64_t last_merge_lock_ns = 0;  // how long the last merge held its tree's exclusive lock
};
MibTreeStats MibTreeStatistics();

// For tests and benchmarks only: the maximum size of the node heap that the next MibTreeStartup
// creates (0 restores the 4 MB default).
void MibTreeSetHeapMaximumForTesting(std::size_t maximum);

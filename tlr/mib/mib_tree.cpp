/*
 * Keeps values in trees keyed by OID, one node per sub-identifier, with the nodes and child
 * indexes of every tree on one shared heap. Siblings form a sorted doubly linked list, and a
 * parent with many children also gets an array index in the same order, so a pre-order walk yields
 * OIDs in lexicographic order. SetValue goes through FindOrCreate to Descend, which adds the
 * missing nodes. Merge moves nodes from a snapshot into another tree instead of copying them,
 * which the shared heap makes possible. MibTreeStartup must run before trees are made, since their
 * constructor takes the list lock it initialises.
 */
#include "tlr/mib/mib_tree.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/heap/heap.h"

// Sorted child lookup of a node with many children: `count` sub-identifiers in ascending order, then
// (8-byte aligned) the matching child pointers. It lives on the node heap like the nodes.
struct MibChildIndex {
  UINT count;
  UINT capacity;

  // The identifier array is rounded up to 8 bytes so that the pointers behind it are aligned. For
  // a capacity of 3 that is 8 + 16 + 24 = 48 bytes, where the 12 bytes of identifiers take 16.
  static std::size_t Bytes(UINT capacity) {
    return sizeof(MibChildIndex) + IdsBytes(capacity) + 8 * capacity;
  }
  UINT* SubIds() { return reinterpret_cast<UINT*>(reinterpret_cast<BYTE*>(this) + sizeof(MibChildIndex)); }
  MIBNODE** Nodes() {
    return reinterpret_cast<MIBNODE**>(reinterpret_cast<BYTE*>(this) + sizeof(MibChildIndex) +
                                       IdsBytes(capacity));
  }
  // Position of the first child whose sub-identifier is not below `sub_id`.
  UINT LowerBound(UINT sub_id) {
    UINT* ids = SubIds();
    return static_cast<UINT>(std::lower_bound(ids, ids + count, sub_id) - ids);
  }

 private:
  static std::size_t IdsBytes(UINT capacity) { return (4 * static_cast<std::size_t>(capacity) + 7) / 8 * 8; }
};
// Both arrays are placed by offset from the end of this header, so its size must stay a multiple
// of 8 for the pointers to be aligned.
static_assert(sizeof(MibChildIndex) == 8);

namespace {

constexpr SIZE_T kHeapInitialSize = 0x80000;
constexpr SIZE_T kHeapMaximumSize = 0x400000;
// A node gets a child index when it reaches this many children.
constexpr UINT kIndexThreshold = 8;
constexpr UINT kIndexInitialCapacity = 16;
constexpr std::size_t kNodeHeader = offsetof(MIBNODE, data);

// The counters are atomic because trees update them under their own separate locks and
// MibTreeStatistics reads them under none. The list lock guards only the vector of trees, not
// their nodes.
struct MibState {
  std::atomic<HANDLE> heap{nullptr};
  std::atomic<std::size_t> heap_maximum_for_testing{0};
  std::atomic<std::size_t> nodes{0};
  std::atomic<std::size_t> allocation_failures{0};
  std::atomic<std::size_t> merge_conflicts{0};
  std::atomic<std::size_t> merge_skipped{0};
  std::atomic<std::uint64_t> last_merge_lock_ns{0};
  RWLock list_lock;
  std::vector<MIBTREE*> trees;
};

MibState& State() {
  static MibState state;
  return state;
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  // Longer messages are truncated to this buffer, which can happen to a merge conflict with a very
  // long OID.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fprintf(stderr, "tlr: MIB tree: %s\n", text);
}

// Counts an event; true when it should be logged (the 1st, 2nd, 4th, 8th... of its kind).
bool CountAndThrottle(std::atomic<std::size_t>& counter) {
  std::size_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return std::has_single_bit(n);
}

void NoteAllocationFailure(const char* what) {
  if (CountAndThrottle(State().allocation_failures)) {
    Log("the node heap is exhausted: a %s could not be allocated (%zu failures so far)", what,
        State().allocation_failures.load(std::memory_order_relaxed));
  }
}

HANDLE Heap() {
  return State().heap.load(std::memory_order_acquire);
}

MIBNODE* AllocNode(UINT sub_id, DWORD data_bytes) {
  // Even an empty node gets kInlineData bytes, so a short value can be stored in it later without
  // reallocating. StoreValue relies on this when it skips the capacity check.
  std::size_t size = kNodeHeader + std::max<std::size_t>(MIBNODE::kInlineData, data_bytes);
  void* memory = HeapAlloc(Heap(), 0, size);
  if (memory == nullptr) {
    NoteAllocationFailure("node");
    return nullptr;
  }
  auto* node = new (memory) MIBNODE{};
  node->sub_id = sub_id;
  State().nodes.fetch_add(1, std::memory_order_relaxed);
  return node;
}

void FreeIndex(MIBNODE* node) {
  if (node->index != nullptr) HeapFree(Heap(), 0, node->index);
  node->index = nullptr;
}

void FreeNodeMemory(MIBNODE* node) {
  FreeIndex(node);
  HeapFree(Heap(), 0, node);
  State().nodes.fetch_sub(1, std::memory_order_relaxed);
}

DWORD NodeCapacity(const MIBNODE* node) {
  SIZE_T size = HeapSize(Heap(), 0, node);
  // When the heap can't report a size, the node counts as having only the minimum AllocNode gives,
  // so a longer value moves to a new node.
  return size == static_cast<SIZE_T>(-1) ? MIBNODE::kInlineData : static_cast<DWORD>(size - kNodeHeader);
}

// Frees `first`, its following siblings and all their descendants, without recursion. `stop` is the
// parent of `first` (null for a detached node).
void FreeChain(MIBNODE* first, MIBNODE* stop) {
  MIBNODE* node = first;
  while (node != nullptr) {
    // Going down clears the link just followed, so when the loop climbs back the parent looks like
    // a leaf and is freed in turn. Nodes are thus freed after their children, and the depth of the
    // tree costs no stack.
    if (node->first_child != nullptr) {
      MIBNODE* child = node->first_child;
      node->first_child = nullptr;
      node = child;
      continue;
    }
    MIBNODE* next = node->next;
    MIBNODE* up = node->parent;
    FreeNodeMemory(node);
    // The links were read before the node was freed. Reaching the parent given as `stop` ends the
    // loop, so that node survives.
    node = next != nullptr ? next : (up == stop ? nullptr : up);
  }
}

MibChildIndex* AllocIndex(UINT capacity) {
  void* memory = HeapAlloc(Heap(), 0, MibChildIndex::Bytes(capacity));
  if (memory == nullptr) {
    NoteAllocationFailure("child index");
    return nullptr;
  }
  auto* index = new (memory) MibChildIndex{0, capacity};
  return index;
}

// The child with `sub_id`, or null with `*before` set to the first child with a greater
// sub-identifier (null when the new child would be the last).
MIBNODE* FindChild(MIBNODE* parent, UINT sub_id, MIBNODE** before) {
  // The index and the list hold the same children in the same order, so either gives the same
  // answer. On a hit `*before` is left untouched; callers may use it only after a null result.
  if (MibChildIndex* index = parent->index) {
    UINT pos = index->LowerBound(sub_id);
    MIBNODE* at = pos < index->count ? index->Nodes()[pos] : nullptr;
    if (at != nullptr && at->sub_id == sub_id) return at;
    *before = at;
    return nullptr;
  }
  for (MIBNODE* child = parent->first_child; child != nullptr; child = child->next) {
    if (child->sub_id == sub_id) return child;
    if (child->sub_id > sub_id) {
      *before = child;
      return nullptr;
    }
  }
  *before = nullptr;
  return nullptr;
}

// The first child whose sub-identifier is not below `sub_id`, or null.
MIBNODE* LowerBoundChild(MIBNODE* parent, UINT sub_id) {
  if (MibChildIndex* index = parent->index) {
    UINT pos = index->LowerBound(sub_id);
    return pos < index->count ? index->Nodes()[pos] : nullptr;
  }
  MIBNODE* child = parent->first_child;
  while (child != nullptr && child->sub_id < sub_id)
    child = child->next;
  return child;
}

// Makes sure one more child can be linked below `parent`: builds the child index when the parent
// reaches the threshold and grows a full one. False when the index can't be allocated.
bool ReserveChild(MIBNODE* parent) {
  MibChildIndex* index = parent->index;
  if (index == nullptr) {
    // The index appears with the eighth child and then has room for 16. A parent that lost its
    // index in DetachChild can be larger by then: with 20 children the new capacity is 2 * 21 =
    // 42.
    if (parent->child_count + 1 < kIndexThreshold) return true;
    index = AllocIndex(std::max(kIndexInitialCapacity, 2 * (parent->child_count + 1)));
    if (index == nullptr) return false;
    for (MIBNODE* child = parent->first_child; child != nullptr; child = child->next) {
      index->SubIds()[index->count] = child->sub_id;
      index->Nodes()[index->count++] = child;
    }
    parent->index = index;
    return true;
  }
  if (index->count < index->capacity) return true;
  // The old index stays in place until the larger one is filled, so a failed allocation leaves the
  // parent fully usable.
  MibChildIndex* grown = AllocIndex(2 * index->capacity);
  if (grown == nullptr) return false;
  // The arrays are copied separately because the pointers start at an offset that depends on the
  // capacity: at byte 72 for 16 entries, at byte 136 for 32.
  std::memcpy(grown->SubIds(), index->SubIds(), 4 * static_cast<std::size_t>(index->count));
  std::memcpy(grown->Nodes(), index->Nodes(), sizeof(MIBNODE*) * index->count);
  grown->count = index->count;
  FreeIndex(parent);
  parent->index = grown;
  return true;
}

// Links `node` below `parent` before `before` (null: as the last child). ReserveChild must have
// succeeded for this parent.
void LinkChild(MIBNODE* parent, MIBNODE* node, MIBNODE* before) {
  node->parent = parent;
  MibChildIndex* index = parent->index;
  if (before != nullptr) {
    node->next = before;
    node->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = node;
    } else {
      parent->first_child = node;
    }
    before->prev = node;
  } else {
    MIBNODE* last = nullptr;
    // The index gives the last sibling at once. Without one the list is scanned, which stays short
    // because ReserveChild builds an index at the threshold.
    if (index != nullptr && index->count != 0) {
      last = index->Nodes()[index->count - 1];
    } else {
      for (last = parent->first_child; last != nullptr && last->next != nullptr; last = last->next) {
      }
    }
    node->next = nullptr;
    node->prev = last;
    if (last != nullptr) {
      last->next = node;
    } else {
      parent->first_child = node;
    }
  }
  if (index != nullptr) {
    // The new node is not in the index yet, so the search finds the slot of `before`. Inserting 5
    // between 3 and 9 gives position 1, and the tail from 9 on moves up by one.
    UINT pos = before != nullptr ? index->LowerBound(node->sub_id) : index->count;
    UINT* ids = index->SubIds();
    MIBNODE** nodes = index->Nodes();
    std::memmove(ids + pos + 1, ids + pos, 4 * static_cast<std::size_t>(index->count - pos));
    std::memmove(nodes + pos + 1, nodes + pos, sizeof(MIBNODE*) * (index->count - pos));
    ids[pos] = node->sub_id;
    nodes[pos] = node;
    ++index->count;
  }
  ++parent->child_count;
}

// Takes a snapshot node out of its tree. The parent drops its child index (a snapshot being merged
// is not searched again; a later insertion rebuilds it).
void DetachChild(MIBNODE* node) {
  MIBNODE* parent = node->parent;
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    parent->first_child = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  --parent->child_count;
  FreeIndex(parent);
  node->parent = node->next = node->prev = nullptr;
}

// `replacement` takes `old`'s place among its siblings; the children stay where they are.
void ReplaceNode(MIBNODE* old, MIBNODE* replacement) {
  MIBNODE* parent = old->parent;
  replacement->parent = parent;
  replacement->prev = old->prev;
  replacement->next = old->next;
  replacement->sub_id = old->sub_id;
  if (old->prev != nullptr) {
    old->prev->next = replacement;
  } else {
    parent->first_child = replacement;
  }
  if (old->next != nullptr) old->next->prev = replacement;
  // The sub-identifier is unchanged, so the order holds and only the pointer in the index needs
  // swapping.
  if (MibChildIndex* index = parent->index) index->Nodes()[index->LowerBound(old->sub_id)] = replacement;
  old->parent = old->next = old->prev = nullptr;
}

void CopyValue(MIBNODE* node, const MIBVALUE& value, DWORD stored) {
  node->type = value.type;
  node->flags = value.flags;
  node->length = stored;
  if (stored != 0) std::memcpy(node->Data(), value.Data(), stored);
}

// Stores a value in an existing node, reallocating the node when the value does not fit it. The new
// node keeps the old one's place, children and child index. Null when the heap is exhausted.
MIBNODE* StoreValue(MIBNODE* node, const MIBVALUE& value) {
  DWORD stored = value.StoredLength();
  // A value that fits is written in place, and a node never shrinks. Otherwise the node moves, so
  // callers must go on with the returned pointer: the one they passed in has been freed.
  if (stored > MIBNODE::kInlineData && stored > NodeCapacity(node)) {
    MIBNODE* larger = AllocNode(node->sub_id, stored);
    if (larger == nullptr) return nullptr;
    ReplaceNode(node, larger);
    // The old node must give up its children and index before it is freed, because FreeNodeMemory
    // also frees whatever index it still has.
    larger->first_child = std::exchange(node->first_child, nullptr);
    larger->index = std::exchange(node->index, nullptr);
    larger->child_count = std::exchange(node->child_count, 0);
    for (MIBNODE* child = larger->first_child; child != nullptr; child = child->next)
      child->parent = larger;
    FreeNodeMemory(node);
    node = larger;
  }
  CopyValue(node, value, stored);
  return node;
}

// The root counts as 1, so the result equals the number of sub-identifiers in the node's OID.
int Depth(const MIBNODE* node) {
  int depth = 0;
  for (; node != nullptr; node = node->parent)
    ++depth;
  return depth;
}

// The next node in pre-order after the subtree of `node`, keeping `path` (the node's OID) in step;
// null at the end of the tree.
MIBNODE* NextAfterSubtree(MIBNODE* node, MIBOID& path) {
  // A sibling changes only the last number of the path, and each climb drops one. After the last
  // child of 1.3, with 1.4 next, 1.3.6 becomes 1.3 and then 1.4.
  for (;;) {
    if (node->next != nullptr) {
      path.storage[path.count - 1] = node->next->sub_id;
      return node->next;
    }
    node = node->parent;
    if (node == nullptr) return nullptr;
    --path.count;
  }
}

MIBNODE* PreorderNext(MIBNODE* node, MIBOID& path) {
  // The length check keeps the path within its storage; children below a node at full depth are
  // passed over.
  if (node->first_child != nullptr && path.count < MIBOID::kMaxSubIds) {
    path.storage[path.count++] = node->first_child->sub_id;
    return node->first_child;
  }
  return NextAfterSubtree(node, path);
}

// Releasing in the destructor covers the several early returns in Walk, including a stop requested
// by the callback.
class SharedGuard {
 public:
  explicit SharedGuard(RWLock& lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedGuard() { lock_.UnlockShared(); }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  RWLock& lock_;
};

class ExclusiveGuard {
 public:
  explicit ExclusiveGuard(RWLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  ~ExclusiveGuard() { lock_.UnlockExclusive(); }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

 private:
  RWLock& lock_;
};

}  // namespace

// ---- tree list and heap --------------------------------------------------------------------------

bool MibTreeStartup() {
  MibState& state = State();
  // A repeated call keeps the existing heap, so a changed test maximum takes effect only after a
  // shutdown.
  if (Heap() != nullptr) return true;
  std::size_t maximum = state.heap_maximum_for_testing.load();
  if (maximum == 0) maximum = kHeapMaximumSize;
  // A nonzero maximum makes the heap fixed in size, so allocations fail once it is full and the
  // code above has to cope with null. The initial size is lowered when a test asks for a smaller
  // maximum.
  HANDLE heap = HeapCreate(0, std::min<SIZE_T>(kHeapInitialSize, maximum), maximum);
  if (heap == nullptr) {
    Log("the node heap could not be created (error %u)", GetLastError());
    return false;
  }
  ULONG low_fragmentation = HEAP_LFH;
  HeapSetInformation(heap, HeapCompatibilityInformation, &low_fragmentation, sizeof(low_fragmentation));
  state.heap.store(heap, std::memory_order_release);
  state.list_lock.Init();
  return true;
}

void MibTreeShutdown() {
  MibState& state = State();
  // Each tree is taken off the list under the lock but emptied outside it. The tree objects are
  // not deleted, only their nodes, and this happens before HeapDestroy so that no tree keeps
  // pointers into a destroyed heap.
  for (;;) {
    MIBTREE* tree = nullptr;
    {
      ExclusiveGuard guard(state.list_lock);
      if (state.trees.empty()) break;
      tree = state.trees.back();
      state.trees.pop_back();
    }
    tree->FreeAllNodes();
  }
  state.list_lock.Term();
  if (HANDLE heap = state.heap.exchange(nullptr)) HeapDestroy(heap);
}

MibTreeStats MibTreeStatistics() {
  MibState& state = State();
  MibTreeStats stats;
  stats.nodes = state.nodes.load();
  stats.allocation_failures = state.allocation_failures.load();
  stats.merge_conflicts = state.merge_conflicts.load();
  stats.merge_skipped = state.merge_skipped.load();
  stats.last_merge_lock_ns = state.last_merge_lock_ns.load();
  HEAP_SUMMARY summary{sizeof(summary)};
  if (HANDLE heap = Heap(); heap != nullptr && HeapSummary(heap, 0, &summary)) {
    stats.heap_allocated = summary.cbAllocated;
    stats.heap_committed = summary.cbCommitted;
    stats.heap_maximum = summary.cbMaxReserve;
  }
  return stats;
}

void MibTreeSetHeapMaximumForTesting(std::size_t maximum) {
  State().heap_maximum_for_testing.store(maximum);
}

// ---- MIBTREE -------------------------------------------------------------------------------------

MIBTREE::MIBTREE(int live) : live_(live), root_{} {
  // The root stands for the leading sub-identifier 1 and is a member of the tree, not a heap node,
  // so it must never reach FreeNodeMemory or StoreValue.
  root_.sub_id = 1;
  if (live_ != 0) lock_.Init();
  MibState& state = State();
  ExclusiveGuard guard(state.list_lock);
  state.trees.push_back(this);
}

MIBTREE::~MIBTREE() {
  MibState& state = State();
  {
    // The tree leaves the list first, so that a shutdown can no longer pick it while its nodes are
    // being freed.
    ExclusiveGuard guard(state.list_lock);
    std::erase(state.trees, this);
  }
  {
    ExclusiveGuard guard(lock_);
    FreeAllNodes();
  }
  lock_.Term();
}

// Takes no lock itself. Starting DeleteSubtree at the first child removes every child of the root,
// as it also takes the following siblings.
void MIBTREE::FreeAllNodes() {
  DeleteSubtree(root_.first_child);
  FreeIndex(&root_);
}

MIBNODE* MIBTREE::GetNode(const MIBOID& oid) {
  // A live tree hands out no node pointers, since SetValue or Merge could free the node after the
  // lock is released.
  return live_ != 0 ? nullptr : FindOrCreate(oid, nullptr);
}

bool MIBTREE::SetValue(const MIBOID& oid, const MIBVALUE& value) {
  ExclusiveGuard guard(lock_);
  return FindOrCreate(oid, &value) != nullptr;
}

bool MIBTREE::SetInteger(const MIBOID& oid, INT value) {
  MIBVALUE integer;
  integer.SetInteger(value);
  return SetValue(oid, integer);
}

MIBNODE* MIBTREE::FindOrCreate(const MIBOID& oid, const MIBVALUE* value) {
  if (oid.count < 1 || oid.count > MIBOID::kMaxSubIds || oid.ids[0] != 1) return nullptr;
  // The root can be looked up but can't hold a value, because storing a long one would try to
  // reallocate it.
  if (oid.count == 1) return value == nullptr ? &root_ : nullptr;
  return Descend(&root_, oid.ids + 1, static_cast<UINT>(oid.count - 1), value);
}

// Works relative to a node the caller already has, and takes no lock. A count of 0 addresses the
// node itself, and the depth check applies the 128 limit to the full OID, not just to the part
// given here.
MIBNODE* MIBTREE::SetValueUnder(MIBNODE* node, UINT count, const UINT* sub_ids, const MIBVALUE* value) {
  if (node == nullptr || (count != 0 && sub_ids == nullptr)) return nullptr;
  if (count > MIBOID::kMaxSubIds || Depth(node) + static_cast<int>(count) > MIBOID::kMaxSubIds)
    return nullptr;
  if (count == 0 && node == &root_ && value != nullptr) return nullptr;
  return Descend(node, sub_ids, count, value);
}

MIBNODE* MIBTREE::Descend(MIBNODE* from, const UINT* sub_ids, UINT count, const MIBVALUE* value) {
  MIBNODE* node = from;
  MIBNODE* before = nullptr;
  UINT i = 0;
  for (; i < count; ++i) {
    MIBNODE* child = FindChild(node, sub_ids[i], &before);
    if (child == nullptr) break;
    node = child;
  }
  // The whole path exists already. Storing may move the node, so the result of StoreValue is
  // returned, not the node found.
  if (i == count) return value != nullptr ? StoreValue(node, *value) : node;

  DWORD stored = value != nullptr ? value->StoredLength() : 0;
  for (; i < count; ++i) {
    // Only the last node is sized for the value; those on the way to it start without one. If
    // memory runs out midway, the nodes linked so far stay in the tree.
    MIBNODE* created = AllocNode(sub_ids[i], i + 1 == count ? stored : 0);
    if (created == nullptr) return nullptr;
    // Room in the index is secured before linking, so a failure here only has to free a node that
    // nothing refers to yet.
    if (!ReserveChild(node)) {
      FreeNodeMemory(created);
      return nullptr;
    }
    LinkChild(node, created, before);
    // The position found by the search applies to the first new node only; each further one is the
    // sole child of a parent just created.
    before = nullptr;
    node = created;
  }
  if (value != nullptr) CopyValue(node, *value, stored);
  return node;
}

// Removes the node together with all its following siblings and their descendants, not just its
// own subtree. The root and detached nodes are ignored. No lock is taken here.
void MIBTREE::DeleteSubtree(MIBNODE* node) {
  if (node == nullptr || node == &root_ || node->parent == nullptr) return;
  MIBNODE* parent = node->parent;
  UINT removed = 0;
  for (MIBNODE* n = node; n != nullptr; n = n->next)
    ++removed;
  if (node->prev != nullptr) {
    node->prev->next = nullptr;
  } else {
    parent->first_child = nullptr;
  }
  node->prev = nullptr;
  parent->child_count -= removed;
  if (MibChildIndex* index = parent->index) {
    // The removed siblings are the tail of the sorted order, so cutting the count is enough. With
    // children 2, 5 and 9, deleting from 5 leaves a count of 1.
    index->count = index->LowerBound(node->sub_id);
    if (index->count == 0) FreeIndex(parent);
  }
  FreeChain(node, parent);
}

int MIBTREE::Walk(const MIBOID* start, const MIBOID* end, MIBWALKCALLBACK callback, void* user_data,
                  DWORD flags) {
  if (callback == nullptr) return 1;
  // The shared lock is held while the callback runs, so a callback must not write to this tree,
  // which needs the same lock exclusively. The OID it receives is the walk's own path and changes
  // afterwards; keeping it takes a copy.
  SharedGuard guard(lock_);
  MIBOID path;
  path.storage[0] = 1;
  path.count = 1;
  MIBNODE* node = &root_;
  bool skip_self = false;

  // Position at the first node not before the start.
  if (start != nullptr && start->count > 0 && start->ids[0] >= 1) {
    if (start->ids[0] > 1) return 1;  // every stored OID lies before the start
    for (int i = 1;; ++i) {
      // The start itself is stored. An exclusive walk leaves out just this node; its descendants
      // come after it in order and are still visited.
      if (i == start->count) {
        skip_self = (flags & MIB_WALK_EXCLUSIVE) != 0;
        break;
      }
      MIBNODE* child = LowerBoundChild(node, start->ids[i]);
      if (child == nullptr) {
        // Nothing below this node reaches the start, so the walk resumes after its subtree. For a
        // start of 1.3.6 with only 1.3.5 and 1.4 stored, it begins at 1.4.
        node = NextAfterSubtree(node, path);
        break;
      }
      path.storage[path.count++] = child->sub_id;
      node = child;
      if (child->sub_id != start->ids[i]) break;  // lies after the start: visited even when exclusive
    }
  }

  const bool with_empty = (flags & MIB_WALK_NO_VALUE) != 0;
  const bool with_heads = (flags & MIB_WALK_HEADS) != 0;
  for (; node != nullptr; node = PreorderNext(node, path)) {
    // The end is not part of the range. OIDs arrive in ascending order, so the first one at or
    // past it finishes the walk.
    if (end != nullptr && MIBOID::Compare(path, *end) >= 0) return 1;
    if (skip_self) {
      skip_self = false;
      continue;
    }
    if ((node->HasValue() || with_empty) && (!node->IsSubtreeHead() || with_heads)) {
      MIBVALUE value = node->Value();
      if (callback(path, value, user_data) == 0) return 0;
    }
  }
  return 1;
}

// Empties the snapshot as far as its nodes can be moved. Only this tree is locked, so the caller
// must keep others away from the snapshot. False means either a refused argument or a merge that
// left something out; whatever else could be merged stays merged.
bool MIBTREE::Merge(MIBTREE* snapshot) {
  if (snapshot == nullptr || snapshot == this || snapshot->IsLive() != 0) return false;
  MibState& state = State();
  MIBNODE* graveyard = nullptr;  // replaced live nodes, freed once the lock is released
  std::size_t conflicts = 0;
  std::size_t skipped = 0;
  auto bury = [&graveyard](MIBNODE* node) {
    node->next = graveyard;
    graveyard = node;
  };
  std::chrono::steady_clock::time_point locked;
  {
    ExclusiveGuard guard(lock_);
    locked = std::chrono::steady_clock::now();
    // Entry d is the node of this tree whose OID is the first d numbers of the path. Entry 1 is
    // the root, and the parent for 1.3.6 is entry 2, the node of 1.3.
    MIBNODE* live_parents[MIBOID::kMaxSubIds + 1];
    MIBOID path;  // the OID of the snapshot node in hand
    path.storage[0] = 1;
    path.count = 2;
    live_parents[1] = &root_;
    MIBNODE* snapshot_root = snapshot->Root();
    MIBNODE* node = snapshot_root->first_child;
    while (node != nullptr) {
      const int depth = path.count;
      path.storage[depth - 1] = node->sub_id;
      MIBNODE* live_parent = live_parents[depth - 1];
      // Both links are saved now because DetachChild clears them, and the loop needs them to go
      // on.
      MIBNODE* next = node->next;
      MIBNODE* parent = node->parent;
      MIBNODE* before = nullptr;
      MIBNODE* live = FindChild(live_parent, node->sub_id, &before);
      bool descend = false;

      // Two kinds of node move whole: a subtree head, which replaces whatever is there, and a
      // valued leaf that meets nothing or another leaf. A leaf facing a live node with children
      // must not move, as that would discard those children.
      if (node->IsSubtreeHead() || (node->HasValue() && node->first_child == nullptr &&
                                    (live == nullptr || live->first_child == nullptr))) {
        // Move the node (with its subtree, for a head) into the live node's place.
        if (live == nullptr && !ReserveChild(live_parent)) {
          ++skipped;
        } else {
          DetachChild(node);
          // A head stays a head in a snapshot merged into another one, so that the later merge into
          // the live tree still replaces the live subtree whole.
          if (live_ != 0) node->flags &= static_cast<WORD>(~MIB_FLAG_SUBTREE_HEAD);
          if (live != nullptr) {
            ReplaceNode(live, node);
            // The replaced node keeps its children and index. Freeing them is put off, so that
            // readers aren't held up by the size of the old subtree.
            bury(live);
          } else {
            LinkChild(live_parent, node, before);
          }
        }
      } else {
        // A value gets here when its node has children or the live node does. The value is
        // dropped, but the snapshot children are still merged below.
        if (node->HasValue()) {
          ++conflicts;
          if (CountAndThrottle(state.merge_conflicts)) {
            Log("merge: the value at %s conflicts with a subtree and was skipped (%zu conflicts so far)",
                path.ToString().c_str(), state.merge_conflicts.load(std::memory_order_relaxed));
          }
        }
        if (node->first_child != nullptr && depth < MIBOID::kMaxSubIds) {
          if (live == nullptr) {
            live = AllocNode(node->sub_id, 0);
            // The new node isn't linked yet, so it can be freed directly. `before` points at a
            // node, not at an index slot, and therefore stays valid when the index grows.
            if (live != nullptr && !ReserveChild(live_parent)) {
              FreeNodeMemory(live);
              live = nullptr;
            }
            if (live != nullptr) LinkChild(live_parent, live, before);
          }
          if (live != nullptr) {
            descend = true;
          } else {
            ++skipped;
          }
        }
      }

      if (descend) {
        // The live node becomes the parent for the next level, one number further along the path.
        live_parents[depth] = live;
        path.count = depth + 1;
        node = node->first_child;
        continue;
      }
      // On to the next snapshot node after this one's subtree.
      node = next;
      // Climbs until some ancestor has a following sibling, shortening the path at each step. The
      // snapshot root marks the end: its children have path length 2.
      while (node == nullptr && parent != snapshot_root) {
        node = parent->next;
        parent = parent->parent;
        --path.count;
      }
    }
  }
  // The clock started once the lock was held, so the figure covers the merge itself and not the
  // wait for the lock.
  state.last_merge_lock_ns.store(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - locked)
          .count()));
  while (graveyard != nullptr) {
    MIBNODE* node = graveyard;
    graveyard = node->next;
    // This link joined unrelated buried nodes. It must be cleared, or FreeChain would take the
    // rest of the list for siblings and free nodes this loop still holds.
    node->next = nullptr;
    FreeChain(node, nullptr);
  }
  if (skipped != 0) {
    state.merge_skipped.fetch_add(skipped, std::memory_order_relaxed);
    Log("merge: %zu snapshot nodes were skipped for want of node memory", skipped);
  }
  return conflicts == 0 && skipped == 0;
}

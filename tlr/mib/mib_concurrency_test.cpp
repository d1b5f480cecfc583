// Walkers read the live tree while merges replace it: every walk must see strictly increasing OIDs and,
// per object, a value of one merge generation. Run under ThreadSanitizer in the sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_writers.h"

namespace {

using mibtest::Oid;

constexpr int kGenerations = 300;
constexpr UINT kRows = 60;
constexpr UINT kColumns = 4;
const MIBOID kEntry = Oid("1.3.6.1.4.1.99.2.1");
const MIBOID kGroup = Oid("1.3.6.1.4.1.99.1");

// Values carry the generation and the object: generation * 100000 + object key.
INT Encode(int generation, UINT key) {
  return generation * 100000 + static_cast<INT>(key);
}
UINT KeyOf(const MIBOID& oid) {
  // entry.column.row -> column * 1000 + row; group.column.0 -> 90000 + column.
  if (oid.count == kEntry.count + 2) return oid[kEntry.count] * 1000 + oid[kEntry.count + 1];
  return 90000 + oid[kGroup.count];
}

void FillGeneration(MIBTREE& snapshot, int generation) {
  MIBTABLE table(&snapshot);
  ASSERT_TRUE(table.Open(kEntry, 1, true));
  for (UINT row = 1; row <= kRows; ++row) {
    if ((row + static_cast<UINT>(generation)) % 3 == 0) continue;  // rows come and go
    table.SetIndex(row);
    for (UINT column = 1; column <= kColumns; ++column)
      ASSERT_TRUE(table.SetInteger(column, Encode(generation, column * 1000 + row)));
  }
  MIBSCALARS scalars(&snapshot);
  ASSERT_TRUE(scalars.Open(kGroup, false));
  for (UINT column = 1; column <= 3; ++column)
    ASSERT_TRUE(scalars.SetInteger(column, Encode(generation, 90000 + column)));
}

class MibConcurrency : public mibtest::MibStore {};

TEST_F(MibConcurrency, WalkersSeeOrderedOidsAndWholeGenerationsWhileMergesRun) {
  MIBTREE live(1);
  {
    MIBTREE first(0);
    FillGeneration(first, 0);
    ASSERT_TRUE(live.Merge(&first));
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<long> steps{0};
  std::atomic<long> whole_walks{0};

  // A whole walk holds the shared lock: one generation throughout.
  auto whole_walker = [&] {
    while (!done.load()) {
      MIBOID previous;
      int generation = -1;
      live.Walk(nullptr, nullptr, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
        int g = value.GetInteger() / 100000;
        bool ok = (previous.count == 0 || MIBOID::Compare(previous, oid) < 0) &&
                  static_cast<UINT>(value.GetInteger() % 100000) == KeyOf(oid) &&
                  (generation < 0 || g == generation);
        if (!ok) failures.fetch_add(1);
        generation = g;
        previous = oid;
        return true;
      });
      whole_walks.fetch_add(1, std::memory_order_relaxed);
    }
  };
  // A walk by repeated GetNext: each step sees the then-current generation, which only grows.
  auto next_walker = [&] {
    while (!done.load()) {
      MIBOID at = Oid("1");
      int generation = -1;
      for (;;) {
        MIBOID found;
        int g = -1;
        bool key_ok = true;
        live.Walk(&at, nullptr, MIB_WALK_EXCLUSIVE, [&](const MIBOID& oid, const MIBVALUE& value) {
          found = oid;
          g = value.GetInteger() / 100000;
          key_ok = static_cast<UINT>(value.GetInteger() % 100000) == KeyOf(oid);
          return false;
        });
        if (found.count == 0) break;
        steps.fetch_add(1, std::memory_order_relaxed);
        if (MIBOID::Compare(at, found) >= 0 || !key_ok || g < generation) failures.fetch_add(1);
        generation = g;
        at = found;
      }
    }
  };
  std::vector<std::thread> walkers;
  walkers.emplace_back(whole_walker);
  walkers.emplace_back(whole_walker);
  walkers.emplace_back(next_walker);
  walkers.emplace_back(next_walker);
  // On a busy machine the merges could all end before a walker ran: they start once both kinds have.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((steps.load() == 0 || whole_walks.load() == 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (int generation = 1; generation <= kGenerations; ++generation) {
    MIBTREE snapshot(0);
    FillGeneration(snapshot, generation);
    EXPECT_TRUE(live.Merge(&snapshot));
  }
  done.store(true);
  for (std::thread& t : walkers)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(steps.load(), 0);

  // The final state is exactly the last generation.
  std::size_t objects = 0;
  live.Walk(nullptr, nullptr, 0, [&](const MIBOID&, const MIBVALUE& value) {
    EXPECT_EQ(value.GetInteger() / 100000, kGenerations);
    ++objects;
    return true;
  });
  std::size_t rows = 0;
  for (UINT row = 1; row <= kRows; ++row)
    rows += (row + kGenerations) % 3 != 0;
  EXPECT_EQ(objects, rows * kColumns + 3);
}

}  // namespace

// UuidCreate: random version-4 UUIDs, and the statuses the test hook makes it answer.
#include "platform/rpc/rpc.h"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace {

TEST(UuidCreate, MakesDistinctVersion4Uuids) {
  std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint64_t>> seen;
  for (int i = 0; i < 200; ++i) {
    UUID uuid{};
    ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
    EXPECT_EQ(uuid.Data3 >> 12, 4) << "version";
    EXPECT_EQ(uuid.Data4[0] >> 6, 2) << "variant";
    // Folds the eight bytes of Data4 into one integer, so that the whole UUID fits an ordered
    // tuple the set can compare.
    std::uint64_t tail = 0;
    for (BYTE b : uuid.Data4)
      tail = tail << 8 | b;
    seen.emplace(uuid.Data1, uuid.Data2, uuid.Data3, tail);
  }
  // With 122 random bits in each UUID, a repeat among 200 is practically impossible.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(UuidCreate(nullptr), RPC_S_OUT_OF_MEMORY);
}

TEST(UuidCreate, TheHookAnswersLocalOnlyOrAFailure) {
  UUID uuid{};
  winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_UUID_LOCAL_ONLY);
  EXPECT_EQ(UuidCreate(&uuid), RPC_S_UUID_LOCAL_ONLY);
  EXPECT_EQ(uuid.Data3 >> 12, 4) << "a local-only UUID is made all the same";
  UUID untouched{};
  winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_UUID_NO_ADDRESS);
  EXPECT_EQ(UuidCreate(&untouched), RPC_S_UUID_NO_ADDRESS);
  // A failure status returns before any field is written.
  EXPECT_EQ(untouched, UUID{});
  // The status is global to the process; left on a failure, it would reach every later UuidCreate
  // call.
  winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_OK);
  EXPECT_EQ(UuidCreate(&uuid), RPC_S_OK);
}

}  // namespace

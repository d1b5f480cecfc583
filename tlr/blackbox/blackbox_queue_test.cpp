#include "tlr/blackbox/blackbox_queue.h"

#include <gtest/gtest.h>

namespace {

bool Offer(BlackboxQueue& queue, DWORD code) {
  auto item = std::make_unique<BLACKBOX_ITEM>();
  item->Code = code;
  return queue.Append(std::move(item));
}

TEST(BlackboxQueueTest, AcceptanceFollowsTheHighAndLowMarks) {
  BlackboxQueue queue;
  EXPECT_FALSE(Offer(queue, 0)) << "off until turned on";
  queue.SetAccepting(true);
  for (DWORD i = 0; i < 255; ++i)
    ASSERT_TRUE(Offer(queue, i));
  EXPECT_TRUE(queue.Accepting());
  EXPECT_TRUE(Offer(queue, 255)) << "the 256th is accepted";
  EXPECT_FALSE(queue.Accepting());
  EXPECT_FALSE(Offer(queue, 256)) << "the 257th is refused";
  EXPECT_EQ(queue.Size(), 256u);
  // Removals down to 192 leave acceptance off; the one that leaves 191 turns it on.
  for (int i = 0; i < 64; ++i)
    queue.RemoveHead();
  EXPECT_EQ(queue.Size(), 192u);
  EXPECT_FALSE(Offer(queue, 0));
  queue.RemoveHead();
  EXPECT_TRUE(queue.Accepting());
  EXPECT_TRUE(Offer(queue, 1000));
  // First in, first out: the head is the 66th record offered.
  ASSERT_NE(queue.Head(), nullptr);
  EXPECT_EQ(queue.Head()->Code, 65u);
  queue.Clear();
  EXPECT_EQ(queue.Head(), nullptr);
  queue.RemoveHead();  // harmless when empty
}

}  // namespace

/*
 * Checks a HeapBudget's counting. Take succeeds only when the amount fits in the limit minus what
 * is in use, and a refused take changes nothing. Give lowers the amount in use but never below
 * zero. Free space reads as zero while the limit is below what is in use. It also checks that
 * injected failures hit the chosen takes, and that TheHeap is one shared budget that starts at the
 * default limit.
 */
#include "platform/heap_budget.h"

#include <gtest/gtest.h>

namespace {

using platform::HeapBudget;

TEST(HeapBudget, TakesOnlyWhatFits) {
  HeapBudget heap;
  EXPECT_EQ(heap.MaxAvail(), HeapBudget::kDefaultLimit);
  // From here the limit is 1000, so taking 600 leaves 400 free, and 401 no longer fits.
  heap.SetLimitForTests(1000);
  EXPECT_TRUE(heap.Take(600));
  EXPECT_EQ(heap.MaxAvail(), 400u);
  EXPECT_EQ(heap.MemAvail(), 400u);
  EXPECT_FALSE(heap.Take(401));
  EXPECT_EQ(heap.InUse(), 600u);  // a refused take takes nothing
  EXPECT_TRUE(heap.Take(400));
  EXPECT_EQ(heap.MaxAvail(), 0u);
  // All 1000 are in use here, so giving back 500 leaves 500 in use and 500 free.
  heap.Give(500);
  EXPECT_EQ(heap.MaxAvail(), 500u);
  heap.SetLimitForTests(100);  // below what is in use: nothing is free
  EXPECT_EQ(heap.MaxAvail(), 0u);
  EXPECT_FALSE(heap.Take(1));
  heap.Give(10'000);  // more than was taken: back to none in use
  EXPECT_EQ(heap.InUse(), 0u);
}

TEST(HeapBudget, InjectedFailuresHitTheChosenTakes) {
  HeapBudget heap;
  // With these arguments the second and third takes fail and the first and fourth succeed, as the
  // checks below show.
  heap.InjectFailureForTests(2, 1);
  EXPECT_TRUE(heap.Take(1));
  EXPECT_FALSE(heap.Take(1));
  EXPECT_FALSE(heap.Take(1));
  EXPECT_TRUE(heap.Take(1));
  // Only the two takes that succeeded, one unit each, count as in use.
  EXPECT_EQ(heap.InUse(), 2u);
  // Arming with the default arguments and then clearing leaves no failure pending, so the next
  // take succeeds.
  heap.InjectFailureForTests();
  heap.ClearFailuresForTests();
  EXPECT_TRUE(heap.Take(1));
}

TEST(HeapBudget, OneProcessWideBudget) {
  // Each call returns the same object, so every caller shares one budget.
  EXPECT_EQ(&platform::TheHeap(), &platform::TheHeap());
  EXPECT_EQ(platform::TheHeap().Limit(), HeapBudget::kDefaultLimit);
}

}  // namespace

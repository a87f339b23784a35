/*
 * Checks that time arithmetic clamps at its limits instead of wrapping or going negative, and that
 * a manual clock, installed for a scope, advances by exactly the time slept on it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/base/clock.hpp"

namespace vesk {
namespace {

TEST(Clock, DeadlineArithmeticSaturates) {
  Instant now{5'000'000'000};
  Instant far = now + millis(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(far.nanos, std::numeric_limits<int64_t>::max());
  EXPECT_GT(far, now);
  // The deadline comes first: seen from far, now has already passed, so nothing remains.
  EXPECT_EQ(remaining(now, far), Duration(0));
  EXPECT_EQ(since(now, Instant{now.nanos + 10}), Duration(0));  // a clock that went back counts as zero
  EXPECT_EQ(whole_seconds(millis(1500)), 1u);
  EXPECT_EQ(millis(1500).count(), 1'500'000'000);
}

TEST(Clock, ManualClockMovesOnlyWhenSleeping) {
  ManualClock c;
  ScopedClock scope(c);
  Instant t0 = clock().now();
  clock().sleep(millis(750));
  EXPECT_EQ(since(clock().now(), t0), millis(750));
}

}  // namespace
}  // namespace vesk

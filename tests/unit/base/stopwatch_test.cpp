#include "base/stopwatch.h"

#include <gtest/gtest.h>

namespace {

TEST(CountsToTicksTest, TruncatesAndNeverOverflows) {
  EXPECT_EQ(CountsToTicks(10000000, 10000000), 10000000);
  EXPECT_EQ(CountsToTicks(1, 3), 3333333);
  EXPECT_EQ(CountsToTicks(2, 3), 6666666);
  EXPECT_EQ(CountsToTicks(999, 1000000000), 9);
  // A hundred days at 10 MHz, and 2^62 counts: counts x 10^7 would not fit.
  EXPECT_EQ(CountsToTicks(86400000000000LL, 10000000), 86400000000000LL);
  EXPECT_EQ(CountsToTicks(1LL << 62, 10000000), 1LL << 62);
  EXPECT_EQ(CountsToTicks(3000000000000000000LL, 1000000000), 30000000000000000LL);
}

std::int64_t FakeNow = 0;
std::int64_t FakeCounter() {
  return FakeNow;
}

class StopwatchTest : public testing::Test {
 protected:
  void SetUp() override { TStopwatch::SetCounter(&FakeCounter, 10000); }
  void TearDown() override { TStopwatch::SetCounter(nullptr, 0); }
};

TEST_F(StopwatchTest, AddsSpansAndTruncatesMilliseconds) {
  TStopwatch Watch;
  FakeNow = 100;
  Watch.Start();
  FakeNow = 15109;  // 1500.9 ms later
  EXPECT_EQ(Watch.ElapsedMilliseconds(), 1500);
  Watch.Start();  // no effect while running
  Watch.Stop();
  FakeNow = 99999;
  EXPECT_EQ(Watch.ElapsedTicks(), 15009000);
  Watch.Start();
  FakeNow = 100009;
  Watch.Stop();
  EXPECT_EQ(Watch.ElapsedMilliseconds(), 1501);
  EXPECT_DOUBLE_EQ(Watch.ElapsedSeconds(), 1.5019);
  Watch.Reset();
  EXPECT_EQ(Watch.ElapsedTicks(), 0);
}

}  // namespace

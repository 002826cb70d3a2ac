#include "base/op_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kHourNs = 3600LL * 1000 * 1000 * 1000;
using THistogramPtr = std::unique_ptr<TOpHistogram>;

THistogramPtr Recorded(const std::vector<std::int64_t>& AValues) {
  auto Histogram = std::make_unique<TOpHistogram>();
  for (std::int64_t Value : AValues) Histogram->Record(Value);
  return Histogram;
}

// Every bucket edge from 0 to the top: each bucket holds the values above
// the edge before it up to its own, is at most 1% of its values wide from
// 1 us, and the last edge lies beyond an hour.
TEST(OpHistogramTest, BucketsTileTheRangeWithinOnePercent) {
  EXPECT_GE(TOpHistogram::UpperEdge(TOpHistogram::kBucketCount - 2), kHourNs);
  EXPECT_EQ(TOpHistogram::BucketOf(-5), 0);
  EXPECT_EQ(TOpHistogram::BucketOf(0), 0);
  EXPECT_EQ(TOpHistogram::BucketOf(TOpHistogram::kTopNs + 1), TOpHistogram::kBucketCount - 1);
  EXPECT_EQ(TOpHistogram::BucketOf(std::numeric_limits<std::int64_t>::max()), TOpHistogram::kBucketCount - 1);
  for (int Bucket = 1; Bucket < TOpHistogram::kBucketCount - 1; ++Bucket) {
    const std::int64_t Lower = TOpHistogram::UpperEdge(Bucket - 1), Upper = TOpHistogram::UpperEdge(Bucket);
    ASSERT_LT(Lower, Upper) << Bucket;
    ASSERT_EQ(TOpHistogram::BucketOf(Lower + 1), Bucket) << Bucket;
    ASSERT_EQ(TOpHistogram::BucketOf(Upper), Bucket) << Bucket;
    ASSERT_EQ(TOpHistogram::EdgeAtOrBelow(Upper), Upper) << Bucket;
    ASSERT_EQ(TOpHistogram::EdgeAtOrBelow(Upper - 1), Lower) << Bucket;
    if (Lower >= kUs) {
      ASSERT_LE(static_cast<double>(Upper - Lower - 1), 0.01 * static_cast<double>(Lower + 1)) << Bucket;
    }
  }
}

// The values of each kind of data set, random and made to hit the buckets'
// corners.
std::vector<std::vector<std::int64_t>> DataSets() {
  std::mt19937_64 Random(42);
  std::vector<std::vector<std::int64_t>> Sets(6);
  std::uniform_real_distribution<double> Exponent(3, std::log10(static_cast<double>(kHourNs)));
  for (int I = 0; I < 20000; ++I) Sets[0].push_back(std::llround(std::pow(10.0, Exponent(Random))));
  std::uniform_int_distribution<std::int64_t> Narrow(800 * kUs, 900 * kUs);
  for (int I = 0; I < 20000; ++I) Sets[1].push_back(Narrow(Random));
  // Every edge, the value after it and the one before, up to an hour.
  for (int Bucket = 0; TOpHistogram::UpperEdge(Bucket) <= kHourNs; Bucket += 7)
    for (std::int64_t Step : {-1, 0, 1})
      Sets[2].push_back(std::max<std::int64_t>(0, TOpHistogram::UpperEdge(Bucket) + Step));
  // Powers of two and their neighbours, where the bucket width doubles.
  for (int Bit = 0; Bit < 42; ++Bit)
    for (std::int64_t Step : {-1, 0, 1}) Sets[3].push_back(std::max<std::int64_t>(0, (1LL << Bit) + Step));
  // One value many times, then a lone far spike: the tail is one value.
  Sets[4].assign(9999, 840 * kUs);
  Sets[4].push_back(kHourNs);
  // The bottom of the range: no time at all, less than a microsecond, exactly one.
  Sets[5] = {0, 0, 1, 2, 255, 256, 257, 300, 511, 512, 513, 999, kUs, kUs + 1, 3};
  return Sets;
}

// Count, minimum, maximum and sum exact; every percentile at or above the
// true nearest-rank value and within 1% of it, never above the maximum.
void ExpectMatchesSorted(const TOpHistogram& AHistogram, std::vector<std::int64_t> AValues) {
  std::sort(AValues.begin(), AValues.end());
  std::int64_t Sum = 0;
  for (std::int64_t Value : AValues) Sum += Value;
  ASSERT_EQ(AHistogram.Count(), static_cast<std::int64_t>(AValues.size()));
  EXPECT_EQ(AHistogram.Min(), AValues.front());
  EXPECT_EQ(AHistogram.Max(), AValues.back());
  EXPECT_EQ(AHistogram.Sum(), Sum);
  for (double Percent : {0.0, 1.0, 10.0, 25.0, 50.0, 75.0, 90.0, 99.0, 99.5, 99.9, 99.99, 99.999, 100.0}) {
    const std::int64_t Rank = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(Percent / 100 * static_cast<double>(AValues.size()) - 1e-9)));
    const std::int64_t True = AValues[static_cast<std::size_t>(Rank - 1)];
    const std::int64_t Shown = AHistogram.Percentile(Percent);
    EXPECT_GE(Shown, True) << Percent;
    EXPECT_LE(static_cast<double>(Shown), static_cast<double>(True) * 1.01) << Percent;
    EXPECT_LE(Shown, AValues.back()) << Percent;
  }
}

TEST(OpHistogramTest, MatchesASortedList) {
  for (const std::vector<std::int64_t>& Values : DataSets()) ExpectMatchesSorted(*Recorded(Values), Values);
}

// Each non-empty bucket counts exactly the values between its edges, and
// the count at or below an edge is exact.
TEST(OpHistogramTest, BucketsAndCountsAtEdgesAreExact) {
  for (std::vector<std::int64_t> Values : DataSets()) {
    const THistogramPtr Histogram = Recorded(Values);
    std::sort(Values.begin(), Values.end());
    auto AtOrBelow = [&](std::int64_t AEdge) {
      return std::upper_bound(Values.begin(), Values.end(), AEdge) - Values.begin();
    };
    std::int64_t Total = 0;
    for (const TOpHistogram::TBucket& Bucket : Histogram->Buckets()) {
      ASSERT_GT(Bucket.Count, 0);
      ASSERT_EQ(Bucket.Count, AtOrBelow(Bucket.Upper) - AtOrBelow(Bucket.Lower));
      ASSERT_EQ(Histogram->CountAtOrBelow(Bucket.Upper), AtOrBelow(Bucket.Upper));
      ASSERT_EQ(Histogram->CountAtOrBelow(Bucket.Lower), AtOrBelow(Bucket.Lower));
      Total += Bucket.Count;
    }
    EXPECT_EQ(Total, static_cast<std::int64_t>(Values.size()));
  }
}

// Below 0 counts as 0; above the top the values share one bucket and a
// percentile there is the maximum, still exact in count, maximum and sum.
TEST(OpHistogramTest, KeepsTheRangesEnds) {
  const THistogramPtr Low = Recorded({-7, 0, 1});
  EXPECT_EQ(Low->Min(), 0);
  EXPECT_EQ(Low->Sum(), 1);
  EXPECT_EQ(Low->Percentile(50), 0);
  EXPECT_EQ(Low->Percentile(100), 1);

  const std::int64_t TwoHours = 2 * kHourNs, Day = 24 * kHourNs;
  const THistogramPtr High = Recorded({5 * kUs, TwoHours, Day});
  EXPECT_EQ(High->Count(), 3);
  EXPECT_EQ(High->Max(), Day);
  EXPECT_EQ(High->Sum(), 5 * kUs + TwoHours + Day);
  EXPECT_EQ(High->Percentile(50), Day);
  EXPECT_EQ(High->Percentile(100), Day);
  EXPECT_EQ(High->CountAtOrBelow(TOpHistogram::kTopNs), 1);
  ASSERT_EQ(High->Buckets().size(), 2u);
  EXPECT_EQ(High->Buckets().back().Lower, TOpHistogram::kTopNs);
  EXPECT_EQ(High->Buckets().back().Count, 2);
}

TEST(OpHistogramTest, AnEmptyOneSaysNothing) {
  TOpHistogram Empty;
  EXPECT_TRUE(Empty.Empty());
  EXPECT_EQ(Empty.Count(), 0);
  EXPECT_EQ(Empty.Min(), 0);
  EXPECT_EQ(Empty.Max(), 0);
  EXPECT_EQ(Empty.Sum(), 0);
  EXPECT_EQ(Empty.Percentile(99), 0);
  EXPECT_EQ(Empty.CountAtOrBelow(TOpHistogram::kTopNs), 0);
  EXPECT_TRUE(Empty.Buckets().empty());
  // Cleared after use, it is empty again.
  const THistogramPtr Used = Recorded({3 * kUs, 9 * kUs});
  Used->Clear();
  EXPECT_EQ(Used->Count(), 0);
  EXPECT_EQ(Used->Max(), 0);
  EXPECT_EQ(Used->Min(), 0);
  EXPECT_EQ(Used->Sum(), 0);
  EXPECT_TRUE(Used->Buckets().empty());
}

// Two merged are one that saw both sets; a copy is the same histogram.
TEST(OpHistogramTest, MergesByAddingBuckets) {
  const std::vector<std::vector<std::int64_t>> Sets = DataSets();
  const THistogramPtr Merged = Recorded(Sets[0]);
  Merged->Merge(*Recorded(Sets[4]));
  Merged->Merge(TOpHistogram());
  std::vector<std::int64_t> Both = Sets[0];
  Both.insert(Both.end(), Sets[4].begin(), Sets[4].end());
  const THistogramPtr Direct = Recorded(Both);
  ExpectMatchesSorted(*Merged, Both);
  const std::vector<TOpHistogram::TBucket> MergedBuckets = Merged->Buckets(),
                                           DirectBuckets = Direct->Buckets();
  ASSERT_EQ(MergedBuckets.size(), DirectBuckets.size());
  for (std::size_t I = 0; I < MergedBuckets.size(); ++I) {
    EXPECT_EQ(MergedBuckets[I].Upper, DirectBuckets[I].Upper);
    EXPECT_EQ(MergedBuckets[I].Count, DirectBuckets[I].Count);
  }
  // Into an empty one: the other's minimum, not 0.
  auto Empty = std::make_unique<TOpHistogram>();
  Empty->Merge(*Recorded(Sets[1]));
  ExpectMatchesSorted(*Empty, Sets[1]);
  const auto Copy = std::make_unique<TOpHistogram>(*Merged);
  ExpectMatchesSorted(*Copy, Both);
}

// Threads recording into one histogram at once lose no count, and every
// value lands in its bucket.
TEST(OpHistogramTest, ThreadsRecordingAtOnceLoseNothing) {
  constexpr int kThreads = 8, kEach = 200000;
  auto Shared = std::make_unique<TOpHistogram>();
  std::vector<std::int64_t> All;
  std::vector<std::vector<std::int64_t>> PerThread(kThreads);
  for (int T = 0; T < kThreads; ++T) {
    std::mt19937_64 Random(T);
    // Few distinct values, so that the threads meet on the same buckets.
    std::uniform_int_distribution<std::int64_t> Value(1, 8);
    for (int I = 0; I < kEach; ++I) PerThread[T].push_back(Value(Random) * 100 * kUs + T);
    All.insert(All.end(), PerThread[T].begin(), PerThread[T].end());
  }
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&, T] {
      for (std::int64_t Value : PerThread[T]) Shared->Record(Value);
    });
  for (std::thread& Thread : Threads) Thread.join();
  ExpectMatchesSorted(*Shared, All);
  const THistogramPtr Alone = Recorded(All);
  const std::vector<TOpHistogram::TBucket> SharedBuckets = Shared->Buckets(), AloneBuckets = Alone->Buckets();
  ASSERT_EQ(SharedBuckets.size(), AloneBuckets.size());
  for (std::size_t I = 0; I < SharedBuckets.size(); ++I)
    EXPECT_EQ(SharedBuckets[I].Count, AloneBuckets[I].Count);
}

struct TRankCase {
  std::int64_t Count;
  double Percent;
  std::int64_t Rank;
};

// Nearest ranks in whole numbers: no rounding of a double pushes 99.9% of
// 1000 to the 1000th value, at any count.
TEST(OpHistogramTest, PercentileRanksAreExact) {
  for (const TRankCase& Case : {TRankCase{1000, 99.9, 999}, TRankCase{1000, 50, 500},
                                TRankCase{1001, 50, 501}, TRankCase{1, 99.999, 1}, TRankCase{0, 50, 0},
                                TRankCase{7, 0, 1}, TRankCase{7, 100, 7}, TRankCase{10000, 99.99, 9999},
                                TRankCase{5120, 99.9, 5115}, TRankCase{1000000000000, 99.9999, 999999000000},
                                TRankCase{1000000000001, 99.9999, 999999000001}, TRankCase{3, 99.9999999, 3}})
    EXPECT_EQ(PercentileRank(Case.Count, Case.Percent), Case.Rank) << Case.Count << " " << Case.Percent;
  for (const auto& [Percent, Needed] : std::vector<std::pair<double, std::int64_t>>{{50, 2},
                                                                                    {90, 10},
                                                                                    {99, 100},
                                                                                    {99.5, 200},
                                                                                    {99.9, 1000},
                                                                                    {99.99, 10000},
                                                                                    {99.999, 100000},
                                                                                    {99.9999, 1000000},
                                                                                    {10, 2},
                                                                                    {0, 1}})
    EXPECT_EQ(PercentileCountNeeded(Percent), Needed) << Percent;
}

TEST(OpHistogramTest, CountsBecomeNanoseconds) {
  EXPECT_EQ(CountsToNanoseconds(1, 10000000), 100);
  EXPECT_EQ(CountsToNanoseconds(123456789, 1000000000), 123456789);
  EXPECT_EQ(CountsToNanoseconds(3579545, 3579545), 1000000000);
  EXPECT_EQ(CountsToNanoseconds(1, 3579545), 279);
  // A year of a 3 GHz counter does not overflow on the way.
  EXPECT_EQ(CountsToNanoseconds(3000000000LL * 86400 * 365, 3000000000), 1000000000LL * 86400 * 365);
}

// A timing records once, however often it is stopped, and also when it
// only goes out of scope.
TEST(OpHistogramTest, ATimingRecordsOnce) {
  TOpHistogram Histogram;
  std::int64_t Elapsed = 0;
  {
    TOpTiming Timing(&Histogram);
    Elapsed = Timing.Stop();
    EXPECT_EQ(Timing.Stop(), Elapsed);
  }
  { TOpTiming Scoped(&Histogram); }
  TOpTiming(nullptr).Stop();
  EXPECT_GE(Elapsed, 0);
  EXPECT_EQ(Histogram.Count(), 2);
  EXPECT_GE(Histogram.Max(), Elapsed);
}

}  // namespace

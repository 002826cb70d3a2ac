#include "report/summary_series.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/units.h"

namespace {

constexpr std::int64_t kChunk = 128 * kMiB;

// Pass N (from 1): N % 3 + 1 chunks, a slow chunk every 97th pass.
TPassFigures Pass(std::int32_t N) {
  return {N, (N % 3 + 1) * kChunk, 0.25 * (N % 3 + 1), N % 97 == 0 ? 1500 + N % 7 : 40 + N % 11,
          N % 97 == 0 ? 1400 : 30 + N % 5};
}

TEST(SummarySeriesTest, UpToItsBoundEveryPassIsAnEntryOfItsOwn) {
  TPassSeries Series(kSummaryEntries);
  for (std::int32_t N = 1; N <= static_cast<std::int32_t>(kSummaryEntries); ++N) Series.Add(Pass(N));
  ASSERT_EQ(Series.Items().size(), kSummaryEntries);
  for (std::size_t I = 0; I < kSummaryEntries; ++I) {
    const TPassFigures& Entry = Series.Items()[I];
    EXPECT_EQ(Entry.Number, static_cast<std::int32_t>(I + 1));
    EXPECT_EQ(PassesOf(Entry), 1);
    EXPECT_EQ(Entry.LastNumber, 0);
    EXPECT_EQ(Entry.Bytes, Pass(Entry.Number).Bytes);
  }
}

// Beyond the bound, neighbours merge: each entry runs on from the one before,
// its bytes and seconds add up, its slowest chunk and p99 are the highest.
TEST(SummarySeriesTest, ManyPassesMergeIntoBoundedEntriesThatKeepTheirSumsAndMaxima) {
  constexpr std::int32_t kPasses = 400000;
  TPassSeries Series(kSummaryEntries);
  std::int64_t Bytes = 0;
  double Seconds = 0;
  for (std::int32_t N = 1; N <= kPasses; ++N) {
    Series.Add(Pass(N));
    Bytes += Pass(N).Bytes;
    Seconds += Pass(N).Seconds;
  }
  const std::vector<TPassFigures>& Entries = Series.Items();
  EXPECT_GT(Entries.size(), kSummaryEntries / 2);
  EXPECT_LE(Entries.size(), kSummaryEntries);
  std::int64_t Next = 1, EntryBytes = 0;
  double EntrySeconds = 0;
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const TPassFigures& Entry = Entries[I];
    EXPECT_EQ(Entry.Number, Next);
    const std::int64_t Passes = PassesOf(Entry);
    if (I + 1 < Entries.size()) {
      EXPECT_EQ(Passes, Series.PerItem());
    }
    std::int32_t Slowest = 0, P99 = 0;
    std::int64_t Sum = 0;
    for (std::int32_t N = Entry.Number; N < Entry.Number + Passes; ++N) {
      Slowest = std::max(Slowest, Pass(N).SlowestChunkMs);
      P99 = std::max(P99, Pass(N).P99Ms);
      Sum += Pass(N).Bytes;
    }
    EXPECT_EQ(Entry.Bytes, Sum);
    EXPECT_EQ(Entry.SlowestChunkMs, Slowest);
    EXPECT_EQ(Entry.P99Ms, P99);
    EntryBytes += Entry.Bytes;
    EntrySeconds += Entry.Seconds;
    Next += Passes;
  }
  EXPECT_EQ(Next, kPasses + 1);
  EXPECT_EQ(Entries.back().LastNumber, kPasses);
  EXPECT_EQ(EntryBytes, Bytes);
  EXPECT_DOUBLE_EQ(EntrySeconds, Seconds);
}

TEST(SummarySeriesTest, MergedCliffsKeepTheFirstsPlaceTheLastsLevelAndTheirCounts) {
  TCliffSeries Series(kSummaryEntries);
  // A cliff and a recovery in every pass, 1500 passes.
  for (int Pass = 1; Pass <= 1500; ++Pass) {
    const std::int64_t Start = (Pass - 1) * 8 * kChunk;
    Series.Add(CliffEntry({TCliffKind::ckCliff, 3000 + Pass, 900, Start + 3 * kChunk, Pass, 3 * kChunk}));
    Series.Add(CliffEntry({TCliffKind::ckRecovery, 900, 2900 + Pass, Start + 8 * kChunk, Pass + 1, 0}));
  }
  const std::vector<TCliffEntry>& Entries = Series.Items();
  ASSERT_LE(Entries.size(), kSummaryEntries);
  ASSERT_GT(Entries.size(), 1u);
  EXPECT_EQ(Series.PerItem(), 4);
  std::int64_t Cliffs = 0, Recoveries = 0;
  for (const TCliffEntry& Entry : Entries) {
    Cliffs += Entry.Cliffs;
    Recoveries += Entry.Recoveries;
  }
  EXPECT_EQ(Cliffs, 1500);
  EXPECT_EQ(Recoveries, 1500);
  // The second entry: passes 3 and 4, from the cliff of pass 3 to the recovery after pass 4.
  const TCliffEntry& Second = Entries[1];
  EXPECT_EQ(Second.First.Kind, TCliffKind::ckCliff);
  EXPECT_EQ(Second.First.FromMBps, 3003);
  EXPECT_EQ(Second.First.Pass, 3);
  EXPECT_EQ(Second.First.AtBytes, 19 * kChunk);
  EXPECT_EQ(Second.First.PassBytes, 3 * kChunk);
  EXPECT_EQ(Second.ToMBps, 2904);
  EXPECT_EQ(Second.LastPass, 5);
  EXPECT_EQ(Second.LastAtBytes, 32 * kChunk);
  EXPECT_EQ(Second.Cliffs, 2);
  EXPECT_EQ(Second.Recoveries, 2);
}

TEST(SummarySeriesTest, MergedRoundsGiveTheirBytesOverTheirSeconds) {
  TRoundSeries Series(kSummaryEntries);
  // 1001 rounds of a minute: 1000 MB/s, every other one 500 MB/s.
  for (int Round = 0; Round < 1001; ++Round) Series.Add({1, (Round % 2 ? 500 : 1000) * 60 * kMiB, 60});
  ASSERT_EQ(Series.Items().size(), kSummaryEntries / 2 + 1);
  EXPECT_EQ(Series.PerItem(), 2);
  EXPECT_DOUBLE_EQ(Series.Items()[0].MBps(), 750);
  EXPECT_EQ(Series.Items()[0].Rounds, 2);
  EXPECT_DOUBLE_EQ(Series.Items().back().MBps(), 1000);
  EXPECT_EQ(Series.Items().back().Rounds, 1);
  EXPECT_EQ(TRoundEntry({1, kMiB, 0}).MBps(), 0);
}

}  // namespace

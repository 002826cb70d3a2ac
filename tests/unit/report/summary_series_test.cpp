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

// The pause and the deletion handed over between two passes go with the pass
// that follows them; merged, their counts and lengths add up.
TEST(SummarySeriesTest, APausesAndADeletionGoWithThePassAfterThemAndMergeAsSums) {
  TPassRecord Record(4);
  Record.Add(Pass(1));
  Record.NoteIdle(25);
  Record.NoteDeletion(120);
  Record.Add(Pass(2));
  Record.NoteIdle(0);  // no rest: none
  Record.NoteDeletion(80);
  Record.Add(Pass(3));
  ASSERT_EQ(Record.Items().size(), 3u);
  const TPassFigures& First = Record.Items()[0];
  EXPECT_EQ(First.Idles + First.Deletions, 0);
  const TPassFigures& Second = Record.Items()[1];
  EXPECT_EQ(Second.Idles, 1);
  EXPECT_DOUBLE_EQ(Second.IdleSeconds, 25);
  EXPECT_EQ(Second.Deletions, 1);
  EXPECT_EQ(Second.DeleteMs, 120);
  EXPECT_EQ(Record.Items()[2].Idles, 0);
  EXPECT_EQ(Record.Items()[2].DeleteMs, 80);
  for (std::int32_t N = 4; N <= 9; ++N) {
    Record.NoteIdle(10);
    Record.NoteDeletion(N);
    Record.Add(Pass(N));
  }
  // Halved twice: passes 1-4, 5-8 and 9.
  ASSERT_EQ(Record.Items().size(), 3u);
  ASSERT_EQ(Record.PerItem(), 4);
  std::int64_t Idles = 0, Deletions = 0, DeleteMs = 0;
  double IdleSeconds = 0;
  for (const TPassFigures& Entry : Record.Items()) {
    Idles += Entry.Idles;
    IdleSeconds += Entry.IdleSeconds;
    Deletions += Entry.Deletions;
    DeleteMs += Entry.DeleteMs;
  }
  const TPassFigures& Merged = Record.Items()[0];  // 2's pause, 2's to 4's deletions
  EXPECT_EQ(Merged.Idles, 2);
  EXPECT_DOUBLE_EQ(Merged.IdleSeconds, 35);
  EXPECT_EQ(Merged.Deletions, 3);
  EXPECT_EQ(Merged.DeleteMs, 204);
  EXPECT_EQ(Idles, 7);
  EXPECT_DOUBLE_EQ(IdleSeconds, 85);
  EXPECT_EQ(Deletions, 8);
  EXPECT_EQ(DeleteMs, 120 + 80 + 4 + 5 + 6 + 7 + 8 + 9);
}

// Beyond the bound, neighbours merge: each entry runs on from the one before,
// its bytes and seconds add up, its slowest chunk and p99 are the highest.
// A pass's tails reach its entry whether they come before its figures or
// after them, and merged entries keep the highest.
TEST(SummarySeriesTest, APassesTailsGoWithItsEntryAndMergeAsMaxima) {
  TPassRecord Record(2);
  Record.NoteOps(1, {-1, 500, -1, 70});
  Record.Add(Pass(1));
  Record.Add(Pass(2));
  Record.NoteOps(2, {400, 900, -1, 60});
  Record.NoteOps(4, {-1, 100, 10, 20});  // the tails of a pass not yet added wait for it
  Record.Add(Pass(3));
  ASSERT_EQ(Record.Items().size(), 2u);
  const TPassOpTails& Merged = Record.Items()[0].Ops;  // passes 1 and 2
  EXPECT_EQ(Merged.WriteP9999Ns, 400);
  EXPECT_EQ(Merged.WriteMaxNs, 900);
  EXPECT_EQ(Merged.TrimTruncateP9999Ns, -1);
  EXPECT_EQ(Merged.TrimTruncateMaxNs, 70);
  EXPECT_EQ(Record.Items()[1].Ops.WriteMaxNs, -1);  // pass 3 has none
  Record.Add(Pass(4));
  EXPECT_EQ(Record.Items()[1].Ops.WriteMaxNs, 100);  // passes 3 and 4
  EXPECT_EQ(Record.Items()[1].Ops.TrimTruncateP9999Ns, 10);
}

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

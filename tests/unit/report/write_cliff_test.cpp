#include "report/write_cliff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t kChunk = 128 * kMiB;  // 0.125 GB

// A stretch of chunks at one rate, in one pass.
struct TRun {
  int Chunks;
  double MBps;
  int Pass = 1;
};

// One chunk at a rate of its own at the given index (a stall, a burst).
struct TOdd {
  int Index;
  double MBps;
};

struct TCliffCase {
  const char* Name;
  std::vector<TRun> Runs;
  std::vector<TOdd> Odd;
  std::vector<std::string> Lines;
};

// The lines the rule gives for the series, with a span of 1 GiB (8 chunks).
std::vector<std::string> Feed(const std::vector<TRun>& ARuns, const std::vector<TOdd>& AOdd,
                              TCacheTally* ATally = nullptr) {
  TWriteCliff Cliff({.SpanBytes = kGiB});
  std::vector<std::string> Lines;
  std::int64_t Written = 0;
  int Index = 0;
  int Pass = 0;
  for (const TRun& Run : ARuns)
    for (int I = 0; I < Run.Chunks; ++I, ++Index) {
      double MBps = Run.MBps;
      for (const TOdd& Odd : AOdd)
        if (Odd.Index == Index) MBps = Odd.MBps;
      if (ATally && Run.Pass != Pass) {
        ATally->StartPass(Run.Pass, Run.Pass > 1 ? 25 : 0, Cliff.Low());
        ATally->Settle(Cliff.OpenPass(Run.Pass));
      }
      Pass = Run.Pass;
      Written += kChunk;
      const auto Event =
          Cliff.AddChunk(Written, kChunk, static_cast<double>(kChunk) / kBytesPerMB / MBps, Pass);
      if (!Event) continue;
      Lines.push_back(CliffLine(*Event, false));
      if (ATally) ATally->Add(*Event);
    }
  return Lines;
}

void PrintTo(const TCliffCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class WriteCliffTest : public testing::TestWithParam<TCliffCase> {};

TEST_P(WriteCliffTest, NamesTheFallsAndRecoveriesThatHold) {
  EXPECT_EQ(Feed(GetParam().Runs, GetParam().Odd), GetParam().Lines);
}

const char kFell[] = "[CLIFF] Write rate fell from 3000 MB/s to 900 MB/s at 2.50 GB (pass 1)";

INSTANTIATE_TEST_SUITE_P(
    Table, WriteCliffTest,
    testing::Values(TCliffCase{"Flat", {{40, 3000}}, {}, {}},
                    TCliffCase{"ACleanCliff", {{20, 3000}, {20, 900}}, {}, {kFell}},
                    // Single slow chunks at the higher rate and a single slow and a single
                    // fast one at the lower: the medians pass over them.
                    TCliffCase{"SingleOddChunksInside",
                               {{20, 3000}, {20, 900}},
                               {{5, 400}, {13, 100}, {17, 800}, {26, 150}, {31, 3000}},
                               {kFell}},
                    TCliffCase{"ADipShorterThanASpanIsNoCliff", {{20, 3000}, {7, 900}, {20, 3000}}, {}, {}},
                    TCliffCase{"ADipOfASpanIsACliff",
                               {{20, 3000}, {8, 900}, {20, 3000}},
                               {},
                               {kFell, "[CLIFF] Write rate recovered to 3000 MB/s at 3.50 GB (pass 1)"}},
                    // Fast for less than a span at the start: no cliff, a new level.
                    TCliffCase{"AnEarlyDropIsNoCliff", {{4, 3000}, {30, 900}}, {}, {}},
                    TCliffCase{"ARecoveryInTheNextPass",
                               {{20, 3000}, {20, 900}, {20, 2900, 2}},
                               {},
                               {kFell, "[CLIFF] Write rate recovered to 2900 MB/s at 5.00 GB (pass 2)"}},
                    // Back up, but not within 20% of the rate before the cliff.
                    TCliffCase{"AHalfwayRiseIsNoRecovery", {{20, 3000}, {20, 900}, {20, 1800}}, {}, {kFell}},
                    TCliffCase{"TwoCliffs",
                               {{20, 4000}, {20, 2200}, {20, 1000}},
                               {},
                               {"[CLIFF] Write rate fell from 4000 MB/s to 2200 MB/s at 2.50 GB (pass 1)",
                                "[CLIFF] Write rate fell from 2200 MB/s to 1000 MB/s at 5.00 GB (pass 1)"}},
                    // A fall of less than 40% is no cliff.
                    TCliffCase{"AFallOfAThirdIsNoCliff", {{20, 3000}, {20, 2000}}, {}, {}}),
    [](const testing::TestParamInfo<TCliffCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(WriteCliffLineTest, ABufferedRunSaysTheCacheMayBeTheSystems) {
  const TCliffEvent Fell{TCliffKind::ckCliff, 3120, 880, static_cast<std::int64_t>(212.4 * kGiB), 1, 0};
  EXPECT_EQ(CliffLine(Fell, false),
            "[CLIFF] Write rate fell from 3120 MB/s to 880 MB/s at 212.40 GB (pass 1)");
  EXPECT_EQ(CliffLine(Fell, true),
            "[CLIFF] Write rate fell from 3120 MB/s to 880 MB/s at 212.40 GB (pass 1) (buffered: use -direct "
            "to see the drive's own)");
  const TCliffEvent Back{TCliffKind::ckRecovery, 880, 3050, 250 * kGiB, 2, 50 * kGiB};
  EXPECT_EQ(CliffLine(Back, false), "[CLIFF] Write rate recovered to 3050 MB/s at 250.00 GB (pass 2)");
}

TEST(CliffSpanTest, AQuarterOfASmallPassInWholeChunksUpTo2GiB) {
  struct TCase {
    std::int64_t TotalSize;
    std::int64_t Span;
  };
  const TCase Cases[] = {{100 * kGiB, 2 * kGiB}, {8 * kGiB, 2 * kGiB},      {4 * kGiB, kGiB},
                         {768 * kMiB, kChunk},   {1280 * kMiB, 2 * kChunk}, {kChunk, kChunk}};
  for (const TCase& Case : Cases)
    EXPECT_EQ(CliffSpanBytes(Case.TotalSize, kChunk), Case.Span) << Case.TotalSize;
}

struct TCacheCase {
  const char* Name;
  std::vector<TRun> Runs;
  std::string Line;
};

void PrintTo(const TCacheCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class CacheLineTest : public testing::TestWithParam<TCacheCase> {};

// AHead, then passes AFrom to ATo of AChunks chunks each at AMBps.
std::vector<TRun> Passes(std::vector<TRun> AHead, int AFrom, int ATo, int AChunks, double AMBps) {
  for (int Pass = AFrom; Pass <= ATo; ++Pass) AHead.push_back({AChunks, AMBps, Pass});
  return AHead;
}

TEST_P(CacheLineTest, SaysWhatEachPassWroteBeforeItsCliff) {
  TCacheTally Tally;
  Feed(GetParam().Runs, {}, &Tally);
  EXPECT_EQ(Tally.Line(), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CacheLineTest,
    testing::Values(
        TCacheCase{"NoCliffNoLine", {{20, 3000}, {20, 3000, 2}}, ""},
        // Each pass starts fast after its rest and falls again.
        TCacheCase{"TheCacheComesBackInPart",
                   {{20, 3000}, {20, 900}, {12, 3000, 2}, {20, 900, 2}},
                   "Cache: 2.50 GB before the cliff in pass 1; 1.50 GB in pass 2 after 25 s idle"},
        // The second pass starts while the fall is still being confirmed and
        // never comes back: it wrote nothing fast.
        TCacheCase{"ThePassAfterTheCliffBeganBelowIt",
                   {{20, 3000}, {4, 900}, {20, 900, 2}},
                   "Cache: 2.50 GB before the cliff in pass 1; 0.00 GB in pass 2 after 25 s idle"},
        TCacheCase{"APassWithoutACliff",
                   {{20, 3000}, {20, 3000, 2}, {20, 900, 2}},
                   "Cache: no cliff in pass 1; 2.50 GB before the cliff in pass 2 after 25 s idle"},
        // The second pass begins below the cliff, comes back part of the
        // way (no recovery) and falls again: what it wrote before that fall,
        // as its [CLIFF] line and the summary's pass_bytes say.
        TCacheCase{"APassThatBeganLowAndFellAgain",
                   {{20, 3000}, {20, 900}, {12, 2000, 2}, {20, 900, 2}},
                   "Cache: 2.50 GB before the cliff in pass 1; 1.50 GB in pass 2 after 25 s idle"},
        // Passes alike are one group.
        TCacheCase{"PassesThatNeverCameBack", Passes({{20, 3000}, {20, 900}}, 2, 16, 20, 900),
                   "Cache: 2.50 GB before the cliff in pass 1; 0.00 GB in passes 2-16 after 25 s idle"},
        TCacheCase{
            "PassesThatNeverRanOutAgain",
            Passes({{20, 3000}, {20, 900}, {12, 3000, 2}, {20, 900, 2}}, 3, 16, 20, 3000),
            "Cache: 2.50 GB before the cliff in pass 1; 1.50 GB in pass 2 after 25 s idle; no cliff in "
            "passes 3-16 after 25 s idle"},
        // Passes shorter than the time a fall takes to be confirmed: the
        // cliff of pass 1 is confirmed in pass 3, and the passes between
        // began below it all the same.
        TCacheCase{"ShortPassesAfterTheCliff", Passes({{20, 3000}, {4, 900}}, 2, 9, 3, 900),
                   "Cache: 2.50 GB before the cliff in pass 1; 0.00 GB in passes 2-9 after 25 s idle"}),
    [](const testing::TestParamInfo<TCacheCase>& AInfo) { return std::string(AInfo.param.Name); });

// However many passes and however unlike, the line has a few groups:
// neighbours merge as the chart's marks do, with the range of their figures.
TEST(CacheTallyTest, ManyPassesUnlikeEachOtherMergeIntoAFewGroups) {
  TCacheTally Tally;
  for (int Pass = 1; Pass <= 100000; ++Pass) {
    Tally.StartPass(Pass, Pass > 1 ? 25 : 0, false);
    // Every third pass had no cliff; the others fell after 1 or 2 GiB.
    if (Pass % 3 != 0) Tally.Add({TCliffKind::ckCliff, 3000, 900, 0, Pass, (Pass % 3) * kGiB});
    Tally.Settle(Pass + 1);
  }
  EXPECT_EQ(Tally.Line(),
            "Cache: no cliff or 1.00-2.00 GB before the cliff in passes 1-4 after 0-25 s idle; "
            "no cliff or 1.00-2.00 GB in passes 5-100000 after 25 s idle");
}

}  // namespace

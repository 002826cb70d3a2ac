// Power cuts at seeded random moments of a run on the emulated NVMe drive,
// each checked with -verifyonly on the next boot; and a cut on the
// pre-allocation line, before anything was promised. The closing line's
// figures are read loosely (no guest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "support/temp_dir.h"
#include "vm/guest.h"
#include "vm/power_cuts.h"

namespace {

struct TFiguresCase {
  const char* Name;
  std::string Output;
  TKeptFigures Figures;
};

TEST(VmCutFigures, TheClosingLineGivesItsFiguresInEitherForm) {
  const std::string ReadBack = "Verify: 0.25 GB read back unbuffered in 0.20 s (1280 MB/s), 0 bad blocks\n";
  const TFiguresCase Cases[] = {
      {"a cut",
       ReadBack + "Verify: 0.25 GB flushed before the cut; 0.25 GB intact, 0.12 GB written after the last "
                  "flush (9 blocks intact, 23 not)\n",
       {true, false, 0.25, 0.25, 0.12}},
      {"a cut, with what was never written",
       ReadBack + "Verify: 0.25 GB flushed before the cut, 0.25 GB intact; 0.12 GB written after the last "
                  "flush (9 blocks intact, 23 not); 3.63 GB never written\n",
       {true, false, 0.25, 0.25, 0.12}},
      {"a block lost and a torn record",
       "[VERIFY] Flushed data lost at 0.5000GB: came back zeroed\n" + ReadBack +
           "Verify: 1.13 GB flushed before the cut; 1.12 GB intact (1 block not), 0.03 GB written after the "
           "last flush (7168 blocks intact, 0 not); the journal's last record was torn\n",
       {true, false, 1.13, 1.12, 0.03}},
      {"a clean end",
       ReadBack + "Verify: the run ended cleanly; 2.00 GB flushed and intact\n",
       {true, true, 2.00, 2.00, 0}},
      {"a clean end, a block lost",
       ReadBack + "Verify: the run ended cleanly; 1.25 GB flushed, 1.24 GB intact (1 block not)\n",
       {true, true, 1.25, 1.24, 0}},
      {"files that cannot be checked",
       "EFOpenError: Cannot open file \"/mnt/run/bigfile.bin\". No such file or directory\n",
       {}},
      {"a check stopped early", "Verify: stopped after 0.13 of 1.00 GB, 0 bad blocks in what was read\n", {}},
  };
  for (const TFiguresCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TKeptFigures Figures = ParseKeptFigures(Case.Output);
    EXPECT_EQ(Figures.Found, Case.Figures.Found);
    EXPECT_EQ(Figures.Ended, Case.Figures.Ended);
    EXPECT_DOUBLE_EQ(Figures.FlushedGB, Case.Figures.FlushedGB);
    EXPECT_DOUBLE_EQ(Figures.IntactGB, Case.Figures.IntactGB);
    EXPECT_DOUBLE_EQ(Figures.WrittenAfterGB, Case.Figures.WrittenAfterGB);
  }
}

TEST(VmCutFigures, TheExitCodeDecidesAndTheJournalSaysWhetherAnythingWasPromised) {
  const TKeptFigures None, Zero{true, false, 0, 0, 0}, Some{true, false, 0.25, 0.25, 0};
  struct TCase {
    int ExitCode;
    TKeptFigures Figures;
    int Records;
    TCutVerdict Verdict;
    bool Failure;
  };
  const TCase Cases[] = {
      {0, Some, 2, TCutVerdict::cvIntact, false},   {0, Zero, 0, TCutVerdict::cvNothingPromised, false},
      {1, Some, 2, TCutVerdict::cvDataLost, true},  {1, Zero, 0, TCutVerdict::cvDataLost, true},
      {1, None, 0, TCutVerdict::cvUnusable, false}, {1, None, 1, TCutVerdict::cvUnusable, true},
      {2, Some, 2, TCutVerdict::cvUnchecked, true}, {-1, None, 0, TCutVerdict::cvUnchecked, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.ExitCode) + " with " + std::to_string(Case.Records) + " records");
    EXPECT_EQ(JudgeCut(Case.ExitCode, Case.Figures, Case.Records), Case.Verdict);
    EXPECT_EQ(IsFailure(Case.Verdict, Case.Records), Case.Failure);
  }
}

// KELVARIN_CUT_SEED repeats a campaign; otherwise each has a seed of its own.
std::uint64_t CampaignSeed() {
  if (const char* Seed = std::getenv("KELVARIN_CUT_SEED")) return std::strtoull(Seed, nullptr, 10);
  return std::random_device()();
}

std::string Report(const TCampaign& ACampaign, const TCampaignPlan& APlan) {
  std::string Text = CampaignTable(ACampaign, APlan);
  for (std::size_t I = 0; I < ACampaign.Cuts.size(); ++I)
    Text += "-verifyonly after cut " + std::to_string(I + 1) + ":\n" + ACampaign.Cuts[I].Output;
  return Text;
}

TEST(VmPowerCuts, NoCutAtARandomMomentLosesWhatTheJournalPromised) {
  if (const std::string Missing = TVmGuest::Unavailable(); !Missing.empty()) GTEST_SKIP() << Missing;
  TTempDir Dir;
  TCampaignPlan Plan;
  // Two cuts, three boots: 512 MiB runs take about 18 s on the rig, so a
  // window of 20 s puts most cuts in the loop and some after it.
  Plan.Cuts = 2;
  Plan.Window = 20;
  Plan.Seed = CampaignSeed();
  std::cout << "power-cut seed " << Plan.Seed << " (KELVARIN_CUT_SEED=" << Plan.Seed << " repeats it)\n";
  const TCampaign Campaign = RunPowerCuts(Dir.Path().string(), Plan);
  const std::string Table = Report(Campaign, Plan);
  std::cout << CampaignTable(Campaign, Plan);
  EXPECT_EQ(Campaign.Failure, "") << Table;
  ASSERT_EQ(Campaign.Cuts.size(), 2u) << Table;
  EXPECT_EQ(Campaign.Failures(), 0) << Table;
  EXPECT_GE(Campaign.IntactGB(), Campaign.PromisedGB()) << Table;
  for (const TCutResult& Cut : Campaign.Cuts) {
    EXPECT_EQ(Cut.Output.find("[VERIFY]"), std::string::npos) << Table;
    // Every journal that promised data is checked through to its end.
    if (Cut.JournalRecords > 0) {
      EXPECT_TRUE(Cut.Figures.Found) << Table;
    }
  }
}

// The trigger is the pre-allocation's line: the cut comes at once, before
// the first chunk's flush, so nothing was promised. The check says that, or
// that the files cannot be checked; never that data was lost.
TEST(VmPreallocationCut, ACutDuringThePreallocationFindsNothingPromisedAndNoDataLost) {
  if (const std::string Missing = TVmGuest::Unavailable(); !Missing.empty()) GTEST_SKIP() << Missing;
  TTempDir Dir;
  TCampaignPlan Plan;
  Plan.Cuts = 1;
  Plan.Window = 0;
  Plan.TotalSize = "1G";
  Plan.Trigger = "Pre-allocating 1 GB...";
  const TCampaign Campaign = RunPowerCuts(Dir.Path().string(), Plan);
  const std::string Table = Report(Campaign, Plan);
  std::cout << Table;
  EXPECT_EQ(Campaign.Failure, "") << Table;
  ASSERT_EQ(Campaign.Cuts.size(), 1u) << Table;
  const TCutResult& Cut = Campaign.Cuts[0];
  EXPECT_EQ(Cut.JournalRecords, 0) << Table;
  EXPECT_EQ(Cut.Phase, TCutPhase::cpLoop) << Table;
  EXPECT_TRUE(Cut.Verdict == TCutVerdict::cvNothingPromised || Cut.Verdict == TCutVerdict::cvUnusable)
      << Table;
  EXPECT_EQ(Cut.Output.find("[VERIFY]"), std::string::npos) << Table;
  if (Cut.Verdict == TCutVerdict::cvNothingPromised) {
    EXPECT_DOUBLE_EQ(Cut.Figures.FlushedGB, 0) << Table;
  } else {
    // One line: the file that cannot be opened or read as what it should be.
    EXPECT_TRUE(Cut.Output.rfind("EFOpenError: ", 0) == 0 || Cut.Output.rfind("Exception: ", 0) == 0)
        << Table;
    EXPECT_EQ(Cut.Output.find('\n'), Cut.Output.size() - 1) << Table;
  }
}

}  // namespace

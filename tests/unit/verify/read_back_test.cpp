#include "verify/read_back.h"

#include <gtest/gtest.h>

#include "support/run_capture.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

TBadBlock Bad(std::int64_t AOffset, TBlockKind AKind, std::int64_t ASource = 0, bool AFlushed = false) {
  return {AOffset, AKind, ASource, AFlushed};
}

struct TReportCase {
  const char* Name;
  std::vector<TBadBlock> Blocks;
  std::vector<std::string> Lines;
};

void PrintTo(const TReportCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class BadBlockReportTest : public testing::TestWithParam<TReportCase> {};

TEST_P(BadBlockReportTest, PrintsOneLineForEachRunOfAKind) {
  TConsoleCapture Capture;
  TBadBlockReport Report;
  for (const TBadBlock& Block : GetParam().Blocks) Report.Add(Block);
  Report.Finish();
  EXPECT_EQ(Capture.Lines(), GetParam().Lines);
  EXPECT_EQ(Report.Count(), static_cast<std::int64_t>(GetParam().Blocks.size()));
}

std::vector<TBadBlock> Separate(int ACount) {
  std::vector<TBadBlock> Blocks;
  for (int I = 0; I < ACount; ++I) Blocks.push_back(Bad(I * kMiB, TBlockKind::bkChecksum));
  return Blocks;
}

std::vector<std::string> SeparateLines(int ACount) {
  std::vector<std::string> Lines;
  for (int I = 0; I < ACount; ++I) {
    char Place[32];
    std::snprintf(Place, sizeof Place, "%.4f", I / 1024.0);
    Lines.push_back(std::string("[VERIFY] Bad block at ") + Place + "GB: data differs (checksum)");
  }
  return Lines;
}

std::vector<std::string> Plus(std::vector<std::string> ALines, const std::string& ALast) {
  ALines.push_back(ALast);
  return ALines;
}

std::vector<TBadBlock> Joined(std::vector<TBadBlock> A, const std::vector<TBadBlock>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBlockReportTest,
    testing::Values(
        TReportCase{"None", {}, {}},
        // A lost overwrite tells the pass the block holds; a run shares one pass.
        TReportCase{
            "LostOverwrites",
            {Bad(0, TBlockKind::bkLostOverwrite, 2), Bad(4096, TBlockKind::bkLostOverwrite, 2),
             Bad(8192, TBlockKind::bkLostOverwrite, 1), Bad(kMiB, TBlockKind::bkLostOverwrite, 1, true),
             Bad(kMiB + 4096, TBlockKind::bkLostOverwrite, 1, true)},
            {"[VERIFY] 2 bad blocks from 0.0000GB: hold pass 2's blocks (lost overwrite)",
             "[VERIFY] Bad block at 0.0000GB: holds pass 1's block (lost overwrite)",
             "[VERIFY] Flushed data lost at 0.0010GB, 2 blocks: hold pass 1's blocks"}},
        TReportCase{"OneOfEachKind",
                    {Bad(0, TBlockKind::bkChecksum), Bad(kMiB, TBlockKind::bkNoStamp),
                     Bad(2 * kMiB, TBlockKind::bkZeroed), Bad(3 * kMiB, TBlockKind::bkMisdirected, 1 << 30),
                     Bad(4 * kMiB, TBlockKind::bkStale), Bad(5 * kMiB, TBlockKind::bkMissing)},
                    {"[VERIFY] Bad block at 0.0000GB: data differs (checksum)",
                     "[VERIFY] Bad block at 0.0010GB: data differs (no stamp)",
                     "[VERIFY] Bad block at 0.0020GB: came back zeroed (lost write)",
                     "[VERIFY] Bad block at 0.0029GB: holds the block of 1.0000GB (misdirected write)",
                     "[VERIFY] Bad block at 0.0039GB: holds another run's block (stale)",
                     "[VERIFY] Bad block at 0.0049GB: the file ends before it"}},
        TReportCase{"AdjacentBlocksOfOneKindShareALine",
                    {Bad(kMiB, TBlockKind::bkZeroed), Bad(kMiB + 4096, TBlockKind::bkZeroed),
                     Bad(kMiB + 8192, TBlockKind::bkZeroed), Bad(kMiB + 12288, TBlockKind::bkChecksum),
                     Bad(kMiB + 20480, TBlockKind::bkChecksum)},
                    {"[VERIFY] 3 bad blocks from 0.0010GB: came back zeroed (lost write)",
                     "[VERIFY] Bad block at 0.0010GB: data differs (checksum)",
                     "[VERIFY] Bad block at 0.0010GB: data differs (checksum)"}},
        TReportCase{
            "AMisdirectedRunFromAdjacentPlaces",
            {Bad(0, TBlockKind::bkMisdirected, 8 * kMiB),
             Bad(4096, TBlockKind::bkMisdirected, 8 * kMiB + 4096),
             Bad(8192, TBlockKind::bkMisdirected, 4096)},
            {"[VERIFY] 2 bad blocks from 0.0000GB: hold the blocks from 0.0078GB on (misdirected write)",
             "[VERIFY] Bad block at 0.0000GB: holds the block of 0.0000GB (misdirected write)"}},
        TReportCase{
            "FlushedDataLost",
            {Bad(3 * kMiB, TBlockKind::bkZeroed, 0, true), Bad(8 * kMiB, TBlockKind::bkStale, 0, true),
             Bad(8 * kMiB + 4096, TBlockKind::bkStale, 0, true), Bad(8 * kMiB + 8192, TBlockKind::bkStale)},
            {"[VERIFY] Flushed data lost at 0.0029GB: came back zeroed",
             "[VERIFY] Flushed data lost at 0.0078GB, 2 blocks: hold other runs' blocks",
             "[VERIFY] Bad block at 0.0078GB: holds another run's block (stale)"}},
        TReportCase{"TwentyLinesAndNoMore", Separate(20), SeparateLines(20)},
        TReportCase{"PastTwentyLinesTheRestIsCounted",
                    Joined(Separate(22), {Bad(100 * kMiB, TBlockKind::bkZeroed),
                                          Bad(100 * kMiB + 4096, TBlockKind::bkZeroed)}),
                    Plus(SeparateLines(20), "[VERIFY] 4 more bad blocks")},
        TReportCase{"OneLeftOff", Separate(21), Plus(SeparateLines(20), "[VERIFY] 1 more bad block")}),
    [](const testing::TestParamInfo<TReportCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace

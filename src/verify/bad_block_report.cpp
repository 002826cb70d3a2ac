/*
 * Turns a sequence of bad blocks into a few printed lines by holding one run open at a time. Add
 * either lengthens the open run or prints it and opens a new one, so blocks merge only when they
 * arrive in ascending order of offset. Finish has to follow the last Add, or the open run and the
 * count of blocks left off are never printed.
 */
#include "verify/bad_block_report.h"

#include "base/console.h"
#include "base/format.h"

namespace {

constexpr std::int64_t kBlock = static_cast<std::int64_t>(kStampBlockSize);

// What came back, for one block or a run of them; the cause in brackets
// where the line's head does not already say what it is.
std::string WhatCameBack(const TBadBlock& AFirst, std::int64_t ABlocks, bool ACause) {
  const bool One = ABlocks == 1;
  auto With = [&](std::string AText, const char* ACauseText) {
    return ACause ? AText + " (" + ACauseText + ")" : AText;
  };
  switch (AFirst.Kind) {
    case TBlockKind::bkChecksum:
      return "data differs (checksum)";
    case TBlockKind::bkNoStamp:
      return "data differs (no stamp)";
    case TBlockKind::bkZeroed:
      return With("came back zeroed", "lost write");
    case TBlockKind::bkMisdirected:
      // Naming the first source is enough for a whole run, since Add lets a misdirected block join
      // only if its source moves on in step with its offset.
      return With(One ? "holds the block of " + BlockPlace(AFirst.Source)
                      : "hold the blocks from " + BlockPlace(AFirst.Source) + " on",
                  "misdirected write");
    case TBlockKind::bkStale:
      return With(One ? "holds another run's block" : "hold other runs' blocks", "stale");
    case TBlockKind::bkLostOverwrite:
      return With(One ? "holds pass " + std::to_string(AFirst.Source) + "'s block"
                      : "hold pass " + std::to_string(AFirst.Source) + "'s blocks",
                  "lost overwrite");
    case TBlockKind::bkMissing:
      return One ? "the file ends before it" : "the file ends before them";
    case TBlockKind::bkIntact:
      break;
  }
  return "intact";
}

}  // namespace

std::string BlockPlace(std::int64_t AOffset) {
  return FormatGigabytes(AOffset, 4) + "GB";
}

void TBadBlockReport::Add(const TBadBlock& ABlock) {
  ++FCount;
  ++FKinds[static_cast<std::size_t>(ABlock.Kind)];
  // The distance from the run's first block to the one that would continue it. With 4096-byte
  // blocks, a run of 3 that starts at 8192 gives 12288, so only a block at 20480 can join.
  const std::int64_t Next = FBlocks * kBlock;
  if (FBlocks > 0 && ABlock.Kind == FFirst.Kind && ABlock.Flushed == FFirst.Flushed &&
      ABlock.Offset == FFirst.Offset + Next &&
      (ABlock.Kind != TBlockKind::bkMisdirected || ABlock.Source == FFirst.Source + Next) &&
      (ABlock.Kind != TBlockKind::bkLostOverwrite || ABlock.Source == FFirst.Source)) {
    ++FBlocks;
    return;
  }
  // Must come before FFirst is overwritten, as the line is made from it; with no run open it does
  // nothing.
  PrintOpen();
  FFirst = ABlock;
  FBlocks = 1;
}

void TBadBlockReport::Finish() {
  // Comes before the test of FLeftOff, because closing the last run may itself add to that count.
  PrintOpen();
  if (FLeftOff > 0) WriteLine("[VERIFY] " + Counted(FLeftOff, "more bad block", "more bad blocks"));
  FLeftOff = 0;
}

void TBadBlockReport::PrintOpen() {
  if (FBlocks == 0) return;
  if (FLines < kMaxBadBlockLines) {
    std::string Head;
    if (FFirst.Flushed)
      Head = "Flushed data lost at " + BlockPlace(FFirst.Offset) +
             (FBlocks == 1 ? "" : ", " + Counted(FBlocks, "", "blocks"));
    else
      Head = FBlocks == 1 ? "Bad block at " + BlockPlace(FFirst.Offset)
                          : Counted(FBlocks, "", "bad blocks") + " from " + BlockPlace(FFirst.Offset);
    // The cause is left out for flushed blocks, whose head already says that the data was lost.
    WriteLine("[VERIFY] " + Head + ": " + WhatCameBack(FFirst, FBlocks, !FFirst.Flushed));
    ++FLines;
  } else {
    // Counts blocks, not runs: a 21st run of 5 blocks adds 5.
    FLeftOff += FBlocks;
  }
  FBlocks = 0;
}

std::string LostBeyondEndLine(std::int64_t AFileEnd, std::int64_t AFlushed) {
  return "[VERIFY] Flushed data lost at " + BlockPlace(AFileEnd) + ": the file ends before " +
         BlockPlace(AFlushed);
}

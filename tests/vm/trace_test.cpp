// What the trace tells from the order of the drive's commands; no guest.
#include "vm/trace.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
  const char* Name;
  std::vector<TNvmeCommand> Commands;
  std::uint64_t Lba, Blocks;
  bool ReadBack;
};

TNvmeCommand Command(TNvmeOp AOp, std::uint64_t ALba, std::uint64_t ABlocks, int AStatus = 0) {
  TNvmeCommand Result;
  Result.Op = AOp;
  Result.Lba = ALba;
  Result.Blocks = ABlocks;
  Result.Status = AStatus;
  return Result;
}

TEST(VmTrace, ReadsAfterWritesCoverOnlyBlocksReadSinceTheirLastWrite) {
  const TNvmeCommand W = Command(TNvmeOp::noWrite, 0, 100);
  const TCase Cases[] = {
      {"read after the write", {W, Command(TNvmeOp::noRead, 0, 100)}, 0, 100, true},
      {"read before the write", {Command(TNvmeOp::noRead, 0, 100), W}, 0, 100, false},
      {"two adjacent reads",
       {W, Command(TNvmeOp::noRead, 50, 50), Command(TNvmeOp::noRead, 0, 50)},
       0,
       100,
       true},
      {"a gap between reads",
       {W, Command(TNvmeOp::noRead, 0, 49), Command(TNvmeOp::noRead, 50, 50)},
       0,
       100,
       false},
      {"rewritten in the middle, outside it",
       {W, Command(TNvmeOp::noRead, 0, 100), Command(TNvmeOp::noWrite, 40, 20)},
       60,
       40,
       true},
      {"rewritten in the middle, across it",
       {W, Command(TNvmeOp::noRead, 0, 100), Command(TNvmeOp::noWrite, 40, 20)},
       30,
       20,
       false},
      {"rewritten and read again",
       {W, Command(TNvmeOp::noRead, 0, 100), Command(TNvmeOp::noWrite, 40, 20),
        Command(TNvmeOp::noRead, 40, 20)},
       0,
       100,
       true},
      {"a failed read", {W, Command(TNvmeOp::noRead, 0, 100, 0x281)}, 0, 100, false},
      {"a flush between",
       {W, Command(TNvmeOp::noFlush, 0, 0), Command(TNvmeOp::noRead, 0, 100)},
       10,
       1,
       true},
  };
  for (const TCase& Case : Cases) {
    TVmTrace Trace;
    Trace.Commands = Case.Commands;
    EXPECT_EQ(Trace.ReadsAfterWritesCover(Case.Lba, Case.Blocks), Case.ReadBack) << Case.Name;
  }
}

// A command the controller took at ASubmitted and completed at ACompleted.
TNvmeCommand Timed(TNvmeOp AOp, std::uint64_t ALba, std::uint64_t ABlocks, double ASubmitted,
                   double ACompleted, int AStatus = 0) {
  TNvmeCommand Result = Command(AOp, ALba, ABlocks, AStatus);
  Result.Submitted = ASubmitted;
  Result.Completed = ACompleted;
  return Result;
}

struct TFlushCase {
  const char* Name;
  std::vector<TNvmeCommand> Commands;  // the last is the one asked about
  bool Flushed;
};

TEST(VmTrace, ARecordIsFlushedOnlyByAFlushAfterTheWritesItCoversCompleted) {
  // The record asked about covers blocks 0..99; it is written at block 500.
  const TNvmeCommand Record = Timed(TNvmeOp::noWrite, 500, 8, 10, 11);
  const TNvmeCommand W = Timed(TNvmeOp::noWrite, 0, 100, 1, 2);
  const TNvmeCommand Flush = Timed(TNvmeOp::noFlush, 0, 0, 3, 4);
  const TFlushCase Cases[] = {
      {"written, flushed, recorded", {W, Flush, Record}, true},
      {"recorded before the flush", {W, Record, Flush}, false},
      {"no flush", {W, Record}, false},
      {"the flush taken before the write completed",
       {Timed(TNvmeOp::noWrite, 0, 100, 1, 5), Timed(TNvmeOp::noFlush, 0, 0, 3, 6), Record},
       false},
      {"the flush completed after the record was submitted",
       {W, Timed(TNvmeOp::noFlush, 0, 0, 3, 12), Record},
       false},
      {"a block never written", {Timed(TNvmeOp::noWrite, 0, 99, 1, 2), Flush, Record}, false},
      {"written in two, flushed after both",
       {Timed(TNvmeOp::noWrite, 50, 50, 1, 2), Timed(TNvmeOp::noWrite, 0, 50, 2, 3),
        Timed(TNvmeOp::noFlush, 0, 0, 3, 4), Record},
       true},
      {"rewritten after the flush", {W, Flush, Timed(TNvmeOp::noWrite, 40, 20, 5, 6), Record}, false},
      {"rewritten and flushed again",
       {W, Flush, Timed(TNvmeOp::noWrite, 40, 20, 5, 6), Timed(TNvmeOp::noFlush, 0, 0, 7, 8), Record},
       true},
      {"a failed last write",
       {W, Flush, Timed(TNvmeOp::noWrite, 0, 100, 5, 6, 0x281), Timed(TNvmeOp::noFlush, 0, 0, 7, 8), Record},
       false},
  };
  for (const TFlushCase& Case : Cases) {
    TVmTrace Trace;
    Trace.Commands = Case.Commands;
    EXPECT_EQ(Trace.FlushedBefore(Trace.Commands.size() - 1, {{0, 100}}), Case.Flushed) << Case.Name;
  }
}

}  // namespace

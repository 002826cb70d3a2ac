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

}  // namespace

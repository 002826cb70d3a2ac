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

struct TSharedCase {
  const char* Name;
  std::vector<TNvmeRange> One, Other;
  std::uint64_t Shared;
};

TEST(VmTrace, SharedBlocksCountsEachBlockInBothListsOnce) {
  const TSharedCase Cases[] = {
      {"apart", {{0, 10}}, {{10, 10}}, 0},
      {"the same", {{0, 10}}, {{0, 10}}, 10},
      {"across an edge", {{0, 10}}, {{5, 10}}, 5},
      {"one run over two", {{0, 10}, {20, 10}}, {{5, 20}}, 10},
      {"named twice by the other", {{0, 100}}, {{10, 10}, {15, 10}}, 15},
      {"adjacent runs", {{0, 5}, {5, 5}}, {{3, 4}}, 4},
      {"nothing", {}, {{0, 10}}, 0},
  };
  for (const TSharedCase& Case : Cases) {
    EXPECT_EQ(SharedBlocks(Case.One, Case.Other), Case.Shared) << Case.Name;
    EXPECT_EQ(SharedBlocks(Case.Other, Case.One), Case.Shared) << Case.Name;
  }
}

TEST(VmTrace, WritesWithinCountEveryWriteOfTheRanges) {
  TVmTrace Trace;
  Trace.Commands = {Command(TNvmeOp::noWrite, 0, 100), Command(TNvmeOp::noWrite, 50, 100),
                    Command(TNvmeOp::noRead, 0, 100), Command(TNvmeOp::noWrite, 0, 10, 0x281)};
  EXPECT_EQ(Trace.WritesWithin({{0, 200}}), 200u);
  EXPECT_EQ(Trace.WritesWithin({{40, 20}}), 30u);
  EXPECT_EQ(Trace.WritesWithin({{200, 10}}), 0u);
  const std::vector<TNvmeRange> Written = Trace.WrittenBlocks();
  ASSERT_EQ(Written.size(), 1u);
  EXPECT_EQ(Written[0].Lba, 0u);
  EXPECT_EQ(Written[0].Blocks, 150u);
}

TEST(VmTrace, SplitAtCutsAtEachMarkInTurn) {
  TVmTrace Trace;
  // Writes at 1, 2 and 3 s; marks at block 9 read at 1.5 s and 2.5 s; a read
  // of the second mark's block before the first mark is no mark.
  Trace.Commands = {Timed(TNvmeOp::noWrite, 100, 8, 1, 1.1), Timed(TNvmeOp::noRead, 11, 1, 1.2, 1.3),
                    Timed(TNvmeOp::noRead, 9, 1, 1.5, 1.6),  Timed(TNvmeOp::noWrite, 200, 8, 2, 2.1),
                    Timed(TNvmeOp::noRead, 11, 1, 2.5, 2.6), Timed(TNvmeOp::noWrite, 300, 8, 3, 3.1)};
  Trace.Deallocated = {{100, 8, 1.7}, {200, 8, 2.7}, {300, 8, 3.5}};
  Trace.MonitorLines = {{1.0, "before"}, {2.6, "after"}};
  const std::vector<TVmTrace> Parts = Trace.SplitAt({9, 11});
  ASSERT_EQ(Parts.size(), 3u);
  EXPECT_EQ(Parts[0].Commands.size(), 2u);
  EXPECT_EQ(Parts[0].Commands[0].Lba, 100u);
  EXPECT_EQ(Parts[0].Commands[1].Lba, 11u);
  ASSERT_EQ(Parts[1].Commands.size(), 1u);
  EXPECT_EQ(Parts[1].Commands[0].Lba, 200u);
  ASSERT_EQ(Parts[2].Commands.size(), 1u);
  EXPECT_EQ(Parts[2].Commands[0].Lba, 300u);
  EXPECT_TRUE(Parts[0].Deallocated.empty());
  ASSERT_EQ(Parts[1].Deallocated.size(), 1u);
  EXPECT_EQ(Parts[1].Deallocated[0].Lba, 100u);
  EXPECT_EQ(Parts[2].Deallocated.size(), 2u);
  EXPECT_EQ(Parts[0].MonitorLines.size(), 1u);
  EXPECT_EQ(Parts[2].MonitorLines.size(), 1u);

  // A mark that never came: everything before it.
  const std::vector<TVmTrace> Unmarked = Trace.SplitAt({7, 9});
  EXPECT_EQ(Unmarked[0].Commands.size(), Trace.Commands.size());
  EXPECT_TRUE(Unmarked[1].Commands.empty());
  EXPECT_TRUE(Unmarked[2].Commands.empty());
}

}  // namespace

// QEMU's own lines: an I/O completion with the same cid as a log read on the
// admin queue leaves the log read's status alone.
TEST(VmTrace, ALogReadGetsTheStatusOfItsAdminCompletion) {
  const std::string Text =
      "7898@100.000010:pci_nvme_get_log cid 6 lid 0x2 lsp 0x0 rae 0x0 len 512 off 0\n"
      "7898@100.000020:pci_nvme_enqueue_req_completion cid 6 cqid 0 dw0 0x0 dw1 0x0 status 0x0\n"
      "7898@100.000030:pci_nvme_get_log cid 4100 lid 0xc0 lsp 0x0 rae 0x0 len 512 off 0\n"
      "7898@100.000040:pci_nvme_io_cmd cid 4100 nsid 0x1 sqid 2 opc 0x1 opname 'NVME_NVM_CMD_WRITE'\n"
      "7898@100.000050:pci_nvme_write cid 4100 opname 'NVME_NVM_CMD_WRITE' nsid 1 nlb 8 count 4096 lba 0x10\n"
      "7898@100.000060:pci_nvme_enqueue_req_completion cid 4100 cqid 2 dw0 0x0 dw1 0x0 status 0x0\n"
      "7898@100.000070:pci_nvme_enqueue_req_completion cid 4100 cqid 0 dw0 0x0 dw1 0x0 status 0x4002\n"
      "7898@100.000080:pci_nvme_get_log cid 7 lid 0x9 lsp 0x0 rae 0x0 len 512 off 0\n";
  TVmTrace Whole;
  std::vector<TVmTrace> Steps;
  ParseVmTrace(Text, Whole, Steps);
  ASSERT_EQ(Whole.LogReads.size(), 3u);
  EXPECT_EQ(Whole.LogReads[0].Page, 0x02u);
  EXPECT_EQ(Whole.LogReads[0].Status, 0);
  EXPECT_EQ(Whole.LogReads[1].Page, 0xC0u);
  EXPECT_EQ(Whole.LogReads[1].Status, 0x4002);
  EXPECT_EQ(Whole.LogReads[2].Status, -1);
  ASSERT_EQ(Whole.Commands.size(), 1u);
  EXPECT_EQ(Whole.Commands[0].Status, 0);
  EXPECT_DOUBLE_EQ(Whole.Commands[0].Completed, 100.000060);
}

// -verify and -verifyonly on the emulated NVMe drive: the read-back comes
// from the drive itself (its trace shows the reads after the writes), and
// after a real power cut (QEMU killed mid-run, the guest's page cache lost)
// a second boot on the same drive finds everything flushed before the cut
// intact, and leaves the files where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

#include "vm/vm_group.h"

namespace {

constexpr std::uint64_t kRunBytes = 512ull << 20;
constexpr std::uint64_t kChunkBytes = 128ull << 20;
constexpr double kBytesPerGB = 1 << 30;

std::uint64_t BlocksOf(const std::vector<TNvmeRange>& AExtents) {
  std::uint64_t Blocks = 0;
  for (const TNvmeRange& Extent : AExtents) Blocks += Extent.Blocks;
  return Blocks;
}

// The drive blocks that hold the file's first ABytes, its extents taken in order.
std::vector<TNvmeRange> BlocksBefore(const std::vector<TNvmeRange>& AExtents, std::uint64_t ABytes) {
  std::vector<TNvmeRange> Blocks;
  std::uint64_t Left = (ABytes + kVmBlockSize - 1) / kVmBlockSize;
  for (const TNvmeRange& Extent : AExtents) {
    if (Left == 0) break;
    Blocks.push_back({Extent.Lba, std::min(Left, Extent.Blocks)});
    Left -= Blocks.back().Blocks;
  }
  if (Left != 0) Blocks.push_back({~0ull - Left, Left});  // past the file: never written
  return Blocks;
}

// Where in the trace the writes to any of the blocks are, in order.
std::vector<std::size_t> WritesTo(const TVmTrace& ATrace, const std::vector<TNvmeRange>& ABlocks) {
  std::vector<std::size_t> Writes;
  for (std::size_t I = 0; I < ATrace.Commands.size(); ++I) {
    const TNvmeCommand& C = ATrace.Commands[I];
    if (C.Op != TNvmeOp::noWrite) continue;
    for (const TNvmeRange& Range : ABlocks)
      if (C.Lba < Range.Lba + Range.Blocks && Range.Lba < C.Lba + C.Blocks) {
        Writes.push_back(I);
        break;
      }
  }
  return Writes;
}

// The journal's records: the bytes written before each flush.
std::vector<std::uint64_t> FlushedRecords(const std::string& AJournal) {
  std::vector<std::uint64_t> Records;
  std::istringstream Lines(AJournal);
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.rfind("flushed ", 0) == 0) Records.push_back(std::stoull(Line.substr(8)));
  return Records;
}

class VmVerify : public TVmSuite<VmVerify> {
 protected:
  friend class TVmSuite<VmVerify>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 /dev/nvme0n1 /mnt");
    Run = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 512M -verify -keepfiles");
    Group.Run();
  }

  static TVmGroup Group;
  static int Mount, Run;
};

TVmGroup VmVerify::Group;
int VmVerify::Mount, VmVerify::Run;

TEST_F(VmVerify, TheFileIsReadBackFromTheDriveAfterItsWrites) {
  const TVmStepResult& Step = Guest().Step(Run);
  EXPECT_EQ(Step.ExitCode, 0) << Describe(Step);
  const auto Lines = OutputLines(Step.Output);
  ASSERT_EQ(Lines.size(), 8u) << Describe(Step);
  EXPECT_EQ(Lines[0], "Safe: Low pressure. 1x TRIM thread. Prealloc.");
  EXPECT_EQ(Lines[1], "Path: /mnt/run");
  EXPECT_EQ(Lines[2], "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False");
  EXPECT_EQ(Lines[3], "Options: -testpath /mnt/run -totalsize 512M -verify -keepfiles");
  EXPECT_EQ(Lines[4], "Pre-allocating 0 GB...");
  EXPECT_TRUE(std::regex_match(Lines[5], std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)"))) << Lines[5];
  EXPECT_TRUE(std::regex_match(
      Lines[6],
      std::regex(R"(Verify: 0\.50 GB read back unbuffered in \d+\.\d\d s \(\d+ MB/s\), 0 bad blocks)")))
      << Lines[6];
  EXPECT_EQ(Lines[7], "Files kept: /mnt/run");

  // No flush in the loop (OnGB, half a gigabyte): the unbuffered reads made
  // the page cache write each chunk out first, and then read it from the drive.
  const std::vector<TNvmeRange> File = Guest().ImageFileBlocks("/run/bigfile.bin");
  EXPECT_EQ(BlocksOf(File) * kVmBlockSize, kRunBytes);
  for (const TNvmeRange& Extent : File) {
    EXPECT_TRUE(Step.Trace.WritesCover(Extent.Lba, Extent.Blocks))
        << "blocks " << Extent.Lba << " +" << Extent.Blocks << " not written; " << Describe(Step);
    EXPECT_TRUE(Step.Trace.ReadsAfterWritesCover(Extent.Lba, Extent.Blocks))
        << "blocks " << Extent.Lba << " +" << Extent.Blocks << " not read after their writes; "
        << Describe(Step);
  }
  EXPECT_GE(Step.Trace.Bytes(TNvmeOp::noRead), kRunBytes) << Describe(Step);
}

// The marker the cut guest prints once enough flushes are journaled.
const char* const kCutHere = "cut here: ";
constexpr int kJournaled = 3;

class VmVerifyPowerCut : public TVmSuite<VmVerifyPowerCut> {
 protected:
  friend class TVmSuite<VmVerifyPowerCut>;
  static std::vector<int> SetupSteps() { return {CutMount}; }
  static void SetUpTestSuite() {
    // Room for the 1 GiB file the run reserves; the cut comes after three chunks.
    if (!Group.Plan({2048})) return;
    TVmGuest& First = Group.Guest();
    CutMount = First.AddStep("mount -t ext4 /dev/nvme0n1 /mnt");
    // A record is appended only after the one before it was flushed: with
    // three in the page cache, two are on the drive (256 MiB flushed).
    Cut = First.AddStep(
        "kelvarin -testpath /mnt/run -totalsize 1G -verify -keepfiles -flushmode always &\n"
        "Run=$!\n"
        "Records=0\n"
        "while [ \"$Records\" -lt " +
            std::to_string(kJournaled) +
            " ]; do\n"
            "  kill -0 $Run 2>/dev/null || exit 9\n"
            "  sleep 0.1\n"
            "  Records=$(cat /mnt/run/bigfile.journal 2>/dev/null | grep -c '^flushed ')\n"
            "done\n"
            "echo \"" +
            kCutHere +
            "$Records flushes journaled\"\n"
            "wait $Run",
        TVmUser::vuRoot, 600);
    WasCut = First.Start() && First.WaitForOutput(kCutHere, 600);
    if (WasCut) First.PowerCut();
    First.Finish();
    if (!WasCut) return;

    // The second boot: the mount replays the file system's journal.
    TVmGuest& Second = Group.Reboot();
    Mount = Second.AddStep("mount -t ext4 /dev/nvme0n1 /mnt && ls -ln /mnt/run");
    Check = Second.AddStep("kelvarin -testpath /mnt/run -verifyonly");
    After = Second.AddStep("ls -ln /mnt/run");
    Second.Start();
    Second.Finish();
  }

  static TVmGroup Group;
  static int CutMount, Cut, Mount, Check, After;
  static bool WasCut;
};

TVmGroup VmVerifyPowerCut::Group;
int VmVerifyPowerCut::CutMount, VmVerifyPowerCut::Cut, VmVerifyPowerCut::Mount, VmVerifyPowerCut::Check,
    VmVerifyPowerCut::After;
bool VmVerifyPowerCut::WasCut = false;

TEST_F(VmVerifyPowerCut, EverythingFlushedBeforeTheCutIsIntactAfterIt) {
  const TVmStepResult& Running = Guest().Step(Cut);
  ASSERT_TRUE(WasCut) << Describe(Running);
  // Cut while the run wrote: the step never ended.
  EXPECT_FALSE(Running.Ended) << Describe(Running);
  ASSERT_EQ(Group.Boots(), 2u);
  TVmGuest& Second = Group.Guest(1);
  ASSERT_EQ(Second.Step(Mount).ExitCode, 0) << Describe(Second.Step(Mount));

  const TVmStepResult& Step = Second.Step(Check);
  EXPECT_EQ(Step.ExitCode, 0) << Describe(Step);
  const auto Lines = OutputLines(Step.Output);
  ASSERT_EQ(Lines.size(), 2u) << Describe(Step);
  EXPECT_TRUE(std::regex_match(
      Lines[0],
      std::regex(R"(Verify: \d+\.\d\d GB read back unbuffered in \d+\.\d\d s \(\d+ MB/s\), 0 bad blocks)")))
      << Lines[0];
  std::smatch Found;
  ASSERT_TRUE(
      std::regex_match(Lines[1], Found,
                       std::regex(R"(Verify: (\d+\.\d\d) GB flushed before the cut, (\d+\.\d\d) GB )"
                                  R"(intact; (\d+\.\d\d) GB written after the last flush )"
                                  R"(\(\d+ blocks? intact, \d+ not\); (\d+\.\d\d) GB never written)")))
      << Lines[1];
  const double Flushed = std::stod(Found[1]), Intact = std::stod(Found[2]);
  EXPECT_GE(Flushed, 0.25) << Lines[1];
  EXPECT_GE(Intact, Flushed) << Lines[1];
  // The check stopped where the pre-allocated file was never written: the
  // three parts make up the whole gigabyte, each rounded.
  EXPECT_NEAR(Flushed + std::stod(Found[3]) + std::stod(Found[4]), 1.0, 0.0151) << Lines[1];
  // What the run had journaled on the drive is what the check went by.
  const std::optional<std::string> Journal = Second.ImageFile("/run/bigfile.journal");
  ASSERT_TRUE(Journal.has_value());
  std::istringstream Records(*Journal);
  std::uint64_t Last = 0;
  for (std::string Word; Records >> Word;)
    if (Word == "flushed") Records >> Last;
  EXPECT_GE(Last, 2 * kChunkBytes) << *Journal;
  EXPECT_NEAR(Flushed, static_cast<double>(Last) / kBytesPerGB, 0.0051) << *Journal;
  // All of it read from the drive (the page cache was gone with the cut).
  EXPECT_GE(Step.Trace.Bytes(TNvmeOp::noRead), Last) << Describe(Step);
}

// The cut keeps every write the drive completed, flushed or not, so the check
// above would pass even for a record written before its flush: the order is
// in the trace. The journal's block is written once for its head, then once a
// record; each record's write came after a flush that the drive completed
// after the writes of every block the record covers.
TEST_F(VmVerifyPowerCut, EveryRecordReachedTheDriveAfterTheFlushOfWhatItCovers) {
  ASSERT_TRUE(WasCut) << Describe(Guest().Step(Cut));
  ASSERT_EQ(Group.Boots(), 2u);
  TVmGuest& Second = Group.Guest(1);
  const TVmTrace& Trace = Guest().Step(Cut).Trace;
  const std::optional<std::string> Journal = Second.ImageFile("/run/bigfile.journal");
  ASSERT_TRUE(Journal.has_value());
  const std::vector<std::uint64_t> Records = FlushedRecords(*Journal);
  ASSERT_GE(Records.size(), 2u) << *Journal;
  const std::vector<std::size_t> Writes = WritesTo(Trace, Second.ImageFileBlocks("/run/bigfile.journal"));
  ASSERT_GE(Writes.size(), Records.size() + 1) << *Journal << Trace.Summary();
  const std::vector<TNvmeRange> BigFile = Second.ImageFileBlocks("/run/bigfile.bin");
  for (std::size_t I = 0; I < Records.size(); ++I)
    EXPECT_TRUE(Trace.FlushedBefore(Writes[I + 1], BlocksBefore(BigFile, Records[I])))
        << "record " << I + 1 << " (flushed " << Records[I] << ") reached the drive before a flush of what "
        << "it covers; " << Trace.Summary();
}

TEST_F(VmVerifyPowerCut, TheCheckLeavesTheFilesAsTheCutLeftThem) {
  ASSERT_TRUE(WasCut) << Describe(Guest().Step(Cut));
  ASSERT_EQ(Group.Boots(), 2u);
  TVmGuest& Second = Group.Guest(1);
  // The listing the mount printed, the same after the check.
  const std::string Before = Second.Step(Mount).Output;
  EXPECT_NE(Before.find(" bigfile.bin\n"), std::string::npos) << Before;
  EXPECT_NE(Before.find(" bigfile.journal\n"), std::string::npos) << Before;
  EXPECT_EQ(Second.Step(After).ExitCode, 0) << Describe(Second.Step(After));
  EXPECT_EQ(Second.Step(After).Output, Before);
  auto Names = Second.ImageFolder("/run");
  ASSERT_TRUE(Names.has_value());
  EXPECT_NE(std::find(Names->begin(), Names->end(), "bigfile.bin"), Names->end());
  EXPECT_NE(std::find(Names->begin(), Names->end(), "bigfile.journal"), Names->end());
}

}  // namespace

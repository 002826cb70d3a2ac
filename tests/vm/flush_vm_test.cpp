// Flushes and -direct on the emulated NVMe drive: what -flushmode and
// unbuffered write-through put on the drive, seen in its own command log.
#include <gtest/gtest.h>

#include <regex>

#include "vm/vm_group.h"

namespace {

constexpr std::uint64_t kRunBytes = 256ull << 20;
constexpr std::size_t kChunks = 2;  // 256 MiB in 128 MiB chunks

class VmFlush : public TVmSuite<VmFlush> {
 protected:
  friend class TVmSuite<VmFlush>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    // The journal's own timer (a commit with a flush every 5 s) is set past
    // the end of the boot, so that every flush in a run's trace is the run's.
    Mount = Guest.AddStep("mount -t ext4 -o commit=600 /dev/nvme0n1 /mnt");
    Always = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 256M -flushmode always");
    Never = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 256M -flushmode never");
    Direct = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 256M -flushmode never -direct -keepfiles");
    Group.Run();
  }

  // AOptions: the Options: line a run with an option beyond the plain ones
  // prints (none: empty).
  static void ExpectRunLines(const TVmStepResult& AStep, const std::string& AFlush, bool AKept,
                             const std::string& AOptions = "") {
    EXPECT_EQ(AStep.ExitCode, 0) << Describe(AStep);
    const auto Lines = OutputLines(AStep.Output);
    const std::size_t Opening = AOptions.empty() ? 3 : 4;
    ASSERT_EQ(Lines.size(), Opening + (AKept ? 3u : 2u)) << Describe(AStep);
    EXPECT_EQ(Lines[1], "Path: /mnt/run");
    EXPECT_EQ(Lines[2], "Flush: " + AFlush + " | Adaptive: False | SMART: False | NVMeLogs: False");
    if (!AOptions.empty()) {
      EXPECT_EQ(Lines[3], AOptions);
    }
    EXPECT_EQ(Lines[Opening], "Pre-allocating 0 GB...");
    EXPECT_TRUE(std::regex_match(Lines[Opening + 1], std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)")))
        << Lines[Opening + 1];
    if (AKept) {
      EXPECT_EQ(Lines[Opening + 2], "Files kept: /mnt/run");
    }
  }

  static TVmGroup Group;
  static int Mount, Always, Never, Direct;
};

TVmGroup VmFlush::Group;
int VmFlush::Mount, VmFlush::Always, VmFlush::Never, VmFlush::Direct;

TEST_F(VmFlush, FlushModeAlwaysGivesTheDriveAFlushEveryChunk) {
  const TVmStepResult& Run = Guest().Step(Always);
  ExpectRunLines(Run, "Always", false);
  EXPECT_GE(Run.Trace.Count(TNvmeOp::noFlush), kChunks) << Describe(Run);
  EXPECT_GE(Run.Trace.Bytes(TNvmeOp::noWrite), kRunBytes) << Describe(Run);
}

TEST_F(VmFlush, FlushModeNeverGivesItNone) {
  const TVmStepResult& Run = Guest().Step(Never);
  ExpectRunLines(Run, "Never", false);
  EXPECT_GT(Run.Trace.Bytes(TNvmeOp::noWrite), 0u) << Describe(Run);
  EXPECT_EQ(Run.Trace.Count(TNvmeOp::noFlush), 0u) << Describe(Run);
}

TEST_F(VmFlush, DirectWritesTheWholeFileThroughToTheDrive) {
  const TVmStepResult& Run = Guest().Step(Direct);
  ExpectRunLines(Run, "Never", true,
                 "Options: -testpath /mnt/run -totalsize 256M -flushmode never -direct -keepfiles");
  // Every block of the file came to the drive as a write during the run.
  const std::vector<TNvmeRange> File = Guest().ImageFileBlocks("/run/bigfile.bin");
  std::uint64_t Blocks = 0;
  for (const TNvmeRange& Run : File) Blocks += Run.Blocks;
  EXPECT_EQ(Blocks * kVmBlockSize, kRunBytes);
  for (const TNvmeRange& Extent : File)
    EXPECT_TRUE(Run.Trace.WritesCover(Extent.Lba, Extent.Blocks))
        << "blocks " << Extent.Lba << " +" << Extent.Blocks << " not written; " << Describe(Run);
  // Write-through: a flush (or FUA write, which QEMU's trace does not tell
  // apart) for every chunk, where the same run buffered gives none.
  EXPECT_GE(Run.Trace.Count(TNvmeOp::noFlush), kChunks) << Describe(Run);
  EXPECT_EQ(Guest().Step(Never).Trace.Count(TNvmeOp::noFlush), 0u);
}

}  // namespace

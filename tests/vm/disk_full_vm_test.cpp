// A drive too small for -totalsize: the run reports the full disk, exits 1
// and leaves nothing behind, whether the space runs out while it is reserved
// or while the loop writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "vm/vm_group.h"

namespace {

constexpr std::uint64_t kChunkBytes = 128ull << 20;

class VmDiskFull : public TVmSuite<VmDiskFull> {
 protected:
  friend class TVmSuite<VmDiskFull>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    // About 180 MiB free: room for one chunk of a 256 MiB run, not two.
    if (!Group.Plan({200})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 -o discard /dev/nvme0n1 /mnt && echo kept >/mnt/mine.txt");
    Reserve = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 256M");
    Loop = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 256M -nopreallocate -flushmode always");
    Group.Run();
  }

  // The TRIM worker's warnings, which may come at any moment up to the stop:
  // its failure on the full disk, then its recovery once the run freed the
  // space, in turn. The other lines are returned.
  static std::vector<std::string> WithoutTrimWarnings(const TVmStepResult& AStep) {
    const std::string Fails =
        "[WARNING] TRIM worker 0 fails (No space left on device): trying again every 100 ms";
    const std::string Works = "[WARNING] TRIM worker 0 works again";
    auto Lines = OutputLines(AStep.Output);
    bool Failing = false;
    std::erase_if(Lines, [&](const std::string& ALine) {
      if (ALine != Fails && ALine != Works) return false;
      EXPECT_EQ(ALine, Failing ? Works : Fails) << Describe(AStep);
      Failing = ALine == Fails;
      return true;
    });
    return Lines;
  }

  // Exit code 1, the full-disk report last, and no file of the run left.
  static void ExpectFullDisk(const TVmStepResult& AStep, const std::vector<std::string>& AFirstLines) {
    EXPECT_EQ(AStep.ExitCode, 1) << Describe(AStep);
    std::vector<std::string> Expected = AFirstLines;
    Expected.push_back("EOSError: System Error.  Code: 28.");
    Expected.push_back("No space left on device");
    EXPECT_EQ(WithoutTrimWarnings(AStep), Expected) << Describe(AStep);
    auto Root = Guest().ImageFolder("/");
    ASSERT_TRUE(Root.has_value());
    std::sort(Root->begin(), Root->end());
    EXPECT_EQ(*Root, (std::vector<std::string>{"lost+found", "mine.txt"}));
    EXPECT_EQ(Guest().ImageFile("/mine.txt"), std::optional<std::string>("kept\n"));
  }

  static TVmGroup Group;
  static int Mount, Reserve, Loop;
};

TVmGroup VmDiskFull::Group;
int VmDiskFull::Mount, VmDiskFull::Reserve, VmDiskFull::Loop;

TEST_F(VmDiskFull, ReservingTheSpaceFailsBeforeAnyChunkReachesTheDrive) {
  const TVmStepResult& Run = Guest().Step(Reserve);
  ExpectFullDisk(
      Run, {"Safe: Low pressure. 1x TRIM thread. Prealloc.", "Path: /mnt/run",
            "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False", "Pre-allocating 0 GB..."});
  // Only the file system's own blocks (the journal, the probe) were written.
  EXPECT_LT(Run.Trace.Bytes(TNvmeOp::noWrite), kChunkBytes / 4) << Describe(Run);
}

TEST_F(VmDiskFull, WritingFailsWhenTheDriveIsFullAfterTheFirstChunkReachedIt) {
  const TVmStepResult& Run = Guest().Step(Loop);
  ExpectFullDisk(Run, {"Safe: Low pressure. 1x TRIM thread. No prealloc = NTFS fragmentation stress.",
                       "Path: /mnt/run", "Flush: Always | Adaptive: False | SMART: False | NVMeLogs: False"});
  // The first chunk was written out and flushed before the space ran out.
  EXPECT_GE(Run.Trace.Bytes(TNvmeOp::noWrite), kChunkBytes) << Describe(Run);
  EXPECT_GE(Run.Trace.Count(TNvmeOp::noFlush), 1u) << Describe(Run);
}

}  // namespace

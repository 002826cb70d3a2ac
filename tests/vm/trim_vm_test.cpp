// TRIM pressure on a real ext4 on the emulated NVMe drive: the drive gets
// deallocate commands during a run only when the file system is mounted with
// discard; without it they come with fstrim; -trimcheck says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "vm/vm_group.h"

namespace {

class VmTrim : public TVmSuite<VmTrim> {
 protected:
  friend class TVmSuite<VmTrim>;
  static std::vector<int> SetupSteps() { return {Mount, Remount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    // Journal commits every second: a file system that passes deletions on
    // does so while the run goes on, and one that does not has every chance to.
    Mount = Guest.AddStep(
        "mount -t ext4 -o discard,commit=1 /dev/nvme0n1 /mnt && mkdir /mnt/user && "
        "chown 1000:1000 /mnt/user && echo kept >/mnt/mine.txt");
    Discard = Guest.AddStep("kelvarin -testpath /mnt/run -mode torture -totalsize 256M -trimcheck");
    Remount = Guest.AddStep(
        "umount /mnt && mount -t ext4 -o commit=1 /dev/nvme0n1 /mnt && mkdir -p /dev/shm && "
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && sync");
    // While the drive's file system is at rest.
    RamDisk = Guest.AddStep("kelvarin -testpath /dev/shm/run -totalsize 0 -trimcheck", TVmUser::vuUser);
    NoDiscard = Guest.AddStep("kelvarin -testpath /mnt/user/run -mode torture -totalsize 256M -trimcheck",
                              TVmUser::vuUser);
    Fstrim = Guest.AddStep("fstrim -v /mnt");
    Group.Run();
  }

  // A torture run's lines with -trimcheck in AFolder, the TRIM line given.
  static void ExpectRunLines(const TVmStepResult& AStep, const std::string& AFolder,
                             const std::string& ATrimLine) {
    EXPECT_EQ(AStep.ExitCode, 0) << Describe(AStep);
    const auto Lines = OutputLines(AStep.Output);
    ASSERT_EQ(Lines.size(), 7u) << Describe(AStep);
    EXPECT_EQ(Lines[0], "Torture: Max pressure. 8x TRIM @ 32MB/1ms. Prealloc.");
    EXPECT_EQ(Lines[1], "Path: " + AFolder);
    EXPECT_EQ(Lines[2], "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False");
    EXPECT_EQ(Lines[3], "Options: -testpath " + AFolder + " -mode torture -totalsize 256M -trimcheck");
    EXPECT_EQ(Lines[4], ATrimLine);
    EXPECT_EQ(Lines[5], "Pre-allocating 0 GB...");
    EXPECT_TRUE(std::regex_match(Lines[6], std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)"))) << Lines[6];
  }

  static TVmGroup Group;
  static int Mount, Discard, Remount, NoDiscard, Fstrim, RamDisk;
};

TVmGroup VmTrim::Group;
int VmTrim::Mount, VmTrim::Discard, VmTrim::Remount, VmTrim::NoDiscard, VmTrim::Fstrim, VmTrim::RamDisk;

TEST_F(VmTrim, MountedWithDiscardTheDriveGetsDeallocatesDuringTheRun) {
  const TVmStepResult& Run = Guest().Step(Discard);
  ExpectRunLines(Run, "/mnt/run", "TRIM: reaches the drive (discard)");
  const TVmTrace& Drive = Run.Trace;
  EXPECT_GT(Drive.Count(TNvmeOp::noDeallocate), 0u) << Describe(Run);
  EXPECT_GT(Drive.Bytes(TNvmeOp::noDeallocate), 0u) << Describe(Run);
  // Deallocates among the run's writes, not only after its cleanup.
  EXPECT_LT(Drive.First(TNvmeOp::noDeallocate), Drive.Last(TNvmeOp::noWrite)) << Describe(Run);

  // Nothing of the run is left; the file beside it is.
  auto Root = Guest().ImageFolder("/");
  ASSERT_TRUE(Root.has_value());
  std::sort(Root->begin(), Root->end());
  EXPECT_EQ(*Root, (std::vector<std::string>{"lost+found", "mine.txt", "user"}));
  EXPECT_EQ(Guest().ImageFile("/mine.txt"), std::optional<std::string>("kept\n"));
}

TEST_F(VmTrim, MountedWithoutDiscardTheDriveGetsNoneUntilFstrim) {
  const TVmStepResult& Run = Guest().Step(NoDiscard);
  ExpectRunLines(
      Run, "/mnt/user/run",
      "TRIM: does not reach the drive now: /mnt is mounted without discard (fstrim passes it later)");
  // The run wrote to the drive, and freed space over and over, yet the drive
  // was told of none of it.
  EXPECT_GT(Run.Trace.Bytes(TNvmeOp::noWrite), 0u) << Describe(Run);
  EXPECT_EQ(Run.Trace.Count(TNvmeOp::noDeallocate), 0u) << Describe(Run);
  EXPECT_EQ(Run.Trace.Bytes(TNvmeOp::noDeallocate), 0u) << Describe(Run);

  const TVmStepResult& Trim = Guest().Step(Fstrim);
  EXPECT_EQ(Trim.ExitCode, 0) << Describe(Trim);
  EXPECT_TRUE(std::regex_match(Trim.Output, std::regex(R"(/mnt: \d+ bytes trimmed\n)"))) << Describe(Trim);
  EXPECT_GT(Trim.Trace.Count(TNvmeOp::noDeallocate), 0u) << Describe(Trim);
  EXPECT_EQ(Guest().ImageFolder("/user"),
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST_F(VmTrim, OnARamDiskThereIsNoDriveToTrim) {
  const TVmStepResult& Run = Guest().Step(RamDisk);
  EXPECT_EQ(Run.ExitCode, 0) << Describe(Run);
  const auto Lines = OutputLines(Run.Output);
  ASSERT_EQ(Lines.size(), 7u) << Describe(Run);
  EXPECT_EQ(Lines[1], "Path: /dev/shm/run");
  EXPECT_EQ(Lines[3], "Options: -testpath /dev/shm/run -totalsize 0 -trimcheck");
  EXPECT_EQ(Lines[4], "TRIM: no drive under /dev/shm (tmpfs)");
  // The drive saw nothing of it.
  EXPECT_EQ(Run.Trace.Count(TNvmeOp::noWrite), 0u) << Describe(Run);
  EXPECT_EQ(Run.Trace.Count(TNvmeOp::noDeallocate), 0u) << Describe(Run);
}

}  // namespace

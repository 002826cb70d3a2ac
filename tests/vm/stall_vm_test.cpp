// A drive made slow mid-run, through QEMU's monitor (I/O throttling on the
// drive): the watchdog and the stall line show it, and once the limit is
// lifted the run goes on with its normal lines.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "vm/vm_group.h"

namespace {

constexpr double kLimit = 8e6;  // bytes a second while slowed: a 128 MiB chunk takes 16 s

class VmStall : public TVmSuite<VmStall> {
 protected:
  friend class TVmSuite<VmStall>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({2048})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 /dev/nvme0n1 /mnt");
    Run = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 1G -direct -watchdog -flushmode never");
    // Slowed once the run has begun; lifted once the watchdog has seen it.
    if (Guest.Start() && Guest.WaitForOutput("Pre-allocating 1 GB...", 600)) {
      SetAnswer = Guest.Monitor("block_set_io_throttle " + std::string(kVmDriveId) + " 0 0 " +
                                std::to_string(static_cast<long long>(kLimit)) + " 0 0 0");
      const auto Set = std::chrono::steady_clock::now();
      Guest.WaitForOutput("[STALL] Write in flight: ", 120);
      // Held long enough for the drive's pace to show in its trace.
      std::this_thread::sleep_until(Set + std::chrono::seconds(7));
      LiftAnswer = Guest.Monitor("block_set_io_throttle " + std::string(kVmDriveId) + " 0 0 0 0 0 0");
    }
    Guest.Finish();
  }

  static TVmGroup Group;
  static int Mount, Run;
  static std::string SetAnswer, LiftAnswer;
};

TVmGroup VmStall::Group;
int VmStall::Mount, VmStall::Run;
std::string VmStall::SetAnswer = "not sent", VmStall::LiftAnswer = "not sent";

std::size_t FindLine(const std::vector<std::string>& ALines, std::size_t AFrom, const std::string& APattern) {
  for (std::size_t I = AFrom; I < ALines.size(); ++I)
    if (std::regex_match(ALines[I], std::regex(APattern))) return I;
  return ALines.size();
}

TEST_F(VmStall, ADriveSlowedMidRunShowsAStallThenNormalLinesOnceItIsFast) {
  const TVmStepResult& Step = Guest().Step(Run);
  EXPECT_EQ(SetAnswer, "");
  EXPECT_EQ(LiftAnswer, "");
  EXPECT_EQ(Step.ExitCode, 0) << Describe(Step);

  const auto Lines = OutputLines(Step.Output, false);
  ASSERT_GE(Lines.size(), 8u) << Describe(Step);
  EXPECT_EQ(Lines[3], "Options: -testpath /mnt/run -totalsize 1G -direct -watchdog -flushmode never");
  EXPECT_EQ(Lines[4], "Pre-allocating 1 GB...");
  const std::size_t InFlight = FindLine(Lines, 5, R"(\[STALL\] Write in flight: \d+ms at \d\.\d\dGB)");
  const std::size_t Stall = FindLine(Lines, InFlight, R"(\[STALL\] Write: \d+ms at \d\.\d\dGB)");
  const std::size_t Written = FindLine(Lines, Stall, R"(Written: 1\.00/1 GB \| \d+ MB/s \| Lat: \d+ms)");
  EXPECT_LT(InFlight, Stall) << Describe(Step);
  EXPECT_LT(Stall, Written) << Describe(Step);
  EXPECT_TRUE(std::regex_match(Lines.back(), std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)")))
      << Describe(Step);

  // The drive: slowed to the limit between the two monitor lines, and the
  // whole file written.
  const TVmTrace& Drive = Step.Trace;
  ASSERT_EQ(Drive.MonitorLines.size(), 2u) << Describe(Step);
  EXPECT_NE(Drive.MonitorLines[0].Line.find("block_set_io_throttle"), std::string::npos);
  const double From = Drive.MonitorLines[0].Time, To = Drive.MonitorLines[1].Time;
  // Writes already past the limit when it was set finish within a second or two.
  const double Settled = From + 2;
  ASSERT_GT(To, Settled) << "the limit held for " << To - From << " s";
  const std::uint64_t Slowed = Drive.BytesCompleted(TNvmeOp::noWrite, Settled, To);
  EXPECT_GT(Slowed, 0u) << "the drive stopped rather than slowed";
  EXPECT_LE(static_cast<double>(Slowed), kLimit * (To - Settled) + (16 << 20))
      << Slowed << " bytes in " << To - Settled << " s";
  EXPECT_GE(Drive.Bytes(TNvmeOp::noWrite), 1ull << 30) << Describe(Step);
}

}  // namespace

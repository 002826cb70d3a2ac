// A write cliff on the emulated NVMe drive: small passes with -direct at the
// drive's own pace, then the drive slowed through QEMU's monitor (I/O
// throttling) shows as a fall of the write rate, and lifting the limit as its
// recovery. Only with a kelvarin that tells cliffs at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "vm/initramfs.h"
#include "vm/vm_group.h"

namespace {

// The run's second pass line (384 MiB passes): fast so far.
const char* const kFastPasses = "Pass 2: 0.38 GB in ";
const char* const kFell = "[CLIFF] Write rate fell";
constexpr double kLimit = 32e6;  // bytes a second while slowed: a 128 MiB chunk takes 4 s

// Whether this build prints the write-cliff lines at all.
bool ProgramTellsCliffs() {
  std::ifstream Program(VmHost().Kelvarin, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(Program)), std::istreambuf_iterator<char>());
  return Bytes.find(kFell) != std::string::npos;
}

std::string Throttle(double ABytesPerSecond) {
  return "block_set_io_throttle " + std::string(kVmDriveId) + " 0 0 " +
         std::to_string(static_cast<long long>(ABytesPerSecond)) + " 0 0 0";
}

class VmCliff : public TVmSuite<VmCliff> {
 protected:
  friend class TVmSuite<VmCliff>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!ProgramTellsCliffs()) {
      Group.Skip("this kelvarin prints no " + std::string(kFell) + " line yet");
      return;
    }
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 /dev/nvme0n1 /mnt");
    Run = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 384M -direct -passes 8 -flushmode never",
                        TVmUser::vuRoot, 600);
    // Slowed after two fast passes; lifted once the cliff is told.
    if (Guest.Start() && Guest.WaitForOutput(kFastPasses, 600)) {
      SetAnswer = Guest.Monitor(Throttle(kLimit));
      Guest.WaitForOutput(kFell, 180);
      LiftAnswer = Guest.Monitor(Throttle(0));
    }
    Guest.Finish();
  }

  static TVmGroup Group;
  static int Mount, Run;
  static std::string SetAnswer, LiftAnswer;
};

TVmGroup VmCliff::Group;
int VmCliff::Mount, VmCliff::Run;
std::string VmCliff::SetAnswer = "not sent", VmCliff::LiftAnswer = "not sent";

TEST_F(VmCliff, ADriveSlowedMidRunShowsACliffAndLiftingTheLimitARecovery) {
  const TVmStepResult& Step = Guest().Step(Run);
  EXPECT_EQ(SetAnswer, "");
  EXPECT_EQ(LiftAnswer, "");
  EXPECT_EQ(Step.ExitCode, 0) << Describe(Step);

  // The fall, to at most 60% of the rate before, then the recovery.
  const auto Lines = OutputLines(Step.Output);
  const std::regex Fell(
      R"(\[CLIFF\] Write rate fell from (\d+) MB/s to (\d+) MB/s at \d+\.\d\d GB \(pass \d\))");
  const std::regex Recovered(R"(\[CLIFF\] Write rate recovered to \d+ MB/s at \d+\.\d\d GB \(pass \d\))");
  std::size_t FellAt = Lines.size(), RecoveredAt = Lines.size();
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    std::smatch Match;
    if (FellAt == Lines.size() && std::regex_match(Lines[I], Match, Fell)) {
      FellAt = I;
      EXPECT_LE(std::stod(Match[2]), 0.6 * std::stod(Match[1])) << Lines[I];
    } else if (FellAt < I && RecoveredAt == Lines.size() && std::regex_match(Lines[I], Recovered)) {
      RecoveredAt = I;
    }
  }
  EXPECT_LT(FellAt, Lines.size()) << Describe(Step);
  EXPECT_LT(RecoveredAt, Lines.size()) << Describe(Step);

  // The drive: slowed to the limit between the two monitor lines (writes
  // already past the limit when it was set finish within a second or two).
  const TVmTrace& Drive = Step.Trace;
  ASSERT_EQ(Drive.MonitorLines.size(), 2u) << Describe(Step);
  const double Settled = Drive.MonitorLines[0].Time + 2, To = Drive.MonitorLines[1].Time;
  ASSERT_GT(To, Settled) << "the limit held for " << To - Drive.MonitorLines[0].Time << " s";
  EXPECT_LE(static_cast<double>(Drive.BytesCompleted(TNvmeOp::noWrite, Settled, To)),
            kLimit * (To - Settled) + (16 << 20));
}

}  // namespace

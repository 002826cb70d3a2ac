// -qd on the emulated NVMe drive: the writes of a chunk reach the drive
// several at once, seen in its own command log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "vm/vm_group.h"

namespace {

constexpr std::uint64_t kRunBytes = 256ull << 20;
constexpr std::uint64_t kIoSize = 1u << 20;

class VmQueueDepth : public TVmSuite<VmQueueDepth> {
 protected:
  friend class TVmSuite<VmQueueDepth>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 -o commit=600 /dev/nvme0n1 /mnt");
    Queued = Guest.AddStep(
        "kelvarin -testpath /mnt/run -totalsize 256M -flushmode never -direct -qd 32 -iosize 1M "
        "-latencystats -keepfiles");
    Group.Run();
  }
  static TVmGroup Group;
  static int Mount, Queued;
};

TVmGroup VmQueueDepth::Group;
int VmQueueDepth::Mount, VmQueueDepth::Queued;

// The most writes into AFile's blocks (not the TRIM workers' files, whose
// write-back goes on beside) the drive had taken and not yet completed at
// one time.
std::size_t MostWritesInFlight(const TVmTrace& ATrace, const std::vector<TNvmeRange>& AFile) {
  std::vector<std::pair<double, int>> Edges;
  for (const TNvmeCommand& Command : ATrace.Commands)
    if (Command.Op == TNvmeOp::noWrite && Command.Completed >= 0 &&
        SharedBlocks({TNvmeRange{Command.Lba, Command.Blocks}}, AFile) == Command.Blocks) {
      Edges.emplace_back(Command.Submitted, 1);
      Edges.emplace_back(Command.Completed, -1);
    }
  // A completion at the very time of a submission ends before it begins.
  std::sort(Edges.begin(), Edges.end());
  int Now = 0, Most = 0;
  for (const auto& [Time, Change] : Edges) Most = std::max(Most, Now += Change);
  return static_cast<std::size_t>(Most);
}

TEST_F(VmQueueDepth, TheDriveHasManyWritesOfAChunkInFlight) {
  const TVmStepResult& Run = Guest().Step(Queued);
  EXPECT_EQ(Run.ExitCode, 0) << Describe(Run);
  const auto Lines = OutputLines(Run.Output);
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Files kept: /mnt/run"), Lines.end()) << Describe(Run);
  EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [](const std::string& L) {
    return std::regex_match(L, std::regex(R"(Latency: p50 .*)"));
  })) << Describe(Run);
  // No command larger than one of -iosize's writes: each reached the drive
  // whole or in pieces of the controller's largest transfer (its mdts).
  std::map<std::uint64_t, std::size_t> Sizes;
  for (const TNvmeCommand& Command : Run.Trace.Commands)
    if (Command.Op == TNvmeOp::noWrite) ++Sizes[Command.Blocks * kVmBlockSize];
  std::string Shown;
  for (const auto& [Bytes, Count] : Sizes) Shown += " " + std::to_string(Count) + "x" + std::to_string(Bytes);
  ASSERT_FALSE(Sizes.empty());
  EXPECT_LE(Sizes.rbegin()->first, kIoSize) << "writes by size:" << Shown;
  // More pieces of the big file at once than one write makes: several
  // writes in flight.
  const std::vector<TNvmeRange> File = Guest().ImageFileBlocks("/run/bigfile.bin");
  const std::uint64_t Largest = Sizes.rbegin()->first;
  EXPECT_GT(MostWritesInFlight(Run.Trace, File), (kIoSize + Largest - 1) / Largest + 1)
      << "writes by size:" << Shown << "; " << Describe(Run);
  for (const TNvmeRange& Extent : File)
    EXPECT_TRUE(Run.Trace.WritesCover(Extent.Lba, Extent.Blocks)) << Describe(Run);
}

}  // namespace

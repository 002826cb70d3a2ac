// A small file written again and again with -direct on the emulated NVMe
// drive: overwrite gives the drive the same blocks every pass and frees none
// of them; recreate frees the whole file between passes, which ext4 mounted
// with discard passes on as deallocates.
#include <gtest/gtest.h>

#include <regex>

#include "vm/vm_group.h"

namespace {

constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr std::uint64_t kFileBlocks = kFileBytes / kVmBlockSize;
// One-block reads that no file system makes: the step reads them during the
// idle pauses after passes 1 and 2, so its trace splits into the passes.
const std::vector<std::uint64_t> kPassMarks = {1002, 1006};

// A pattern that matches AText and nothing else.
std::string Literal(const std::string& AText) {
  static const std::regex Special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(AText, Special, R"(\$&)");
}

// The arguments of a run in AFolder, as its Options: line shows them.
std::string RunArguments(const std::string& AFolder, const std::string& AOptions) {
  return "-testpath " + AFolder + " -totalsize 256M -direct -passes 3 -idle 3s -metricsfile /tmp/run.prom " +
         AOptions;
}

// A run of three passes in the background whose output is printed once it
// has ended; in the idle pause after each of the first two passes (its
// metrics file says which), a mark. Its standard output, a file, shows a line
// only when the run flushes it.
std::string MarkedRun(const std::string& AFolder, const std::string& AOptions) {
  std::string Script = "kelvarin " + RunArguments(AFolder, AOptions) + " >/tmp/run.txt 2>&1 &\nRun=$!\n";
  for (std::size_t Pass = 0; Pass < kPassMarks.size(); ++Pass)
    Script += "until [ \"$(grep -cE '^kelvarin_(pass\\{.*\\} " + std::to_string(Pass + 1) +
              "|phase\\{.*\\} 2)$' /tmp/run.prom 2>/dev/null)\" = 2 ]; do\n"
              "  kill -0 $Run 2>/dev/null || break\n  sleep 0.1\ndone\n"
              "dd if=" +
              kVmDevice + " of=/dev/null bs=512 skip=" + std::to_string(kPassMarks[Pass]) +
              " count=1 iflag=direct 2>/dev/null\n";
  // The deletions' deallocates go out as ext4 commits: a sync has them reach
  // the drive before the step ends, however slow the machine.
  return Script + "wait $Run\nCode=$?\nsync\ncat /tmp/run.txt\nexit $Code";
}

class VmPasses : public TVmSuite<VmPasses> {
 protected:
  friend class TVmSuite<VmPasses>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({1024})) return;
    TVmGuest& Guest = Group.Guest();
    // Deletions reach the drive within a second: a pass that freed the file
    // would show it.
    Mount = Guest.AddStep("mount -t ext4 -o discard,commit=1 /dev/nvme0n1 /mnt");
    Overwrite = Guest.AddStep(MarkedRun("/mnt/over", "-keepfiles"));
    Recreate = Guest.AddStep(MarkedRun("/mnt/again", "-passmode recreate"));
    Group.Run();
  }

  // A run's lines: three passes of 0.25 GB, recreate's deletions between them.
  static void ExpectRunLines(const TVmStepResult& AStep, const std::string& AFolder,
                             const std::string& AOptions, bool ARecreate, bool AKept) {
    EXPECT_EQ(AStep.ExitCode, 0) << Describe(AStep);
    std::vector<std::string> Expected = {
        R"(Safe: Low pressure\. 1x TRIM thread\. Prealloc\.)", "Path: " + AFolder,
        R"(Flush: OnGB \| Adaptive: False \| SMART: False \| NVMeLogs: False)",
        Literal("Options: " + RunArguments(AFolder, AOptions)), R"(Pre-allocating 0 GB\.\.\.)"};
    for (int Pass = 1; Pass <= 3; ++Pass) {
      if (Pass > 1) Expected.push_back(R"(\[PASS\] )" + std::to_string(Pass) + " of 3");
      if (Pass > 1 && ARecreate) {
        Expected.push_back(R"(\[PASS\] Deleting bigfile\.bin took \d+ms)");
        Expected.push_back(R"(Pre-allocating 0 GB\.\.\.)");
      }
      Expected.push_back("Pass " + std::to_string(Pass) +
                         R"(: 0\.25 GB in \d:\d\d:\d\d, \d+ MB/s, slowest chunk \d+ms)");
    }
    Expected.push_back(R"(Complete\. Avg: \d+\.\d\d MB/s)");
    if (AKept) Expected.push_back("Files kept: " + AFolder);
    // The emulated drive's rate falls when the machine under it is busy: a
    // cliff and the cache line it gives are the host's, not the run's.
    auto Lines = OutputLines(AStep.Output);
    std::erase_if(Lines, [](const std::string& ALine) {
      return ALine.rfind("[CLIFF] ", 0) == 0 || ALine.rfind("Cache: ", 0) == 0;
    });
    ASSERT_EQ(Lines.size(), Expected.size()) << Describe(AStep);
    for (std::size_t I = 0; I < Lines.size(); ++I)
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(Expected[I]))) << Lines[I] << "\n" << Describe(AStep);
  }

  // The step's trace, one part a pass.
  static std::vector<TVmTrace> Passes(const TVmStepResult& AStep) {
    const std::vector<TVmTrace> Parts = AStep.Trace.SplitAt(kPassMarks);
    for (std::size_t Pass = 0; Pass < Parts.size(); ++Pass)
      EXPECT_GT(Parts[Pass].Count(TNvmeOp::noWrite), 0u) << "no write in pass " << Pass + 1;
    return Parts;
  }

  static TVmGroup Group;
  static int Mount, Overwrite, Recreate;
};

TVmGroup VmPasses::Group;
int VmPasses::Mount, VmPasses::Overwrite, VmPasses::Recreate;

TEST_F(VmPasses, OverwriteWritesTheSameBlocksEveryPassAndFreesNone) {
  const TVmStepResult& Step = Guest().Step(Overwrite);
  ExpectRunLines(Step, "/mnt/over", "-keepfiles", false, true);
  const std::vector<TNvmeRange> File = Guest().ImageFileBlocks("/over/bigfile.bin");
  ASSERT_EQ(SharedBlocks(File, File), kFileBlocks) << Describe(Step);

  // Each pass wrote every block of the file, and each once.
  const std::vector<TVmTrace> Parts = Passes(Step);
  for (std::size_t Pass = 0; Pass < Parts.size(); ++Pass) {
    EXPECT_EQ(SharedBlocks(Parts[Pass].WrittenBlocks(), File), kFileBlocks) << "pass " << Pass + 1;
    EXPECT_EQ(Parts[Pass].WritesWithin(File), kFileBlocks) << "pass " << Pass + 1;
  }
  // The TRIM worker's deletions reached the drive; nothing of the file did.
  EXPECT_GT(Step.Trace.Count(TNvmeOp::noDeallocate), 0u) << Describe(Step);
  EXPECT_EQ(SharedBlocks(Step.Trace.DeallocatedBlocks(), File), 0u) << Describe(Step);
}

TEST_F(VmPasses, RecreateHasTheDriveDeallocateThePassBeforeAsTheNextOneBegins) {
  const TVmStepResult& Step = Guest().Step(Recreate);
  ExpectRunLines(Step, "/mnt/again", "-passmode recreate", true, false);
  // The deletion is committed through the folder, and ext4 passes it on to
  // the drive then: the deallocates come in the next pass's part, after every
  // write of the pass before; on a slow machine the last of them may come
  // later still. Most of the file's blocks go in that burst, all of them by
  // the end (its file; the TRIM worker's are smaller).
  const std::vector<TVmTrace> Parts = Passes(Step);
  for (std::size_t Pass = 1; Pass < Parts.size(); ++Pass) {
    const auto Written = Parts[Pass - 1].WrittenBlocks();
    std::uint64_t Later = 0;
    for (std::size_t After = Pass; After < Parts.size(); ++After)
      Later += SharedBlocks(Written, Parts[After].DeallocatedBlocks());
    EXPECT_GE(SharedBlocks(Written, Parts[Pass].DeallocatedBlocks()), kFileBlocks / 2)
        << "pass " << Pass << "'s blocks, deallocated in pass " << Pass + 1 << ": " << Parts[Pass].Summary();
    EXPECT_GE(Later, kFileBlocks) << "pass " << Pass << "'s blocks, deallocated from pass " << Pass + 1
                                  << " on";
  }
}

}  // namespace

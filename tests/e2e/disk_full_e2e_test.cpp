#include <filesystem>
#include <regex>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

// Runs on a real file system that fills: a 300 MiB tmpfs.
class DiskFullE2E : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    if (IsSkipped()) return;
    FDisk = std::make_unique<TTmpfs>(FDir.Sub("disk"), 300LL << 20);
    if (!FDisk->Available()) GTEST_SKIP() << FDisk->Reason();
    WriteFileBytes(FDir.Sub("disk") + "/mine.txt", "the user's");
  }
  void TearDown() override {
    if (FDisk && FDisk->Available()) {
      // The user's file is untouched, and nothing of the run is left.
      EXPECT_EQ(ReadFileBytes(FDir.Sub("disk") + "/mine.txt"), "the user's");
      EXPECT_FALSE(fs::exists(FDir.Path() / "disk" / "run"));
    }
    FDisk.reset();
  }
  TChildResult RunOnDisk(std::vector<std::string> AArgs) {
    std::vector<std::string> Args = {"-testpath", HostPath(FDir.Path() / "disk" / "run")};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    TChildOptions Options = this->Options();
    return RunChild(Command(Args), Options, 600);
  }
  // The run's lines, without the stall lines and a TRIM worker's word that
  // it found the disk full too (the big file may fill it while the worker
  // writes: a race of the two, not of the run's end).
  std::vector<std::string> RunLines(const std::string& AOut) const {
    std::vector<std::string> Lines;
    for (std::string& Line : SplitLinesWithoutStalls(AOut))
      if (!std::regex_match(
              Line, std::regex(R"(\[WARNING\] TRIM worker \d+ fails \(.*\): trying again every \d+ ms)")))
        Lines.push_back(std::move(Line));
    return Lines;
  }
  static bool IsSystemError(const std::string& ALine) {
    return std::regex_match(ALine, std::regex(R"(EOSError: System Error\.  Code: \d+\.)"));
  }

  std::unique_ptr<TTmpfs> FDisk;
};

TEST_P(DiskFullE2E, DuringTheLoopTheRunEndsWithTheDiskFullError) {
  const TChildResult Result = RunOnDisk({"-totalsize", "1G", "-nopreallocate"});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = RunLines(Result.Out);
  ASSERT_EQ(Lines.size(), 5u) << Result.Out;
  EXPECT_TRUE(IsSystemError(Lines[3])) << Lines[3];
  if (!Target().Windows) {
    EXPECT_EQ(Lines[3] + "|" + Lines[4], "EOSError: System Error.  Code: 28.|No space left on device");
  }
}

// At a queue depth, the writes in flight end first, then the first one's
// failure ends the run as one write call's does.
TEST_P(DiskFullE2E, DuringAQueuedLoopTheRunEndsWithTheDiskFullError) {
  const TChildResult Result = RunOnDisk({"-totalsize", "1G", "-nopreallocate", "-qd", "8", "-iosize", "1M"});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = RunLines(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  EXPECT_EQ(Lines[3], "Options: -testpath " + HostPath(FDir.Path() / "disk" / "run") +
                          " -totalsize 1G -nopreallocate -qd 8 -iosize 1M");
  EXPECT_TRUE(IsSystemError(Lines[4])) << Lines[4];
  if (!Target().Windows) {
    EXPECT_EQ(Lines[4] + "|" + Lines[5], "EOSError: System Error.  Code: 28.|No space left on device");
  }
}

TEST_P(DiskFullE2E, DuringPreallocationTheRunEndsAfterItsLine) {
  const TChildResult Result = RunOnDisk({"-totalsize", "1G"});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = RunLines(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  EXPECT_EQ(Lines[3], "Pre-allocating 1 GB...");
  EXPECT_TRUE(IsSystemError(Lines[4])) << Lines[4];
}

INSTANTIATE_FOR_BOTH_BUILDS(DiskFullE2E);

}  // namespace

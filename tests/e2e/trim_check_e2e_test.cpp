#include <filesystem>
#include <regex>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

class TrimCheckE2E : public TargetTest {
 protected:
  // The run's lines with -trimcheck: the check comes right after the three
  // announcement lines, and the run goes on as without it.
  std::string CheckLine(const std::string& AFolder) {
    const TChildResult Result = Run({"-testpath", AFolder, "-totalsize", "0", "-trimcheck"}, 300);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    const auto Lines = SplitLinesWithoutStalls(Result.Out);
    EXPECT_EQ(Lines.size(), 6u) << Result.Out;
    if (Lines.size() != 6u) return "";
    EXPECT_EQ(Lines[2].rfind("Flush: ", 0), 0u) << Lines[2];
    EXPECT_EQ(Lines[4], "Pre-allocating 0 GB...");
    EXPECT_EQ(Lines[5], "Complete. Avg: 0.00 MB/s");
    return Lines[3];
  }
};

TEST_P(TrimCheckE2E, TellsWhatThisMachineCanShowAndTheRunGoesOn) {
  const std::string Line = CheckLine(HostPath(FDir.Path() / "run"));
  if (Target().Windows) {
    // Wine's volumes answer no storage query: the Windows code says it cannot tell.
    EXPECT_TRUE(
        std::regex_match(Line, std::regex(R"(TRIM: unknown \(Z:\\ does not answer the TRIM query: .+\))")))
        << Line;
  } else {
    EXPECT_TRUE(std::regex_match(Line, std::regex(R"(TRIM: (reaches the drive \(discard\)|)"
                                                  R"(does not reach the drive now: /.* is mounted without )"
                                                  R"(discard \(fstrim passes it later\)|)"
                                                  R"(does not reach the drive: .+ takes no TRIM|)"
                                                  R"(no drive under /.* \(.+\)|unknown \(.+\)))")))
        << Line;
  }
  EXPECT_FALSE(fs::exists(FDir.Path() / "run"));
}

TEST_P(TrimCheckE2E, ARamDiskHasNoDriveUnderIt) {
  TTmpfs Disk(FDir.Sub("ram"), 64 << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const std::string Mount = fs::canonical(FDir.Path() / "ram").string();
  const std::string Line = CheckLine(HostPath(FDir.Path() / "ram" / "run"));
  if (Target().Windows)
    EXPECT_EQ(Line.rfind("TRIM: unknown (", 0), 0u) << Line;
  else
    EXPECT_EQ(Line, "TRIM: no drive under " + Mount + " (tmpfs)");
}

INSTANTIATE_FOR_BOTH_BUILDS(TrimCheckE2E);

}  // namespace

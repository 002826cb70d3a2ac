#include <filesystem>
#include <regex>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

class HealthE2E : public TargetTest {
 protected:
  // The run's lines with -health, but for its options line: the health line
  // right after the three announcement lines and the options, and the run
  // goes on as without it.
  std::vector<std::string> HealthRun(const std::string& AFolder, const std::string& ATotalSize) {
    const std::string Csv = HostPath(FDir.Path() / "t.csv");
    const TChildResult Result =
        Run({"-testpath", AFolder, "-totalsize", ATotalSize, "-health", "-telemetrypath", Csv}, 300);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    auto Lines = SplitLinesWithoutStalls(Result.Out);
    EXPECT_EQ(Lines.size(), 7u) << Result.Out;
    if (Lines.size() != 7u) return {};
    EXPECT_EQ(Lines[3], "Options: -testpath " + AFolder + " -totalsize " + ATotalSize +
                            " -health -telemetrypath " + Csv);
    Lines.erase(Lines.begin() + 3);
    EXPECT_EQ(Lines[2].rfind("Flush: ", 0), 0u) << Lines[2];
    EXPECT_EQ(Lines[4], "Pre-allocating 0 GB...");
    EXPECT_EQ(Lines[5].rfind("Complete. Avg: ", 0), 0u) << Lines[5];
    return Lines;
  }
};

// On a RAM disk of the test's own no NVMe drive is under the folder: the line
// says why, no summary follows, and the telemetry leaves the cells the drive
// did not give empty.
TEST_P(HealthE2E, WithoutADriveToReadTheRunSaysWhyAndGoesOn) {
  TTmpfs Disk(FDir.Sub("ram"), 320 << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const std::string Folder = HostPath(FDir.Path() / "ram" / "run");
  const auto Lines = HealthRun(Folder, "256M");
  ASSERT_EQ(Lines.size(), 6u);
  const std::string Prefix = "Health: not available for " + Folder + " (";
  EXPECT_EQ(Lines[3].rfind(Prefix, 0), 0u) << Lines[3];
  EXPECT_GT(Lines[3].size(), Prefix.size() + 1);
  EXPECT_EQ(Lines[3].back(), ')');
  const std::string Csv = ReadFileBytes(FDir.Sub("t.csv"));
  const std::regex Row(R"(\d{4}-\d\d-\d\dT[\d:.]+,0\.(125|250),\d+,\d+,,\r\n)");
  std::size_t Rows = 0;
  for (std::sregex_iterator It(Csv.begin(), Csv.end(), Row), End; It != End; ++It) ++Rows;
  EXPECT_EQ(Rows, 2u) << Csv;
  EXPECT_FALSE(fs::exists(FDir.Path() / "ram" / "run"));
}

TEST_P(HealthE2E, ARamDiskHasNoBlockDeviceUnderIt) {
  if (Target().Windows) GTEST_SKIP() << "wine's drives answer no storage query at all";
  TTmpfs Disk(FDir.Sub("ram"), 64 << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const std::string Folder = HostPath(FDir.Path() / "ram" / "run");
  const auto Lines = HealthRun(Folder, "0");
  ASSERT_EQ(Lines.size(), 6u);
  EXPECT_EQ(Lines[3], "Health: not available for " + Folder + " (no block device under the folder)");
}

// No drive to read: no "Drive:" line, and the summary's drive says why, with
// each pass's figures null; the health's own line keeps its reason.
TEST_P(HealthE2E, WithoutADriveTheSummarysDriveSaysWhy) {
  TTmpfs Disk(FDir.Sub("ram"), 320 << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const std::string Folder = HostPath(FDir.Path() / "ram" / "run");
  const std::string Json = HostPath(FDir.Path() / "s.json");
  const TChildResult Result =
      Run({"-testpath", Folder, "-totalsize", "128M", "-health", "-passes", "2", "-jsonpath", Json}, 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 5u) << Result.Out;
  const std::string Prefix = "Health: not available for " + Folder + " (";
  ASSERT_EQ(Lines[4].rfind(Prefix, 0), 0u) << Lines[4];
  const std::string Reason = Lines[4].substr(Prefix.size(), Lines[4].size() - Prefix.size() - 1);
  for (const std::string& Line : Lines) EXPECT_EQ(Line.rfind("Drive:", 0), std::string::npos) << Line;
  const std::string Doc = ReadFileBytes(FDir.Sub("s.json"));
  EXPECT_NE(Doc.find("\n  \"drive\": {\n    \"device\": "), std::string::npos) << Doc;
  EXPECT_NE(Doc.find("    \"start\": null,\n    \"end\": null,\n    \"host_bytes\": null,"),
            std::string::npos)
      << Doc;
  EXPECT_NE(Doc.find("    \"kelvarin_bytes\": 268435456,\n"), std::string::npos) << Doc;
  EXPECT_NE(Doc.find("      \"drive\": null\n"), std::string::npos) << Doc;
  EXPECT_NE(Doc.find("    \"reason\": \"not available ("), std::string::npos) << Doc;
  EXPECT_FALSE(Reason.empty());
  // The system's words for its error, under wine too.
  EXPECT_EQ(Reason.find("no text from the system"), std::string::npos) << Reason;
}

INSTANTIATE_FOR_BOTH_BUILDS(HealthE2E);

}  // namespace

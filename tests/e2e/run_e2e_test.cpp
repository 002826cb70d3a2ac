#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class RunE2E : public TargetTest {
 protected:
  TChildResult RunIn(const std::vector<std::string>& AArgs, TChildOptions AOptions = {}) {
    TChildOptions Options = this->Options();
    Options.FileSizeLimit = AOptions.FileSizeLimit;
    return RunChild(Command(AArgs), Options, 600);
  }
  std::string Folder() const { return HostPath(FDir.Path() / "run"); }
  fs::path FolderPath() const { return FDir.Path() / "run"; }

  void ExpectLines(const std::string& AOut, const std::vector<std::string>& APatterns) {
    const auto Lines = SplitLinesWithoutStalls(AOut);
    ASSERT_EQ(Lines.size(), APatterns.size()) << AOut;
    for (std::size_t I = 0; I < Lines.size(); ++I)
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(APatterns[I]))) << Lines[I] << " !~ " << APatterns[I];
  }
  static std::string Quote(const std::string& AText) {
    return std::regex_replace(AText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  }
};

TEST_P(RunE2E, A1GiBRunPrintsItsLinesAndKeepsAFileOfZeros) {
  const TChildResult Result = RunIn({"-testpath", Folder(), "-totalsize", "1G", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0);
  ExpectLines(Result.Out,
              {Quote("Safe: Low pressure. 1x TRIM thread. Prealloc."), Quote("Path: " + Folder()),
               Quote("Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False"),
               Quote("Pre-allocating 1 GB..."), R"(Written: 1\.00/1 GB \| \d+ MB/s \| Lat: \d+ms)",
               R"(Complete\. Avg: \d+\.\d\d MB/s)", Quote("Files kept: " + Folder())});
  // The chunks filled the space reserved for them: no more, no less.
  ASSERT_EQ(fs::file_size(FolderPath() / "bigfile.bin"), 1u << 30);
  EXPECT_TRUE(FileIsAllZeros((FolderPath() / "bigfile.bin").string()));
  std::set<std::string> Left;
  for (const auto& Entry : fs::directory_iterator(FolderPath()))
    Left.insert(Entry.path().filename().string());
  EXPECT_EQ(Left, std::set<std::string>{"bigfile.bin"});
}

TEST_P(RunE2E, RandomDataFillsTheFileAndMaxEntropyEveryChunkAnew) {
  RunIn({"-testpath", Folder(), "-totalsize", "256M", "-keepfiles", "-randomdata"});
  const std::string Bytes = ReadFileBytes((FolderPath() / "bigfile.bin").string());
  ASSERT_EQ(Bytes.size(), 256u << 20);
  EXPECT_GT(std::count(Bytes.begin(), Bytes.end(), '\0'), 0);
  EXPECT_LT(std::count(Bytes.begin(), Bytes.end(), '\0'), 2 * (256 << 20) / 256);
  // The second chunk is the first again, every block of it.
  const TChunkScan Once = ScanChunks((FolderPath() / "bigfile.bin").string(), 128 << 20);
  EXPECT_EQ(Once.Chunks, 2u);
  EXPECT_EQ(Once.SameAsBefore, 1u);
  EXPECT_EQ(Once.RepeatedBlocks, (128u << 20) / 4096);

  // The next chunk is filled while the current one is written, from the
  // other of two buffers: a write that started before its fill ended, or a
  // fill into the buffer being written, would repeat blocks of a chunk before.
  const TChildResult Result =
      RunIn({"-testpath", Folder(), "-totalsize", "512M", "-keepfiles", "-maxentropy", "-nopreallocate"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ASSERT_EQ(fs::file_size(FolderPath() / "bigfile.bin"), 512u << 20);
  const TChunkScan Scan = ScanChunks((FolderPath() / "bigfile.bin").string(), 128 << 20);
  EXPECT_EQ(Scan.Chunks, 4u);
  EXPECT_EQ(Scan.SameAsBefore, 0u);
  EXPECT_EQ(Scan.RepeatedBlocks, 0u);
}

TEST_P(RunE2E, ATortureRunShowsItsEightTrimFilesAndLeavesNothingBehind) {
  TChildOptions Options = this->Options();
  TChild Child(Command({"-testpath", Folder(), "-mode", "torture", "-totalsize", "2G", "-nopreallocate",
                        "-flushmode", "always", "-nvmelogs"}),
               Options);
  std::set<std::string> Seen;
  std::string Probe;
  while (Child.Running() && (Seen.size() < 8 || Probe.empty())) {
    if (Probe.empty()) Probe = ReadFileBytes((FolderPath() / "probe.tmp").string());
    std::error_code Ignored;
    for (const auto& Entry : fs::directory_iterator(FolderPath(), Ignored)) {
      const std::string Name = Entry.path().filename().string();
      if (Name.rfind("trim_", 0) == 0) Seen.insert(Name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const TChildResult Result = Child.Wait(600);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Probe, std::string(1, '\0'));  // one byte of 0 while the run lasts
  EXPECT_EQ(Seen, (std::set<std::string>{"trim_0.tmp", "trim_1.tmp", "trim_2.tmp", "trim_3.tmp", "trim_4.tmp",
                                         "trim_5.tmp", "trim_6.tmp", "trim_7.tmp"}));
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 3u);
  EXPECT_EQ(Lines[Lines.size() - 3].rfind("Complete. Avg: ", 0), 0u);
  EXPECT_EQ(
      Lines[Lines.size() - 2],
      "NVMeLogs: Use PowerShell Get-StorageDiagnosticInfo. IOCTL_NVME_ADMIN_COMMAND requires C++ or driver.");
  EXPECT_EQ(Lines.back(), "Run: Get-PhysicalDisk | Get-StorageDiagnosticInfo -IncludeLog ErrorLog");
  EXPECT_FALSE(fs::exists(FolderPath()));
}

TEST_P(RunE2E, AUsersFileInTheFolderSurvivesAndTheFolderWithIt) {
  fs::create_directories(FolderPath() / "sub");
  WriteFileBytes((FolderPath() / "mine.txt").string(), "keep me");
  WriteFileBytes((FolderPath() / "trim_9.tmp").string(), "not this run's");
  for (const std::string Mode : {"safe", "torture"}) {
    const TChildResult Result = RunIn({"-testpath", Folder(), "-mode", Mode, "-totalsize", "256M"});
    EXPECT_EQ(Result.ExitCode, 0);
  }
  std::set<std::string> Left;
  for (const auto& Entry : fs::directory_iterator(FolderPath()))
    Left.insert(Entry.path().filename().string());
  EXPECT_EQ(Left, (std::set<std::string>{"mine.txt", "sub", "trim_9.tmp"}));
  EXPECT_EQ(ReadFileBytes((FolderPath() / "mine.txt").string()), "keep me");
}

// The opening lines: the three announcement lines, then, only when an option
// beyond those they tell was given, every argument as the program received
// it, before what the preparation found and the TRIM and health lines.
TEST_P(RunE2E, TheOpeningLinesShowTheArgumentsOfAnOptionBeyondThePlainOnes) {
  struct TOpeningCase {
    std::string Name;                // the folder's
    std::vector<std::string> Extra;  // after -testpath <folder>
    std::vector<std::string> Lines;  // after the three announcement lines, patterns
  };
  const std::string Json = HostPath(FDir.Path() / "a b.json");
  const std::vector<TOpeningCase> Cases = {
      {"plain", {"-TotalSize", "0", "-keepfiles", "-maxentropy"}, {Quote("Pre-allocating 0 GB...")}},
      {"a blank",
       {"-TotalSize", "0", "-Quiet", "-jsonpath", Json, "-keepfiles"},
       {Quote("Options: -testpath \"" + HostPath(FDir.Path() / "a blank") +
              "\" -TotalSize 0 -Quiet -jsonpath \"" + Json + "\" -keepfiles"),
        Quote("Pre-allocating 0 GB...")}},
      {"trim",
       {"-totalsize", "0", "-trimcheck", "-idle", "0:00:25", "-round", "1h30m"},
       {Quote("Options: -testpath " + HostPath(FDir.Path() / "trim") +
              " -totalsize 0 -trimcheck -idle 0:00:25 -round 1h30m"),
        "TRIM: .*", Quote("Pre-allocating 0 GB...")}},
      {"stale",
       {"-totalsize", "0", "-health"},
       {Quote("Options: -testpath " + HostPath(FDir.Path() / "stale") + " -totalsize 0 -health"),
        Quote("Cleared 1 temporary file left by an earlier run"), "Health: .*",
        Quote("Pre-allocating 0 GB...")}},
  };
  fs::create_directories(FDir.Path() / "stale");
  WriteFileBytes((FDir.Path() / "stale" / "trim_0.tmp").string(), std::string(4096, '\0'));
  for (const TOpeningCase& Case : Cases) {
    std::vector<std::string> Args = {"-testpath", HostPath(FDir.Path() / Case.Name)};
    Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
    const TChildResult Result = RunIn(Args);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    std::vector<std::string> Patterns = {
        Quote("Safe: Low pressure. 1x TRIM thread. Prealloc."),
        Quote("Path: " + HostPath(FDir.Path() / Case.Name)),
        Quote("Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False")};
    Patterns.insert(Patterns.end(), Case.Lines.begin(), Case.Lines.end());
    const auto Lines = SplitLinesWithoutStalls(Result.Out);
    ASSERT_GE(Lines.size(), Patterns.size()) << Result.Out;
    for (std::size_t I = 0; I < Patterns.size(); ++I)
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(Patterns[I]))) << Lines[I] << " !~ " << Patterns[I];
  }
}

TEST_P(RunE2E, ASizeOfZeroWritesNoChunkAndWithoutPreallocationNoLine) {
  // Files of an earlier run are cut to length, never appended to.
  fs::create_directories(FolderPath());
  WriteFileBytes((FolderPath() / "bigfile.bin").string(), "an earlier run");
  WriteFileBytes((FolderPath() / "probe.tmp").string(), "an earlier probe");
  const TChildResult Result =
      RunIn({"-testpath", Folder(), "-totalsize", "0", "-nopreallocate", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0);
  ExpectLines(Result.Out,
              {Quote("Safe: Low pressure. 1x TRIM thread. No prealloc = NTFS fragmentation stress."),
               Quote("Path: " + Folder()), "Flush: OnGB.*", R"(Complete\. Avg: 0\.00 MB/s)",
               Quote("Files kept: " + Folder())});
  EXPECT_EQ(fs::file_size(FolderPath() / "bigfile.bin"), 0u);
}

TEST_P(RunE2E, AFullDiskDuringTheLoopGivesTheTwoLineSystemError) {
  const TChildResult Result =
      RunIn({"-testpath", Folder(), "-totalsize", "1G", "-nopreallocate"}, {"", 300LL << 20, {}});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 5u) << Result.Out;
  EXPECT_TRUE(std::regex_match(Lines[3], std::regex(R"(EOSError: System Error\.  Code: \d+\.)"))) << Lines[3];
  EXPECT_FALSE(Lines[4].empty());
  EXPECT_FALSE(fs::exists(FolderPath()));
}

TEST_P(RunE2E, APreallocationThatDoesNotFitFailsAfterItsLine) {
  const TChildResult Result = RunIn({"-testpath", Folder(), "-totalsize", "1G"}, {"", 300LL << 20, {}});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  EXPECT_EQ(Lines[3], "Pre-allocating 1 GB...");
  EXPECT_TRUE(std::regex_match(Lines[4], std::regex(R"(EOSError: System Error\.  Code: \d+\.)"))) << Lines[4];
  EXPECT_FALSE(fs::exists(FolderPath()));
}

INSTANTIATE_FOR_BOTH_BUILDS(RunE2E);

}  // namespace

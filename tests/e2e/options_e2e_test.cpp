/*
 * Runs the program with single options and checks what each one changes: unbuffered writes, the
 * latency lines after the closing line, and the SVG chart. Most tests start a run to its end
 * through the fixture, then read the console lines by position or the files left in the temporary
 * folder. Positions count from the start of the output with stall lines taken out, so a new line
 * in the program's heading shifts these checks. The interrupted chart needs a child that can be
 * signalled while it writes.
 */
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

class OptionsE2E : public TargetTest {
 protected:
  TChildResult RunIn(const std::vector<std::string>& AArgs) {
    return RunChild(Command(AArgs), Options(), 600);
  }
  // The path as the program under test takes it; the checks on files go through FDir directly.
  std::string Folder() const { return HostPath(FDir.Path() / "run"); }
  std::string Svg() const { return HostPath(FDir.Path() / "chart.svg"); }

  // The chart is well-formed XML with one mark per chunk.
  void ExpectChart(std::size_t AChunks, const std::string& ANote) {
    const std::string Path = FDir.Sub("chart.svg");
    const std::string Document = ReadFileBytes(Path);
    ASSERT_FALSE(Document.empty());
    // Every nonzero status fails, including the shell's own when xmllint is not installed.
    EXPECT_EQ(std::system(("xmllint --noout " + Path).c_str()), 0) << "not well-formed XML";
    std::size_t Marks = 0;
    // The step by one moves the search past the start of the last match; without it the same mark
    // would be found forever.
    for (std::size_t At = 0; (At = Document.find("class=\"chunk\"", At)) != std::string::npos; ++At) ++Marks;
    EXPECT_EQ(Marks, AChunks);
    EXPECT_NE(Document.find(ANote), std::string::npos) << ANote;
  }
};

TEST_P(OptionsE2E, DirectWritesUnbufferedWhereTheFileSystemTakesIt) {
  // -keepfiles is what leaves bigfile.bin in place for the size check.
  const TChildResult Result = RunIn({"-testpath", Folder(), "-totalsize", "256M", "-direct", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(fs::file_size(FDir.Path() / "run" / "bigfile.bin"), 256u << 20);
}

TEST_P(OptionsE2E, DirectOnAFileSystemThatRefusesItSaysSoAfterTheCleanup) {
  if (Target().Windows) GTEST_SKIP() << "wine takes unbuffered writes on any file system";
  TTmpfs Disk(FDir.Sub("ram"), 0, "ramfs");
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  // A file beside the run folder, to show that the cleanup removes only what the run made.
  WriteFileBytes(FDir.Sub("ram") + "/mine.txt", "kept");
  const TChildResult Result = RunIn({"-testpath", FDir.Sub("ram") + "/run", "-totalsize", "256M", "-direct"});
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  // Exactly five lines: the options echo and then the error, with no closing line between or after
  // them.
  ASSERT_EQ(Lines.size(), 5u) << Result.Out;
  EXPECT_EQ(Lines[3], "Options: -testpath " + FDir.Sub("ram") + "/run -totalsize 256M -direct");
  EXPECT_EQ(Lines[4], "EFCreateError: Cannot create file \"" + FDir.Sub("ram") +
                          "/run/bigfile.bin\" for unbuffered writes (-direct): the file system refuses them. "
                          "Invalid argument");
  EXPECT_FALSE(fs::exists(FDir.Path() / "ram" / "run"));
  EXPECT_EQ(ReadFileBytes(FDir.Sub("ram") + "/mine.txt"), "kept");
}

// From AFirst on, every line is one operation's latency line; the write line
// of these buffered runs says whose times it shows.
void ExpectOperationLines(const std::vector<std::string>& ALines, std::size_t AFirst) {
  const std::regex Op(R"(Latency (write|flush|trim_truncate|trim_write|trim_delete|big_delete|probe|read): )"
                      R"(\d+ ops?, p50 (-|[0-9.]+ (us|ms|s)), p99 .*, max [0-9.]+ (us|ms|s))");
  const std::string Buffered = " (buffered: use -direct to see the drive's own)";
  for (std::size_t I = AFirst; I < ALines.size(); ++I) {
    std::string Line = ALines[I];
    if (Line.rfind("Latency write: ", 0) == 0) {
      EXPECT_TRUE(Line.ends_with(Buffered)) << Line;
      // The suffix check above does not stop the test, so the line may be shorter than the suffix.
      // For 40 characters against 47, min leaves an empty line where a plain subtraction would
      // wrap around.
      Line.resize(Line.size() - std::min(Line.size(), Buffered.size()));
    }
    EXPECT_TRUE(std::regex_match(Line, Op)) << ALines[I];
  }
}

TEST_P(OptionsE2E, LatencyStatsFollowTheClosingLine) {
  TChildResult Result = RunIn({"-testpath", Folder(), "-totalsize", "512M", "-latencystats"});
  EXPECT_EQ(Result.ExitCode, 0);
  auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 9u) << Result.Out;
  EXPECT_EQ(Lines[3], "Options: -testpath " + Folder() + " -totalsize 512M -latencystats");
  EXPECT_EQ(Lines[5].rfind("Complete. Avg: ", 0), 0u);
  EXPECT_TRUE(
      std::regex_match(Lines[6], std::regex(R"(Latency: p50 \d+ms \| p90 \d+ms \| p99 \d+ms \| p99\.9 \d+ms )"
                                            R"(\| max \d+ms \| over 1000ms: \d+ chunks, \d+ms total.*)")))
      << Lines[6];
  EXPECT_TRUE(std::regex_match(Lines[7], std::regex(R"(Probe stalls: \d+(, longest \d+ms)?)"))) << Lines[7];
  // Then each operation that ran, the chunks' write calls first.
  EXPECT_EQ(Lines[8].rfind("Latency write: 4 ops, p50 ", 0), 0u) << Lines[8];
  ExpectOperationLines(Lines, 8);

  Result = RunIn({"-testpath", Folder(), "-totalsize", "0", "-latencystats"});
  Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 7u) << Result.Out;
  EXPECT_EQ(Lines[5], "Complete. Avg: 0.00 MB/s");
  EXPECT_EQ(Lines[6], "Latency: no chunks written");
  // A run of size 0 may still show other operations, so the lines from here on are checked if
  // there are any; only the write line must be missing.
  ExpectOperationLines(Lines, 7);
  EXPECT_EQ(Result.Out.find("Latency write:"), std::string::npos) << Result.Out;
}

TEST_P(OptionsE2E, PlotPathChartsAFullAnEmptyAndAnInterruptedRun) {
  EXPECT_EQ(RunIn({"-testpath", Folder(), "-totalsize", "1G", "-plotpath", Svg()}).ExitCode, 0);
  // 1G in chunks of 128 MiB makes 8 marks. The next run writes to the same path, so its count of 0
  // also shows that the old chart was replaced.
  ExpectChart(8, "Safe: Low pressure. 1x TRIM thread. Prealloc.");

  EXPECT_EQ(RunIn({"-testpath", Folder(), "-totalsize", "0", "-plotpath", Svg()}).ExitCode, 0);
  ExpectChart(0, "No chunks were written");

  TChild Child(Command({"-testpath", Folder(), "-totalsize", "64G", "-nopreallocate", "-flushmode", "always",
                        "-plotpath", Svg()}),
               Options());
  // 384u << 20 is three chunks, which is where the lower bound on the marks below comes from.
  WaitUntilFileHolds(Child, (FDir.Path() / "run" / "bigfile.bin").string(), 384u << 20);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 0);
  const std::string Document = ReadFileBytes(FDir.Sub("chart.svg"));
  std::size_t Marks = 0;
  for (std::size_t At = 0; (At = Document.find("class=\"chunk\"", At)) != std::string::npos; ++At) ++Marks;
  EXPECT_GE(Marks, 3u);
  // How many chunks were done at the interrupt is not known beforehand, so the count just taken is
  // passed back in; what this call adds is the XML check and the note.
  ExpectChart(Marks, "Interrupted");
}

TEST_P(OptionsE2E, TheChartsGigabytesRoundHalfwayAwayFromZeroAsTheConsolesDo) {
  // Nine chunks are 1.125 GB: "1.13", as FormatGigabytes gives it everywhere else.
  EXPECT_EQ(RunIn({"-testpath", Folder(), "-totalsize", "1152M", "-plotpath", Svg()}).ExitCode, 0);
  // 9 times 128 MiB is 1152 MiB, or 1.125 GB, which binary floating point holds exactly. It is a
  // true tie: rounding half to even would show 1.12.
  ExpectChart(9, "written 1.13 GB of 1.13 GB");
}

INSTANTIATE_FOR_BOTH_BUILDS(OptionsE2E);

}  // namespace

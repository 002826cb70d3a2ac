#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/target.h"
#include "support/slow_fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kErase = "\r\x1b[2K";

class StatusLineE2E : public TargetTest {
 protected:
  fs::path FolderPath() const { return FDir.Path() / "run"; }
  std::vector<std::string> LongRun(const std::vector<std::string>& AExtra = {}) const {
    std::vector<std::string> Args = {"-testpath", HostPath(FolderPath()), "-totalsize", "16G",
                                     "-nopreallocate"};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Args;
  }
  // The Linux build with its standard error on a terminal of AColumns; the
  // terminal's bytes go to TerminalPath().
  // With AWithStdout, standard output goes to the terminal too, as on a
  // user's console, so the terminal shows what came before what.
  std::vector<std::string> OnTerminal(int AColumns, const std::string& AInterruptText,
                                      const std::vector<std::string>& AArgs, bool AWithStdout = false) const {
    std::vector<std::string> Argv = {"python3", KELVARIN_PTY_HELPER};
    if (AWithStdout) Argv.push_back("--stdout");
    Argv.push_back(std::to_string(AColumns));
    Argv.push_back(TerminalPath());
    if (!AInterruptText.empty()) Argv.push_back(AInterruptText);
    Argv.push_back("--");
    const std::vector<std::string> Program = Command(AArgs);
    Argv.insert(Argv.end(), Program.begin(), Program.end());
    return Argv;
  }
  std::string TerminalPath() const { return FDir.Sub("terminal.bin"); }
  // Waits until the loop has written two chunks, then a second more, in which
  // a status line would have been drawn four times; then stops the run.
  TChildResult StopAfterASecondOfWriting(TChild& AChild) const {
    WaitUntilFileHolds(AChild, (FolderPath() / "bigfile.bin").string(), 256u << 20);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    AChild.Signal(SIGINT);
    return AChild.Wait(300);
  }
  // The lines of an interrupted run, exactly as without a terminal; AExtra:
  // the options given beyond LongRun's, which its opening lines show.
  void ExpectInterruptedRunLines(const std::string& AOut, const std::vector<std::string>& AExtra = {}) const {
    EXPECT_EQ(AOut.find('\x1b'), std::string::npos);
    EXPECT_EQ(AOut.find("MB/s now"), std::string::npos);
    const auto Lines = SplitLinesWithoutStalls(AOut);
    ASSERT_GE(Lines.size(), 6u) << AOut;
    EXPECT_EQ(Lines[0], "Safe: Low pressure. 1x TRIM thread. No prealloc = NTFS fragmentation stress.");
    EXPECT_EQ(Lines[1], "Path: " + HostPath(FolderPath()));
    EXPECT_EQ(Lines[2], "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False");
    const std::regex Written(R"(Written: \d+\.\d\d/16 GB \| \d+ MB/s \| Lat: \d+ms)");
    const std::regex Complete(R"(Complete\. Avg: \d+\.\d\d MB/s)");
    std::size_t First = 3;
    if (!AExtra.empty()) {
      std::string Shown = "Options:";
      for (const std::string& Argument : LongRun(AExtra)) Shown += " " + Argument;
      EXPECT_EQ(Lines[First++], Shown);
    }
    int Warnings = 0, Closings = 0;
    for (std::size_t I = First; I < Lines.size(); ++I) {
      if (Lines[I] == "[WARNING] Graceful shutdown...") {
        ++Warnings;
        EXPECT_EQ(Lines[I - 1], "");
      } else if (std::regex_match(Lines[I], Complete)) {
        ++Closings;
      } else if (Lines[I].empty()) {
        EXPECT_TRUE(I + 1 < Lines.size() && Lines[I + 1] == "[WARNING] Graceful shutdown...") << AOut;
      } else {
        EXPECT_TRUE(std::regex_match(Lines[I], Written)) << Lines[I];
      }
    }
    EXPECT_EQ(Warnings, 1) << AOut;
    EXPECT_EQ(Closings, 1) << AOut;
  }
};

// The texts drawn on the terminal: every draw replaces the line, and the last
// leaves it erased.
std::vector<std::string> DrawnLines(const std::string& ATerminal) {
  std::vector<std::string> Drawn;
  for (std::size_t At = 0; At < ATerminal.size();) {
    EXPECT_EQ(ATerminal.compare(At, kErase.size(), kErase), 0) << "at " << At;
    At += kErase.size();
    const std::size_t Next = std::min(ATerminal.find(kErase, At), ATerminal.size());
    if (Next > At) Drawn.push_back(ATerminal.substr(At, Next - At));
    At = Next;
  }
  EXPECT_EQ(ATerminal.rfind(kErase) + kErase.size(), ATerminal.size()) << "the line is left erased";
  return Drawn;
}

// What a terminal that has both output streams shows, in its order: the
// lines printed, and the status line's texts, each drawn after an erase.
struct TShown {
  bool Line;  // else a status line drawn
  std::string Text;
};

std::vector<TShown> ShownInOrder(const std::string& ATerminal) {
  std::vector<TShown> Shown;
  for (std::size_t At = 0; At < ATerminal.size();) {
    if (ATerminal.compare(At, kErase.size(), kErase) == 0) {
      At += kErase.size();
      continue;
    }
    const std::size_t Next =
        std::min({ATerminal.find(kErase, At), ATerminal.find('\n', At), ATerminal.size()});
    const bool Line = Next < ATerminal.size() && ATerminal[Next] == '\n';
    Shown.push_back({Line, ATerminal.substr(At, Next - At)});
    At = Next + (Line ? 1 : 0);
  }
  return Shown;
}

TEST_P(StatusLineE2E, OnATerminalTheLineIsRewrittenInPlaceAndErasedAtTheEnd) {
  if (Target().Windows) GTEST_SKIP() << "a pseudo-terminal is a Linux terminal";
  struct TCase {
    int Columns;
    std::string Pattern;
  };
  const TCase Cases[] = {
      {120, R"(  \d{1,3}%  \d+\.\d\d/16 GB  (\d+|-) MB/s now  (\d+|-) MB/s avg  )"
            R"((\d+:\d\d(:\d\d)? left|-:-- left|stopping)  TRIM 1(  max \d+ms)?)"},
      // Shortened, never wrapped.
      {40,
       R"(  \d{1,3}%  (\d+|-) MB/s now(  (\d+|-) MB/s avg)?  (\d+:\d\d(:\d\d)? left|-:-- left|stopping))"},
  };
  for (const TCase& Case : Cases) {
    // Stopped as soon as a line has been drawn.
    const TChildResult Result = RunChild(OnTerminal(Case.Columns, " MB/s now", LongRun()), Options(), 600);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    ExpectInterruptedRunLines(Result.Out);
    const std::string Terminal = ReadFileBytes(TerminalPath());
    const std::vector<std::string> Drawn = DrawnLines(Terminal);
    ASSERT_FALSE(Drawn.empty()) << Terminal;
    for (const std::string& Line : Drawn) {
      EXPECT_LT(Line.size(), static_cast<std::size_t>(Case.Columns)) << Line;
      EXPECT_TRUE(std::regex_match(Line, std::regex(Case.Pattern))) << Line;
    }
    fs::remove_all(FolderPath());
  }
}

TEST_P(StatusLineE2E, QuietLeavesTheTerminalUntouched) {
  if (Target().Windows) GTEST_SKIP() << "a pseudo-terminal is a Linux terminal";
  TChild Child(OnTerminal(120, "", LongRun({"-quiet"})), Options());
  const TChildResult Result = StopAfterASecondOfWriting(Child);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  ExpectInterruptedRunLines(Result.Out, {"-quiet"});
  EXPECT_EQ(ReadFileBytes(TerminalPath()), "");
}

TEST_P(StatusLineE2E, WithStandardErrorRedirectedNothingIsWrittenThere) {
  TChild Child(Command(LongRun()), Options());
  const TChildResult Result = StopAfterASecondOfWriting(Child);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Result.Err, "");
  ExpectInterruptedRunLines(Result.Out);
}

// The loop's line goes with its last chunk, before that chunk's lines; the
// read-back then shows its own figures, until the line that closes it.
TEST_P(StatusLineE2E, TheReadBackHasALineOfItsOwnAndEachLineEndsBeforeItsPhasesClosingLines) {
  if (Target().Windows) GTEST_SKIP() << "a pseudo-terminal is a Linux terminal";
  // Slow enough for a few lines in each phase; the read-back is stopped at
  // its first line, during its first chunk of 3 s.
  TSlowFs Slow(FDir.Path().string(), {.WriteDelayMs = 400, .ReadDelayMs = 3000});
  if (!Slow.Available()) GTEST_SKIP() << Slow.Reason();
  const fs::path Run = fs::path(Slow.MountPoint()) / "run";
  const TChildResult Result = RunChild(
      OnTerminal(120, "reading back", {"-testpath", HostPath(Run), "-totalsize", "1G", "-verify"}, true),
      Options(), 600);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Result.Out, "");
  const std::string Terminal = ReadFileBytes(TerminalPath());
  const std::regex Writing(R"(  \d{1,3}%  \d+\.\d\d/1 GB  (\d+|-) MB/s now  (\d+|-) MB/s avg  )"
                           R"((\d+:\d\d left|-:-- left|stopping)  TRIM 1(  max \d+ms)?)");
  const std::regex ReadingBack(R"(  \d{1,3}%  \d+\.\d\d/1 GB  (\d+|-) MB/s now  (\d+|-) MB/s avg  )"
                               R"((\d+:\d\d left|-:-- left|stopping)  reading back)");
  enum { phWriting, phAtTheEnd, phReadingBack, phClosed } Phase = phWriting;
  int ReadBackLines = 0;
  for (const TShown& Shown : ShownInOrder(Terminal)) {
    if (Shown.Line) {
      if (Shown.Text.rfind("Written: 1.00/1 GB", 0) == 0) Phase = phAtTheEnd;
      if (Shown.Text.rfind("Complete. Avg: ", 0) == 0) Phase = phReadingBack;
      if (Shown.Text.rfind("Verify: ", 0) == 0) {
        EXPECT_EQ(Shown.Text, "Verify: stopped after 0.13 of 1.00 GB, 0 bad blocks in what was read");
        Phase = phClosed;
      }
      continue;
    }
    switch (Phase) {
      case phWriting:
        EXPECT_TRUE(std::regex_match(Shown.Text, Writing)) << Shown.Text;
        break;
      case phReadingBack:
        EXPECT_TRUE(std::regex_match(Shown.Text, ReadingBack)) << Shown.Text;
        ++ReadBackLines;
        break;
      default:
        ADD_FAILURE() << "drawn after its phase's last lines: " << Shown.Text;
    }
  }
  EXPECT_EQ(Phase, phClosed) << Terminal;
  EXPECT_GT(ReadBackLines, 0) << Terminal;
  EXPECT_FALSE(fs::exists(Run));
}

// A line that reports a pass or the GB written is never followed by a status
// line of older figures: neither the text drawn before the line nor one read
// from the feed before the line's figures were published.
TEST_P(StatusLineE2E, NoStatusLineDrawnAfterAConsoleLineShowsOlderFigures) {
  if (Target().Windows) GTEST_SKIP() << "a pseudo-terminal is a Linux terminal";
  // Slow enough for a few status lines in each pass.
  TSlowFs Slow(FDir.Path().string(), {.WriteDelayMs = 150});
  if (!Slow.Available()) GTEST_SKIP() << Slow.Reason();
  const fs::path Run = fs::path(Slow.MountPoint()) / "run";
  const TChildResult Result =
      RunChild(OnTerminal(120, "", {"-testpath", HostPath(Run), "-totalsize", "1G", "-passes", "3"}, true),
               Options(), 600);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Terminal = ReadFileBytes(TerminalPath());
  const std::regex PassLine(R"(\[PASS\] (\d+) of 3)");
  const std::regex WrittenLine(R"(Written: (\d+\.\d\d)/1 GB \| .* \| pass (\d+)/3)");
  const std::regex Status(R"(  \d{1,3}%  pass (\d+)/3  (\d+\.\d\d)/1 GB  .*)");
  int Pass = 1, Drawn = 0, Reports = 0;
  double GB = 0;
  std::smatch Match;
  for (const TShown& Shown : ShownInOrder(Terminal)) {
    if (Shown.Line) {
      if (std::regex_match(Shown.Text, Match, PassLine)) {
        Pass = std::stoi(Match[1]);
        GB = 0;
        ++Reports;
      } else if (std::regex_match(Shown.Text, Match, WrittenLine)) {
        Pass = std::stoi(Match[2]);
        GB = std::stod(Match[1]);
        ++Reports;
      }
      continue;
    }
    ASSERT_TRUE(std::regex_match(Shown.Text, Match, Status)) << Shown.Text;
    ++Drawn;
    const int ShownPass = std::stoi(Match[1]);
    const double ShownGB = std::stod(Match[2]);
    EXPECT_TRUE(ShownPass > Pass || (ShownPass == Pass && ShownGB >= GB))
        << "drawn after pass " << Pass << " at " << GB << " GB: " << Shown.Text;
  }
  EXPECT_EQ(Reports, 5) << Terminal;
  EXPECT_GT(Drawn, 3) << Terminal;
}

INSTANTIATE_FOR_BOTH_BUILDS(StatusLineE2E);

}  // namespace

// Kelvarin touches only its own files: what stands at one of their names in
// the test folder and is no regular file, a start that fails, the folder
// levels a run made and the files a killed run left.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class OwnFilesE2E : public TargetTest {
 protected:
  fs::path Run() const { return FDir.Path() / "run"; }
  // Every entry under AFolder, as relative paths.
  static std::vector<std::string> Entries(const fs::path& AFolder) {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::recursive_directory_iterator(AFolder))
      Names.push_back(Entry.path().lexically_relative(AFolder).string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string Refusal(const std::string& AName, const char* AWhy = "is not a regular file") const {
    return Text({"EInOutError: " + AName + " in the test folder " + AWhy, "[" + HostPath(Run()) + "]"});
  }
};

// A hard link is a second name of the user's own file, which a write would reach.
enum class TPlanted { plLink, plFolder, plFifo, plHardLink };

// The user's file outside the folder, and what was planted at a run file's name.
void Plant(TPlanted AKind, const fs::path& AAt, const fs::path& ATarget) {
  switch (AKind) {
    case TPlanted::plLink:
      fs::create_symlink(ATarget, AAt);
      break;
    case TPlanted::plFolder:
      fs::create_directory(AAt);
      break;
    case TPlanted::plFifo:
      ASSERT_EQ(::mkfifo(AAt.c_str(), 0644), 0);
      break;
    case TPlanted::plHardLink:
      fs::create_hard_link(ATarget, AAt);
      break;
  }
}

const char* RefusalReason(TPlanted AKind) {
  return AKind == TPlanted::plHardLink ? "has other names (hard links)" : "is not a regular file";
}

TEST_P(OwnFilesE2E, ARunFileNameThatIsNoRegularFileIsRefusedWithNothingChanged) {
  const fs::path Precious = FDir.Path() / "precious.txt";
  WriteFileBytes(Precious.string(), "the user's");
  const auto Stamp = fs::last_write_time(Precious);
  struct TCase {
    std::string Name;
    TPlanted Kind;
    std::vector<std::string> Extra;
  };
  const TCase Cases[] = {
      {"bigfile.bin", TPlanted::plLink, {}},
      {"bigfile.journal", TPlanted::plLink, {"-verify", "-keepfiles"}},
      {"probe.tmp", TPlanted::plLink, {}},
      {"trim_0.tmp", TPlanted::plLink, {}},
      {"trim_7.tmp", TPlanted::plLink, {"-mode", "torture"}},
      {"trim_203.tmp", TPlanted::plLink, {"-adaptivetrim"}},
      {"bigfile.bin", TPlanted::plFolder, {}},
      {"trim_0.tmp", TPlanted::plFolder, {}},
      {"bigfile.bin", TPlanted::plFifo, {}},
      {"probe.tmp", TPlanted::plFifo, {}},
      {"bigfile.journal", TPlanted::plFifo, {}},
      {"bigfile.bin", TPlanted::plHardLink, {}},
      {"bigfile.journal", TPlanted::plHardLink, {"-verify", "-keepfiles"}},
      {"probe.tmp", TPlanted::plHardLink, {}},
      {"trim_0.tmp", TPlanted::plHardLink, {}},
      {"trim_7.tmp", TPlanted::plHardLink, {"-mode", "torture"}},
      {"trim_203.tmp", TPlanted::plHardLink, {"-adaptivetrim"}},
  };
  for (const TCase& Case : Cases) {
    // Wine follows a file's link as the file itself: only the Linux build can see one.
    if (Target().Windows && Case.Kind == TPlanted::plLink) continue;
    fs::remove_all(Run());
    fs::create_directory(Run());
    Plant(Case.Kind, Run() / Case.Name, Precious);
    std::vector<std::string> Args{"-testpath", HostPath(Run()), "-totalsize", "128M"};
    Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
    const TChildResult Result = TargetTest::Run(Args, 120);
    const std::string Label = Case.Name + " as kind " + std::to_string(static_cast<int>(Case.Kind));
    ASSERT_FALSE(Result.TimedOut) << Label;
    EXPECT_EQ(Result.Out, Refusal(Case.Name, RefusalReason(Case.Kind))) << Label;
    EXPECT_EQ(Result.ExitCode, 1) << Label;
    EXPECT_EQ(Entries(Run()), std::vector<std::string>{Case.Name}) << Label;
    EXPECT_EQ(ReadFileBytes(Precious.string()), "the user's") << Label;
    EXPECT_EQ(fs::last_write_time(Precious), Stamp) << Label;
  }
}

TEST_P(OwnFilesE2E, VerifyOnlyRefusesAKeptFileThatIsNoRegularFile) {
  const fs::path Zero = "/dev/zero";
  struct TCase {
    std::string Name;
    TPlanted Kind;
  };
  const TCase Cases[] = {{"bigfile.journal", TPlanted::plLink},
                         {"bigfile.bin", TPlanted::plLink},
                         {"bigfile.journal", TPlanted::plFifo},
                         {"bigfile.bin", TPlanted::plFifo},
                         {"bigfile.bin", TPlanted::plFolder}};
  for (const TCase& Case : Cases) {
    if (Target().Windows && Case.Kind == TPlanted::plLink) continue;
    fs::remove_all(Run());
    fs::create_directory(Run());
    WriteFileBytes((Run() / "bigfile.bin").string(), std::string(4096, '\0'));
    WriteFileBytes((Run() / "bigfile.journal").string(),
                   "Kelvarin flush journal 1\nrun 0000000000000001\nchunk 4096\n");
    fs::remove(Run() / Case.Name);
    Plant(Case.Kind, Run() / Case.Name, Zero);
    const TChildResult Result = TargetTest::Run({"-testpath", HostPath(Run()), "-verifyonly"}, 120);
    ASSERT_FALSE(Result.TimedOut) << Case.Name;
    EXPECT_EQ(Result.Out, Refusal(Case.Name)) << Case.Name;
    EXPECT_EQ(Result.ExitCode, 1) << Case.Name;
  }
}

// -verifyonly only reads: kept files with other names are checked as they are,
// while a run that would write them is refused.
TEST_P(OwnFilesE2E, VerifyOnlyChecksKeptFilesThatHaveOtherNames) {
  const TChildResult Kept = TargetTest::Run(
      {"-testpath", HostPath(Run()), "-totalsize", "128M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Kept.ExitCode, 0) << Kept.Out;
  fs::create_hard_link(Run() / "bigfile.bin", FDir.Path() / "copy.bin");
  fs::create_hard_link(Run() / "bigfile.journal", FDir.Path() / "copy.journal");
  const TChildResult Check = TargetTest::Run({"-testpath", HostPath(Run()), "-verifyonly"});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
  EXPECT_NE(Check.Out.find(", 0 bad blocks"), std::string::npos) << Check.Out;
  const std::string Big = ReadFileBytes((Run() / "bigfile.bin").string());
  const TChildResult Again =
      TargetTest::Run({"-testpath", HostPath(Run()), "-totalsize", "128M", "-verify", "-keepfiles"});
  EXPECT_EQ(Again.Out, Refusal("bigfile.bin", "has other names (hard links)"));
  EXPECT_EQ(Again.ExitCode, 1);
  EXPECT_TRUE(ReadFileBytes((FDir.Path() / "copy.bin").string()) == Big);
}

// A kept run's evidence and the user's other outputs outlast every start
// that fails on an output path.
TEST_P(OwnFilesE2E, AStartThatFailsOnAnOutputChangesNothing) {
  TChildResult Kept = TargetTest::Run(
      {"-testpath", HostPath(Run()), "-totalsize", "128M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Kept.ExitCode, 0) << Kept.Out;
  const fs::path Svg = FDir.Path() / "user.svg", Json = FDir.Path() / "user.json";
  WriteFileBytes(Svg.string(), "the user's chart");
  WriteFileBytes(Json.string(), "the user's summary");
  const std::string Big = ReadFileBytes((Run() / "bigfile.bin").string());
  const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
  const fs::path Missing = FDir.Path() / "missing";
  const std::vector<std::vector<std::string>> Cases = {
      {"-jsonpath", HostPath(Missing / "x.json")},
      {"-verify", "-keepfiles", "-plotpath", HostPath(Missing / "p.svg")},
      {"-metricsfile", HostPath(Missing / "m.prom"), "-plotpath", HostPath(Svg), "-jsonpath", HostPath(Json)},
      {"-plotpath", HostPath(Svg), "-telemetrypath", HostPath(Missing / "t.csv")},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Args{"-testpath", HostPath(Run()), "-totalsize", "128M"};
    Args.insert(Args.end(), Case.begin(), Case.end());
    const TChildResult Result = TargetTest::Run(Args, 120);
    const std::string Failing = Case[Case.size() - (Case[0] == "-metricsfile" ? 5 : 1)];
    EXPECT_EQ(Result.Out.rfind("EFCreateError: Cannot create file \"" + Failing + "\". ", 0), 0u)
        << Result.Out;
    EXPECT_EQ(SplitLines(Result.Out).size(), 1u) << Result.Out;
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Entries(Run()), (std::vector<std::string>{"bigfile.bin", "bigfile.journal"})) << Case[0];
    EXPECT_TRUE(ReadFileBytes((Run() / "bigfile.bin").string()) == Big) << Case[0];
    EXPECT_EQ(ReadFileBytes((Run() / "bigfile.journal").string()), Journal) << Case[0];
    EXPECT_EQ(ReadFileBytes(Svg.string()), "the user's chart") << Case[0];
    EXPECT_EQ(ReadFileBytes(Json.string()), "the user's summary") << Case[0];
    EXPECT_FALSE(fs::exists(Missing));
  }
  const TChildResult Check = TargetTest::Run({"-testpath", HostPath(Run()), "-verifyonly"});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
  EXPECT_NE(Check.Out.find(", 0 bad blocks"), std::string::npos) << Check.Out;
}

TEST_P(OwnFilesE2E, TheFolderLevelsARunMadeGoWithItAndThoseThatWereThereStay) {
  const fs::path Before = FDir.Path() / "before";
  fs::create_directories(Before / "kept");
  WriteFileBytes((Before / "kept" / "mine.txt").string(), "the user's");
  struct TCase {
    fs::path TestPath;
    std::vector<std::string> Extra;
    int ExitCode;
    std::vector<std::string> Left;  // under Before afterwards
  };
  const TCase Cases[] = {
      {Before / "a" / "b" / "c", {}, 0, {"kept", "kept/mine.txt"}},
      {Before / "kept" / "a" / "b", {}, 0, {"kept", "kept/mine.txt"}},
      {Before / "a" / "b", {"-keepfiles"}, 0, {"a", "a/b", "a/b/bigfile.bin", "kept", "kept/mine.txt"}},
      // The telemetry file would stand where the folder stands: the start
      // fails once the folder is made, and takes its levels back.
      {Before / "x" / "y", {"-telemetrypath", HostPath(Before / "x" / "y")}, 1, {"kept", "kept/mine.txt"}},
  };
  for (const TCase& Case : Cases) {
    fs::remove_all(Before / "a");
    std::vector<std::string> Args{"-testpath", HostPath(Case.TestPath), "-totalsize", "128M"};
    Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
    const TChildResult Result = TargetTest::Run(Args, 120);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Out;
    EXPECT_EQ(Entries(Before), Case.Left) << Case.TestPath;
  }
}

// The cleanup removes a level only while it is the folder the run made: a
// folder put in the test folder's place stays, and so does the level above,
// which holds it now. On Linux the run's own files go with the folder it had.
TEST_P(OwnFilesE2E, AFolderPutInTheRunsPlaceOutlastsTheCleanup) {
  const fs::path Base = FDir.Path() / "base", Test = Base / "new" / "t", Moved = FDir.Path() / "t.moved";
  fs::create_directory(Base);
  TChild Child(
      Command({"-testpath", HostPath(Test), "-mode", "torture", "-totalsize", "64G", "-nopreallocate"}),
      Options());
  std::error_code Ignored;
  while (Child.Running() && !(fs::exists(Test / "bigfile.bin", Ignored) &&
                              fs::file_size(Test / "bigfile.bin", Ignored) >= (256u << 20)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Child.Running());
  fs::rename(Test, Moved);
  fs::create_directory(Test);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Entries(Base), (std::vector<std::string>{"new", "new/t"})) << Result.Out;
  // Windows refuses to move a folder the run has open; under wine the host
  // moves it all the same, and the Windows build names its files by path.
  if (!Target().Windows) {
    EXPECT_EQ(Entries(Moved), std::vector<std::string>{}) << Result.Out;
  }
}

TEST_P(OwnFilesE2E, AKilledRunsTemporaryFilesAreClearedButNeverItsEvidence) {
  fs::create_directory(Run());
  const std::vector<std::string> Stale = {"probe.tmp",  "trim_1.tmp", "trim_2.tmp",
                                          "trim_3.tmp", "trim_7.tmp", "trim_200.tmp"};
  // What a run leaves: a probe of one zero, TRIM files of zeros.
  for (const std::string& Name : Stale)
    WriteFileBytes((Run() / Name).string(), std::string(Name == "probe.tmp" ? 1 : 4096, '\0'));
  WriteFileBytes((Run() / "trim_x.tmp").string(), "the user's");
  WriteFileBytes((Run() / "bigfile.bin").string(), std::string(4096, '\0'));
  WriteFileBytes((Run() / "bigfile.journal").string(),
                 "Kelvarin flush journal 1\nrun 0000000000000001\nchunk 4096\n");
  // -verifyonly changes nothing, the stale files included.
  const TChildResult Check = TargetTest::Run({"-testpath", HostPath(Run()), "-verifyonly"});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
  EXPECT_EQ(Entries(Run()).size(), Stale.size() + 3);

  const TChildResult Result =
      TargetTest::Run({"-testpath", HostPath(Run()), "-totalsize", "0", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 4u) << Result.Out;
  EXPECT_EQ(Lines[3], "Cleared 6 temporary files left by an earlier run") << Result.Out;
  EXPECT_EQ(Entries(Run()), (std::vector<std::string>{"bigfile.bin", "trim_x.tmp"}));
  EXPECT_EQ(ReadFileBytes((Run() / "trim_x.tmp").string()), "the user's");
}

INSTANTIATE_FOR_BOTH_BUILDS(OwnFilesE2E);

}  // namespace

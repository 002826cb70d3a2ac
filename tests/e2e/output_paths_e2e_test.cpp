#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class OutputPathsE2E : public TargetTest {};

enum class TBuilds { bdBoth, bdLinux, bdWindows };

struct TCollision {
  TBuilds Builds;
  // What stands in the case's folder before the run.
  void (*Setup)(const fs::path& ADir);
  // "{D}" is the case's folder (the run's working folder), "{DU}" the same in
  // upper case; "/" is the build's separator.
  std::vector<std::string> Args;
  std::string Line;
};

void Nothing(const fs::path&) {}

// A kept run: big file and journal in "run".
void KeptRun(const fs::path& ADir) {
  fs::create_directories(ADir / "run");
  WriteFileBytes((ADir / "run" / "bigfile.bin").string(), "kept big file");
  WriteFileBytes((ADir / "run" / "bigfile.journal").string(), "kept journal");
}

// Each file's size and bytes (hashed), each folder and each link's target, by their place in ADir.
std::map<std::string, std::string> Snapshot(const fs::path& ADir) {
  std::map<std::string, std::string> Entries;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(ADir)) {
    const std::string Place = fs::relative(Entry.path(), ADir).string();
    if (Entry.is_symlink())
      Entries[Place] = "link to " + fs::read_symlink(Entry.path()).string();
    else if (Entry.is_directory())
      Entries[Place] = "folder";
    else {
      const std::string Bytes = ReadFileBytes(Entry.path().string());
      Entries[Place] = "file of " + std::to_string(Bytes.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(Bytes));
    }
  }
  return Entries;
}

const std::vector<TCollision>& Collisions() {
  static const std::vector<TCollision> Cases = {
      // The run's own files, by name.
      {TBuilds::bdBoth,
       Nothing,
       {"-verify", "-keepfiles", "-jsonpath", "{D}/run/bigfile.bin"},
       "-jsonpath names the run's own file bigfile.bin"},
      {TBuilds::bdBoth,
       Nothing,
       {"-verify", "-keepfiles", "-metricsfile", "{D}/run/bigfile.journal"},
       "-metricsfile names the run's own file bigfile.journal"},
      {TBuilds::bdBoth,
       KeptRun,
       {"-metricsfile", "{D}/run/bigfile.bin", "-verify"},
       "-metricsfile names the run's own file bigfile.bin"},
      {TBuilds::bdBoth,
       Nothing,
       {"-telemetrypath", "{D}/run/probe.tmp", "-plotpath", "{D}/run/trim_0.tmp"},
       "-telemetrypath names the run's own file probe.tmp"},
      {TBuilds::bdBoth,
       Nothing,
       {"-plotpath", "run/trim_203.tmp"},
       "-plotpath names the run's own file trim_203.tmp"},
      // The neighbour the metrics file is written through.
      {TBuilds::bdBoth,
       Nothing,
       {"-metricsfile", "{D}/out/probe"},
       "-metricsfile names the run's own file probe.tmp"},
      // Another run's folder: its journal is refused by its name.
      {TBuilds::bdBoth,
       KeptRun,
       {"-testpath", "{D}/other", "-metricsfile", "{D}/run/bigfile.journal"},
       "-metricsfile names the run's own file bigfile.journal"},
      // Two outputs, one file.
      {TBuilds::bdBoth,
       Nothing,
       {"-metricsfile", "x", "-jsonpath", "x"},
       "-metricsfile and -jsonpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-telemetrypath", "x", "-plotpath", "x"},
       "-telemetrypath and -plotpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-jsonpath", "x.tmp", "-metricsfile", "x"},
       "-metricsfile and -jsonpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-jsonpath", "s.json", "-telemetrypath", "s.json.tmp"},
       "-telemetrypath and -jsonpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-plotpath", "./out", "-jsonpath", "{D}/out"},
       "-plotpath and -jsonpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-telemetrypath", "{D}/missing/../out", "-metricsfile", "{D}/./out"},
       "-telemetrypath and -metricsfile name the same file"},
      // Links (Linux): a folder link, a file link and hard links.
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         KeptRun(ADir);
         fs::create_directory_symlink(ADir / "run", ADir / "link");
       },
       {"-metricsfile", "{D}/link/m.prom", "-jsonpath", "{D}/run/m.prom"},
       "-metricsfile and -jsonpath name the same file"},
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         KeptRun(ADir);
         fs::create_symlink(ADir / "run" / "bigfile.bin", ADir / "report.json");
       },
       {"-jsonpath", "{D}/report.json"},
       "-jsonpath names the run's own file bigfile.bin"},
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         KeptRun(ADir);
         fs::create_hard_link(ADir / "run" / "bigfile.bin", ADir / "copy.prom");
       },
       {"-verify", "-metricsfile", "{D}/copy.prom"},
       "-metricsfile names the run's own file bigfile.bin"},
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         WriteFileBytes((ADir / "a.csv").string(), "mine");
         fs::create_hard_link(ADir / "a.csv", ADir / "b.svg");
       },
       {"-telemetrypath", "a.csv", "-plotpath", "{D}/b.svg"},
       "-telemetrypath and -plotpath name the same file"},
      // -verifyonly writes its JSON document under the same rules.
      {TBuilds::bdBoth,
       KeptRun,
       {"-verifyonly", "-jsonpath", "{D}/run/bigfile.journal"},
       "-jsonpath names the run's own file bigfile.journal"},
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         KeptRun(ADir);
         fs::create_hard_link(ADir / "run" / "bigfile.bin", ADir / "check.json");
       },
       {"-verifyonly", "-jsonpath", "{D}/check.json"},
       "-jsonpath names the run's own file bigfile.bin"},
      // The latency picture, like the chart.
      {TBuilds::bdBoth,
       Nothing,
       {"-qosplotpath", "run/trim_0.tmp"},
       "-qosplotpath names the run's own file trim_0.tmp"},
      {TBuilds::bdBoth,
       Nothing,
       {"-plotpath", "{D}/x.svg", "-qosplotpath", "./x.svg"},
       "-plotpath and -qosplotpath name the same file"},
      {TBuilds::bdBoth,
       Nothing,
       {"-jsonpath", "q.svg", "-qosplotpath", "q.svg.tmp"},
       "-qosplotpath and -jsonpath name the same file"},
      {TBuilds::bdLinux,
       [](const fs::path& ADir) {
         KeptRun(ADir);
         fs::create_symlink(ADir / "run" / "bigfile.journal", ADir / "q.svg");
       },
       {"-qosplotpath", "{D}/q.svg"},
       "-qosplotpath names the run's own file bigfile.journal"},
      // Windows names are equal in any case.
      {TBuilds::bdWindows,
       Nothing,
       {"-metricsfile", "{D}/m.prom", "-jsonpath", "{DU}/M.PROM"},
       "-metricsfile and -jsonpath name the same file"},
      {TBuilds::bdWindows,
       KeptRun,
       {"-jsonpath", "{DU}/RUN/BigFile.Bin"},
       "-jsonpath names the run's own file bigfile.bin"},
      {TBuilds::bdWindows,
       Nothing,
       {"-plotpath", "out/TRIM_1.TMP"},
       "-plotpath names the run's own file trim_1.tmp"},
  };
  return Cases;
}

TEST_P(OutputPathsE2E, ClashingOutputsAreRefusedBeforeAnythingIsTouched) {
  const bool Windows = Target().Windows;
  int Index = 0;
  for (const TCollision& Case : Collisions()) {
    if (Case.Builds == (Windows ? TBuilds::bdLinux : TBuilds::bdWindows)) continue;
    const fs::path Dir = FDir.Path() / std::to_string(Index++);
    fs::create_directories(Dir);
    Case.Setup(Dir);
    std::string Upper = HostPath(Dir);
    std::transform(Upper.begin(), Upper.end(), Upper.begin(),
                   [](unsigned char C) { return std::toupper(C); });
    auto Expand = [&](std::string AArg) {
      for (const auto& [Mark, Text] : {std::pair{"{DU}", Upper}, {"{D}", HostPath(Dir)}})
        for (std::size_t At; (At = AArg.find(Mark)) != std::string::npos;)
          AArg.replace(At, std::strlen(Mark), Text);
      if (Windows) std::replace(AArg.begin(), AArg.end(), '/', '\\');
      return AArg;
    };
    std::vector<std::string> Args = {"-testpath", "{D}/run", "-totalsize", "64M"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    std::transform(Args.begin(), Args.end(), Args.begin(), Expand);
    const auto Before = Snapshot(Dir);
    TChildOptions Options = this->Options();
    Options.WorkDir = Dir.string();
    const TChildResult Result = RunChild(Command(Args), Options, 300);
    EXPECT_EQ(Result.Out, Text({"Exception: " + Case.Line})) << testing::PrintToString(Args);
    EXPECT_EQ(Result.ExitCode, 1) << testing::PrintToString(Args);
    EXPECT_EQ(Snapshot(Dir), Before) << testing::PrintToString(Args);
  }
}

// An output, or the temporary file it is written through, that is a second
// name of another file (a hard link) would write that file too: refused, on
// both builds, before anything is touched.
TEST_P(OutputPathsE2E, OutputsWithOtherNamesAreRefusedBeforeAnythingIsTouched) {
  struct TCase {
    std::vector<std::string> Args;  // "{D}" is the case's folder, "/" the build's separator
    std::string Linked;             // the name that is a second name of the user's file
    std::vector<std::string> Lines;
  };
  const TCase Cases[] = {
      {{"-telemetrypath", "{D}/t.csv"}, "t.csv", {"-telemetrypath names a file that has", "{D}/t.csv"}},
      {{"-plotpath", "p.svg"}, "p.svg", {"-plotpath names a file that has", "p.svg"}},
      {{"-qosplotpath", "{D}/q.svg"}, "q.svg", {"-qosplotpath names a file that has", "{D}/q.svg"}},
      {{"-metricsfile", "{D}/m.prom"}, "m.prom", {"-metricsfile names a file that has", "{D}/m.prom"}},
      {{"-metricsfile", "m.prom"}, "m.prom.tmp", {"The temporary file of -metricsfile has", "m.prom.tmp"}},
      {{"-jsonpath", "{D}/s.json"}, "s.json", {"-jsonpath names a file that has", "{D}/s.json"}},
      {{"-jsonpath", "{D}/s.json"}, "s.json.tmp", {"The temporary file of -jsonpath has", "{D}/s.json.tmp"}},
      {{"-verifyonly", "-jsonpath", "s.json"}, "s.json", {"-jsonpath names a file that has", "s.json"}},
  };
  const bool Windows = Target().Windows;
  int Index = 0;
  for (const TCase& Case : Cases) {
    const fs::path Dir = FDir.Path() / std::to_string(Index++);
    fs::create_directories(Dir / "other");
    WriteFileBytes((Dir / "other" / "victim.bin").string(), std::string(1000, 'v'));
    fs::create_hard_link(Dir / "other" / "victim.bin", Dir / Case.Linked);
    auto Expand = [&](std::string AArg) {
      if (const std::size_t At = AArg.find("{D}"); At != std::string::npos)
        AArg.replace(At, 3, HostPath(Dir));
      if (Windows) std::replace(AArg.begin(), AArg.end(), '/', '\\');
      return AArg;
    };
    std::vector<std::string> Args = {"-testpath", "{D}/run", "-totalsize", "64M"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    std::transform(Args.begin(), Args.end(), Args.begin(), Expand);
    const auto Before = Snapshot(Dir);
    TChildOptions Options = this->Options();
    Options.WorkDir = Dir.string();
    const TChildResult Result = RunChild(Command(Args), Options, 300);
    EXPECT_EQ(Result.Out, Text({"EInOutError: " + Case.Lines[0] + " other names (hard links)",
                                "[" + Expand(Case.Lines[1]) + "]"}))
        << testing::PrintToString(Args);
    EXPECT_EQ(Result.ExitCode, 1) << testing::PrintToString(Args);
    EXPECT_EQ(Snapshot(Dir), Before) << testing::PrintToString(Args);
  }
}

// The same folder and names that differ only where the file system tells them
// apart: every output is written, beside each other and the run's own files.
TEST_P(OutputPathsE2E, OutputsOfTheirOwnBesideTheRunsFilesAreWritten) {
  std::vector<std::string> Names = {"t.csv", "p.svg", "m.prom", "s.json"};
  if (!Target().Windows) Names[2] = "S.JSON";
  const fs::path Folder = FDir.Path() / "run";
  const TChildResult Result =
      Run({"-testpath", HostPath(Folder), "-totalsize", "64M", "-telemetrypath", HostPath(Folder / Names[0]),
           "-plotpath", HostPath(Folder / Names[1]), "-metricsfile", HostPath(Folder / Names[2]), "-jsonpath",
           HostPath(Folder / Names[3])});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  for (const std::string& Name : Names) EXPECT_GT(fs::file_size(Folder / Name), 0u) << Name;
  EXPECT_FALSE(fs::exists(Folder / "bigfile.bin"));
}

// An output that is a link is never followed: the latency picture, as the
// chart, refuses it before anything is touched.
TEST_P(OutputPathsE2E, APictureAtALinkIsRefusedBeforeAnythingIsTouched) {
  if (Target().Windows) GTEST_SKIP() << "links of the Linux file system";
  for (const char* Option : {"-plotpath", "-qosplotpath"}) {
    const fs::path Dir = FDir.Path() / Option;
    fs::create_directories(Dir);
    WriteFileBytes((Dir / "mine.svg").string(), "mine");
    fs::create_symlink(Dir / "mine.svg", Dir / "link.svg");
    const auto Before = Snapshot(Dir);
    const TChildResult Result =
        Run({"-testpath", HostPath(Dir / "run"), "-totalsize", "64M", Option, HostPath(Dir / "link.svg")});
    EXPECT_EQ(Result.Out, Text({"EFCreateError: Cannot create file \"" + HostPath(Dir / "link.svg") +
                                "\". Too many levels of symbolic links"}))
        << Option;
    EXPECT_EQ(Result.ExitCode, 1) << Option;
    EXPECT_EQ(Snapshot(Dir), Before) << Option;
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(OutputPathsE2E);

}  // namespace

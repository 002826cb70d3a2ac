#include <cstdlib>
#include <filesystem>

#include "base/version.h"
#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class CommandLineE2E : public TargetTest {
 protected:
  std::string Usage() const {
    const std::string Program = Target().Windows ? "Kelvarin.exe" : "kelvarin";
    const std::vector<std::string> Folders =
        Target().Windows
            ? std::vector<std::string>{"D:\\TRIM_Test", "E:\\Stress", "F:\\Test"}
            : std::vector<std::string>{"/mnt/nvme/trim_test", "/mnt/nvme/stress", "/mnt/nvme/test"};
    return Encoded(Text({
        "Kelvarin \u2013 NVMe Kelvarin Stress Test",
        std::string("Version ") + kProgramVersion + " \u2013 " + kProgramVersionDate,
        "",
        "Usage:",
        "  " + Program + " -testpath <folder> [options]",
        "",
        "Required:",
        "  -testpath <folder>      Folder on the target drive to test",
        "",
        "Modes:",
        "  -mode safe              Low pressure (default)",
        "  -mode torture           Maximum TRIM pressure",
        "  -mode kc3000            Pattern tuned for KC3000 EIFK31.3 bug",
        "",
        "Options:",
        "  -totalsize <bytes>      Size of big file (default 50GB)",
        "  -flushmode never|ongb|always",
        "  -nopreallocate          Disable SetLength() to force fragmentation",
        "  -keepfiles              Do not delete test files after run",
        "  -randomdata             Fill buffer with random bytes once",
        "  -maxentropy             Regenerate random buffer every write",
        "  -fragmentedtrim         Use sparse files + random seeks for TRIM",
        "  -adaptivetrim           Spawn extra TRIM threads on high latency",
        "  -smartpoll              Enable SMART poller (stub)",
        "  -nvmelogs               Print NVMe log instructions",
        "  -telemetrypath <file>   Write CSV telemetry",
        "  -direct                 Unbuffered write-through big file",
        "  -latencystats           Print latency percentiles at the end",
        "  -watchdog               Report a write still running after 5 s",
        "  -plotpath <file.svg>    Write an SVG latency chart",
        "  -quiet                  No live status line on the terminal",
        "  -metricsfile <file.prom> Live Prometheus metrics, replaced after every chunk",
        "  -jsonpath <file.json>   Write a JSON summary at the end",
        "  -verify                 Read every block back and check it",
        "  -verifyonly             Check a kept file after a power cut",
        "  -trimcheck              Tell whether freed space reaches the drive as TRIM",
        "  -health                 Read the drive's health once a second",
        "  -passes <n>             Write the big file n times (default 1)",
        "  -duration <time>        Repeat passes for a time: 90s, 30m, 8h, 2d",
        "  -passmode overwrite|recreate  Next pass rewrites the file or creates it anew",
        "  -idle <time>            Pause between passes: no writes, no TRIM",
        "  -untilsteady            Repeat passes until the write rate is steady",
        "  -round <time>           Steady-state round of writing time (default 60s)",
        "  -healthdevice <path>    The drive's NVMe controller, for -health (implies it)",
        "  -qos <op>:p<n>=<time>[,...]  Latency targets, e.g. write:p99.99=5ms,trim_truncate:max=15ms",
        "  -qosplotpath <file.svg> Write an SVG of each operation's latency by percentile",
        "  -qd <n>                 Write the big file with up to n writes in flight (1-256)",
        "  -iosize <bytes>         Size of each of those writes (default 1MB, up to 128MB)",
        "  -version                Print the version and exit",
        "",
        "Examples:",
        "  " + Program + " -testpath " + Folders[0] + " -mode kc3000",
        "  " + Program + " -testpath " + Folders[1] + " -mode torture -maxentropy",
        "  " + Program + " -testpath " + Folders[2] + " -nopreallocate -fragmentedtrim",
        "",
    }));
  }
};

TEST_P(CommandLineE2E, TheUsageTextComesByteForByteWithExitCode0) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {}, {""}, {"", ""}, {"-h"}, {"-H"}, {"--HELP"}, {"-Help"}, {"-h", "-foo"}}) {
    const TChildResult Result = Run(Args);
    EXPECT_EQ(Result.Out, Usage()) << testing::PrintToString(Args);
    EXPECT_EQ(Result.ExitCode, 0) << testing::PrintToString(Args);
  }
}

// On a console (a pseudo-terminal, which wine makes a console of) every
// character shows, in the terminal's UTF-8; redirected output keeps the ANSI
// code page above.
TEST_P(CommandLineE2E, OnAConsoleEveryCharacterShows) {
  TChildOptions Options = this->Options();
  Options.Env.push_back("LANG=C.UTF-8");
  auto OnConsole = [&](const std::vector<std::string>& AArgs) {
    std::string Line;
    for (const std::string& Part : Command(AArgs)) Line += "'" + Part + "' ";
    return RunChild({"script", "-qefc", Line, "/dev/null"}, Options, 120);
  };
  const fs::path Folder = FDir.Path() / "\u0416\u0443\u0440\u043d\u0430\u043b";  // "Журнал"
  const TChildResult Result = OnConsole({"-testpath", HostPath(Folder), "-totalsize", "0"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_NE(Result.Out.find("Path: " + HostPath(Folder) + "\r"), std::string::npos) << Result.Out;
  const TChildResult Usage = OnConsole({"-h"});
  EXPECT_NE(Usage.Out.find("Kelvarin \u2013 NVMe Kelvarin Stress Test"), std::string::npos) << Usage.Out;
}

TEST_P(CommandLineE2E, VersionPrintsTheProgramsVersionWithExitCode0) {
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{"-version"}, {"--version"}, {"-VERSION", "-foo"}}) {
    const TChildResult Result = Run(Args);
    EXPECT_EQ(Result.Out, Text({std::string("Kelvarin ") + kProgramVersion})) << testing::PrintToString(Args);
    EXPECT_EQ(Result.ExitCode, 0) << testing::PrintToString(Args);
  }
}

struct TErrorCase {
  std::vector<std::string> Args;
  std::string Line;
};

TEST_P(CommandLineE2E, ABadArgumentGivesOneErrorLineAndExitCode1) {
  TTempDir Dir;
  std::vector<TErrorCase> Cases = {
      {{"-foo", "-h"}, "Exception: Unknown parameter: -foo"},
      {{"-TestPath"}, "Exception: Missing value after -testpath"},
      {{"-testpath", ""}, "Exception: Missing value after -testpath"},
      {{"-MODE", "Torture", "-Mode", "FAST"}, "Exception: Unknown mode: fast"},
      {{"-flushmode", "Sometimes"}, "Exception: Unknown flushmode: sometimes"},
      {{"D:\\Test"}, "Exception: Unknown parameter: d:\\test"},
      {{"-testpath", Dir.Sub("x"), "-totalsize", "1e9"}, "Exception: Invalid totalsize: 1e9"},
      {{"-keepfiles"}, "Exception: TestPath required"},
      {{"-testpath", "c:\\stress"}, "Exception: Refusing to run on system drive"},
      {{"-testpath", "C:\\Stress", "-mode", "safe"}, "Exception: Refusing to run on system drive"},
      // An empty variable in a script: the empty word is dropped, and the next option is no folder.
      {{"-testpath", "", "-keepfiles"}, "Exception: Missing value after -testpath"},
      {{"-testpath", Dir.Sub("x"), "-plotpath", "-WATCHDOG"}, "Exception: Missing value after -plotpath"},
      {{"-testpath", Dir.Sub("x"), "-metricsfile", "-jsonpath"},
       "Exception: Missing value after -metricsfile"},
      {{"-testpath", Dir.Sub("x"), "-jsonpath"}, "Exception: Missing value after -jsonpath"},
      // The same rule for the options whose value is a size or a name.
      {{"-testpath", Dir.Sub("x"), "-totalsize", "-keepfiles"}, "Exception: Missing value after -totalsize"},
      {{"-testpath", Dir.Sub("x"), "-mode", "-Verify"}, "Exception: Missing value after -mode"},
      {{"-flushmode", "-version"}, "Exception: Missing value after -flushmode"},
      // The repeated run's options; a run for a time or until steady needs something to write.
      {{"-testpath", Dir.Sub("x"), "-passes", "0"}, "Exception: Invalid passes: 0"},
      {{"-testpath", Dir.Sub("x"), "-passes", "Two"}, "Exception: Invalid passes: two"},
      {{"-testpath", Dir.Sub("x"), "-passes", "16777217", "-verify"}, "Exception: Invalid passes: 16777217"},
      {{"-testpath", Dir.Sub("x"), "-duration", "90x"}, "Exception: Invalid duration: 90x"},
      {{"-testpath", Dir.Sub("x"), "-duration", "0"}, "Exception: Invalid duration: 0"},
      {{"-testpath", Dir.Sub("x"), "-duration", "-5m"}, "Exception: Invalid duration: -5m"},
      {{"-testpath", Dir.Sub("x"), "-passmode", "Append"}, "Exception: Unknown passmode: append"},
      {{"-testpath", Dir.Sub("x"), "-idle", "1.5s"}, "Exception: Invalid idle: 1.5s"},
      {{"-testpath", Dir.Sub("x"), "-round", "0s"}, "Exception: Invalid round: 0s"},
      {{"-testpath", Dir.Sub("x"), "-duration", "30M1H"}, "Exception: Invalid duration: 30m1h"},
      {{"-testpath", Dir.Sub("x"), "-idle", "0.5s"}, "Exception: Invalid idle: 0.5s"},
      {{"-testpath", Dir.Sub("x"), "-round", "1:60:00"}, "Exception: Invalid round: 1:60:00"},
      {{"-testpath", Dir.Sub("x"), "-totalsize", "1GiBB"}, "Exception: Invalid totalsize: 1gibb"},
      {{"-testpath", Dir.Sub("x"), "-duration", "30m", "-totalsize", "0"},
       "Exception: A repeated run needs a totalsize above 0"},
      {{"-testpath", Dir.Sub("x"), "-totalsize", "0", "-untilsteady"},
       "Exception: A repeated run needs a totalsize above 0"},
      {{"-testpath", Dir.Sub("x"), "-passes", "-idle"}, "Exception: Missing value after -passes"},
      // Values that the run's clocks and counters cannot hold, and a verdict that can never come.
      {{"-testpath", Dir.Sub("x"), "-duration", "9223372036854775807s"},
       "Exception: Invalid duration: 9223372036854775807s"},
      {{"-testpath", Dir.Sub("x"), "-idle", "31d"}, "Exception: Invalid idle: 31d"},
      {{"-testpath", Dir.Sub("x"), "-round", "2592001"}, "Exception: Invalid round: 2592001"},
      {{"-testpath", Dir.Sub("x"), "-passes", "9223372036854775807"},
       "Exception: Invalid passes: 9223372036854775807"},
      {{"-testpath", Dir.Sub("x"), "-passes", "4194305", "-totalsize", "1T"},
       "Exception: Invalid passes: 4194305"},
      {{"-testpath", Dir.Sub("x"), "-untilsteady", "-duration", "4m"},
       "Exception: -untilsteady needs five rounds of -round within -duration"},
      // A controller that is none, refused before any folder or output is made.
      {{"-testpath", Dir.Sub("x"), "-healthdevice", "/dev/null", "-jsonpath", Dir.Sub("s.json")},
       "Exception: -healthdevice /dev/null is not an NVMe controller"},
      {{"-testpath", Dir.Sub("x"), "-healthdevice", "\\\\.\\PhysicalDrive99", "-metricsfile",
        Dir.Sub("m.prom")},
       "Exception: -healthdevice \\\\.\\PhysicalDrive99 is not an NVMe controller"},
      {{"-testpath", Dir.Sub("x"), "-healthdevice", "/dev/nvme999"},
       "Exception: -healthdevice /dev/nvme999 is not an NVMe controller"},
      {{"-testpath", Dir.Sub("x"), "-healthdevice", "-health"},
       "Exception: Missing value after -healthdevice"},
      // The queue depth: a count of 1 to 256, writes of a power of two from 4 KiB to the chunk.
      {{"-testpath", Dir.Sub("x"), "-qd", "0"}, "Exception: Invalid qd: 0"},
      {{"-testpath", Dir.Sub("x"), "-QD", "257"}, "Exception: Invalid qd: 257"},
      {{"-testpath", Dir.Sub("x"), "-qd", "Deep"}, "Exception: Invalid qd: deep"},
      {{"-testpath", Dir.Sub("x"), "-qd", "-iosize"}, "Exception: Missing value after -qd"},
      {{"-testpath", Dir.Sub("x"), "-iosize", "2K"}, "Exception: Invalid iosize: 2k"},
      {{"-testpath", Dir.Sub("x"), "-qd", "4", "-iosize", "48K"}, "Exception: Invalid iosize: 48k"},
      {{"-testpath", Dir.Sub("x"), "-iosize", "256MiB"}, "Exception: Invalid iosize: 256mib"},
  };
  // Where "/" separates too, "C:/" is the system drive as well; and so is
  // every other spelling of a folder there, whatever drive the run is on.
  // The names are the test's own, so that a wrong run's folder is its alone.
  const std::string Name = Dir.Path().filename().string();
  const std::vector<std::string> OnTheSystemDrive = {"C:/Stress",
                                                     "c:/",
                                                     "c:" + Name + "a",
                                                     "\\\\?\\C:\\" + Name + "b",
                                                     "\\\\.\\C:\\" + Name + "c",
                                                     "C:" + Name + "d\\..\\" + Name + "e",
                                                     "//?/c:/" + Name + "f"};
  if (Target().Windows)
    for (const std::string& Path : OnTheSystemDrive)
      Cases.push_back({{"-testpath", Path, "-totalsize", "0", "-keepfiles"},
                       "Exception: Refusing to run on system drive"});
  for (const TErrorCase& Case : Cases) {
    const TChildResult Result = Run(Case.Args);
    EXPECT_EQ(Result.Out, Text({Case.Line})) << testing::PrintToString(Case.Args);
    EXPECT_EQ(Result.ExitCode, 1) << testing::PrintToString(Case.Args);
    EXPECT_EQ(Result.Err, "");
  }
  EXPECT_TRUE(fs::is_empty(Dir.Path()));
  EXPECT_FALSE(fs::exists(FDir.Path() / "-keepfiles"));
  if (Target().Windows) {
    const char* Prefix = std::getenv("WINEPREFIX");
    const fs::path DriveC = (Prefix ? fs::path(Prefix) : fs::path(std::getenv("HOME")) / ".wine") / "drive_c";
    for (const auto& Entry : fs::directory_iterator(DriveC))
      EXPECT_NE(Entry.path().filename().string().rfind(Name, 0), 0u) << Entry.path();
  }
}

// Only the system drive is refused: the spellings refused there take a
// folder on another drive (the run's own folder is on Z:).
TEST_P(CommandLineE2E, AFolderOffTheSystemDriveIsTakenInAnySpelling) {
  if (!Target().Windows) GTEST_SKIP() << "drive letters and their prefixes are Windows' own";
  TTempDir Dir;
  const std::string Folder = HostPath(Dir.Path());
  for (const std::string& Path : std::vector<std::string>{"\\\\?\\" + Folder + "\\a", Folder + "\\b\\..\\c",
                                                          "z" + Folder.substr(1) + "\\d", "z:e"}) {
    const TChildResult Result = Run({"-testpath", Path, "-totalsize", "0", "-keepfiles"});
    EXPECT_EQ(Result.ExitCode, 0) << Path << Result.Out;
    const auto Lines = SplitLinesWithoutStalls(Result.Out);
    ASSERT_FALSE(Lines.empty()) << Path;
    EXPECT_EQ(Lines.back(), "Files kept: " + Path);
  }
  for (const char* Made : {"a", "c", "d"}) EXPECT_TRUE(fs::exists(Dir.Path() / Made / "bigfile.bin")) << Made;
  EXPECT_TRUE(fs::exists(FDir.Path() / "e" / "bigfile.bin"));
}

TEST_P(CommandLineE2E, AFolderHoldingWindowsIsRefusedBeforeAnythingIsCreated) {
  TTempDir Dir;
  fs::create_directories(Dir.Path() / "Windows");
  const TChildResult Result = Run({"-testpath", HostPath(Dir.Path())});
  EXPECT_EQ(Result.Out, Text({"Exception: Refusing to run on system drive"}));
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_FALSE(fs::exists(Dir.Path() / "probe.tmp"));
}

TEST_P(CommandLineE2E, AFolderThatCannotBeCreatedGivesTheSystemText) {
  TTempDir Dir;
  WriteFileBytes(Dir.Sub("file"), "user data");
  const TChildResult Result = Run({"-testpath", HostPath(Dir.Path() / "file" / "sub")});
  const auto Lines = SplitLines(Result.Out);
  ASSERT_EQ(Lines.size(), 2u) << Result.Out;
  EXPECT_EQ(Lines[0].rfind("EInOutError: ", 0), 0u) << Lines[0];
  // The level that could not be made.
  EXPECT_EQ(Lines[1], "[" + HostPath(Dir.Path() / "file") + "]");
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(ReadFileBytes(Dir.Sub("file")), "user data");
}

INSTANTIATE_FOR_BOTH_BUILDS(CommandLineE2E);

}  // namespace

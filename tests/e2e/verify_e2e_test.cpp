#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/slow_fs.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kMiB = 1 << 20;

// What every test here has: the run's lines against patterns, and the run's
// own files.
class VerifyTest : public TargetTest {
 protected:
  static std::string Quote(const std::string& AText) {
    return std::regex_replace(AText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  }
  void ExpectLines(const std::vector<std::string>& ALines, const std::vector<std::string>& APatterns,
                   const std::string& AOut) {
    ASSERT_EQ(ALines.size(), APatterns.size()) << AOut;
    for (std::size_t I = 0; I < ALines.size(); ++I)
      EXPECT_TRUE(std::regex_match(ALines[I], std::regex(APatterns[I])))
          << ALines[I] << " !~ " << APatterns[I];
  }
  // The lines from the closing line of the loop on, without the stall lines
  // and, of a repeated run, the cache line: a small buffered run may see the
  // system's own write cache fill, as it may stall.
  std::vector<std::string> AfterTheLoop(const std::string& AOut) const {
    auto Lines = SplitLinesWithoutStalls(AOut);
    const auto Complete = std::find_if(Lines.begin(), Lines.end(), [](const std::string& ALine) {
      return ALine.rfind("Complete. Avg: ", 0) == 0;
    });
    if (Complete == Lines.end()) return {};
    std::vector<std::string> After(Complete + 1, Lines.end());
    std::erase_if(After, [](const std::string& ALine) { return ALine.rfind("Cache: ", 0) == 0; });
    return After;
  }
  // How the build under test reads back from AFolder's file system: wine
  // takes unbuffered reads anywhere; tmpfs takes them only on newer kernels.
  // Without them, after a cache drop where a page was seen to leave the
  // cache, and through the cache where it stays (ramfs).
  std::string Unbuffered(const fs::path& AFolder) const {
    if (Target().Windows) return "unbuffered";
    const fs::path Probe = AFolder / "direct.probe";
    WriteFileBytes(Probe.string(), std::string(4096, 'x'));
    int Fd = ::open(Probe.c_str(), O_RDONLY | O_DIRECT);
    std::string How = "unbuffered";
    if (Fd < 0) {
      Fd = ::open(Probe.c_str(), O_RDONLY);
      How = PageLeavesTheCache(Fd) ? "after a cache drop" : "through the cache";
    }
    ::close(Fd);
    fs::remove(Probe);
    return How;
  }
  static bool PageLeavesTheCache(int AFd) {
    ::fsync(AFd);
    ::posix_fadvise(AFd, 0, 0, POSIX_FADV_DONTNEED);
    unsigned char In = 1;
    void* Map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, AFd, 0);
    if (Map == MAP_FAILED) return false;
    if (::mincore(Map, 4096, &In) != 0) In = 1;
    ::munmap(Map, 4096);
    return (In & 1) == 0;
  }
  static std::string ReadBackLine(const std::string& AGB, const std::string& AHow, const std::string& ABad) {
    return "Verify: " + Quote(AGB) + R"( GB read back )" + AHow + R"( in \d+\.\d\d s \(\d+ MB/s\), )" + ABad;
  }
  // Both lab files, in the test's own folder (off any mounted file system).
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  std::vector<std::string> LabFiles() const {
    return {"-jsonpath", HostPath(Json()), "-metricsfile", HostPath(Prom())};
  }
  // What the two files tell: check_summary.py's verdict on the summary with
  // ASummaryArgs, and the metrics' outcome and bad blocks.
  void ExpectLabFiles(const std::vector<std::string>& ASummaryArgs, int ARunFinished, int ABadBlocks) const {
    if (FindProgram("python3").empty())
      ADD_FAILURE() << "python3 is not installed";
    else
      EXPECT_EQ(CheckSummary(Json(), ASummaryArgs), "ok\n") << ReadFileBytes(Json());
    const std::string Metrics = ReadFileBytes(Prom());
    EXPECT_EQ(SampleValue(Metrics, "kelvarin_run_finished"), ARunFinished) << Metrics;
    EXPECT_EQ(SampleValue(Metrics, "kelvarin_verify_bad_blocks"), ABadBlocks) << Metrics;
    EXPECT_EQ(PromtoolVerdict(Prom()), "");
  }
  static std::set<std::string> Files(const fs::path& AFolder) {
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(AFolder)) Names.insert(Entry.path().filename().string());
    return Names;
  }
};

// On the test's own folder, which takes unbuffered reads.
class VerifyE2E : public VerifyTest {
 protected:
  fs::path Run() const { return FDir.Path() / "run"; }
  TChildResult RunWith(const std::vector<std::string>& AArgs) const {
    std::vector<std::string> Args = {"-testpath", HostPath(Run())};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunChild(Command(Args), Options(), 600);
  }
};

TEST_P(VerifyE2E, EveryKindOfDataComesBackWithNoBadBlock) {
  for (const std::vector<std::string>& Data :
       {std::vector<std::string>{}, {"-randomdata"}, {"-maxentropy"}}) {
    SCOPED_TRACE(testing::PrintToString(Data));
    std::vector<std::string> Args = {"-totalsize", "384M", "-verify"};
    Args.insert(Args.end(), Data.begin(), Data.end());
    const TChildResult Result = RunWith(Args);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    std::string Shown = "Options: -testpath " + HostPath(Run());
    for (const std::string& Argument : Args) Shown += " " + Argument;
    ExpectLines(SplitLinesWithoutStalls(Result.Out),
                {Quote("Safe: Low pressure. 1x TRIM thread. Prealloc."), Quote("Path: " + HostPath(Run())),
                 Quote("Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False"), Quote(Shown),
                 Quote("Pre-allocating 0 GB..."), R"(Complete\. Avg: \d+\.\d\d MB/s)",
                 ReadBackLine("0.38", Unbuffered(FDir.Path()), "0 bad blocks")},
                Result.Out);
    EXPECT_FALSE(fs::exists(Run()));
  }
}

TEST_P(VerifyE2E, KeptFilesPassVerifyOnlyUntilARunWithoutVerifyReplacesThem) {
  TChildResult Result = RunWith({"-totalsize", "384M", "-verify", "-keepfiles", "-flushmode", "always"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(AfterTheLoop(Result.Out),
              {ReadBackLine("0.38", Unbuffered(FDir.Path()), "0 bad blocks"),
               Quote("Files kept: " + HostPath(Run()))},
              Result.Out);
  EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal"}));
  // A record after each flush, each one the bytes written before it, and
  // the end of a run that wrote all it set out to.
  const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
  EXPECT_TRUE(std::regex_match(
      Journal, std::regex("Kelvarin flush journal 1\nrun [0-9a-f]{16}\nchunk 134217728\n"
                          "flushed 134217728\nflushed 268435456\nflushed 402653184\nended 402653184\n")))
      << Journal;

  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {ReadBackLine("0.38", Unbuffered(FDir.Path()), "0 bad blocks"),
               Quote("Verify: the run ended cleanly; 0.38 GB flushed and intact")},
              Result.Out);
  EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal"}));
  EXPECT_EQ(ReadFileBytes((Run() / "bigfile.journal").string()), Journal);

  // The journal described the big file that this run overwrites.
  Result = RunWith({"-totalsize", "128M", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Files(Run()), std::set<std::string>{"bigfile.bin"});
}

struct TVerifyOnlyVerdict {
  const char* Name;
  void (*Damage)(const fs::path& ARun);  // what happens to the kept files
  const char* Outcome;
  int ExitCode;
  const char* ErrorKind;  // null: no error
};

// -jsonpath gives -verifyonly's verdict in one document, whose exit code is
// the process's, also for files it cannot use.
TEST_P(VerifyE2E, VerifyOnlyWritesItsFiguresAndVerdictToTheJsonPath) {
  const TVerifyOnlyVerdict Cases[] = {
      {"intact", [](const fs::path&) {}, "intact", 0, nullptr},
      {"a flushed byte flipped",
       [](const fs::path& ARun) {
         std::fstream Out(ARun / "bigfile.bin", std::ios::in | std::ios::out | std::ios::binary);
         Out.seekp(4096 + 100);
         Out.put('\x5a');
       },
       "data_lost", 1, nullptr},
      {"no big file", [](const fs::path& ARun) { fs::remove(ARun / "bigfile.bin"); }, "failed", 1,
       "EFOpenError"},
  };
  for (const TVerifyOnlyVerdict& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Run());
    TChildResult Result = RunWith({"-totalsize", "128M", "-verify", "-keepfiles", "-flushmode", "always"});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
    Case.Damage(Run());
    Result = RunWith({"-verifyonly", "-jsonpath", HostPath(Json())});
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Out;
    const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
    std::vector<std::string> Fields;
    for (const auto& Item : Document.items()) Fields.push_back(Item.key());
    EXPECT_EQ(Fields, (std::vector<std::string>{"program", "version", "schema_version", "host", "settings",
                                                "start_time", "end_time", "duration_seconds", "verify",
                                                "kept", "outcome", "exit_code", "error"}));
    EXPECT_EQ(Document["schema_version"], 1);
    EXPECT_EQ(Document["settings"]["verifyonly"], true);
    EXPECT_EQ(Document["settings"]["jsonpath"], HostPath(Json()));
    EXPECT_EQ(Document["outcome"], Case.Outcome) << Document.dump(2);
    EXPECT_EQ(Document["exit_code"], Case.ExitCode);
    if (Case.ErrorKind) {
      EXPECT_EQ(Document["error"]["kind"], Case.ErrorKind) << Document.dump(2);
      EXPECT_TRUE(Document["verify"].is_null() && Document["kept"].is_null()) << Document.dump(2);
      continue;
    }
    EXPECT_TRUE(Document["error"].is_null()) << Document.dump(2);
    const int Lost = Case.ExitCode;
    EXPECT_EQ(Document["verify"]["bytes_read"], 134217728);
    EXPECT_EQ(Document["verify"]["bad_blocks"], Lost);
    EXPECT_EQ(Document["verify"]["bad_block_kinds"]["checksum"], Lost);
    EXPECT_EQ(Document["kept"]["run_ended"], true);
    EXPECT_EQ(Document["kept"]["flushed_bytes"], 134217728);
    EXPECT_EQ(Document["kept"]["flushed_blocks_intact"], 32768 - Lost);
    EXPECT_EQ(Document["kept"]["flushed_blocks_not_intact"], Lost);
    EXPECT_TRUE(Document["kept"]["never_written_bytes"].is_null());
  }
}

TEST_P(VerifyE2E, VerifyOnlyWithoutItsFilesSaysWhichOneAndDeletesNothing) {
  fs::create_directories(Run());
  WriteFileBytes((Run() / "mine.txt").string(), "the user's");
  const std::string NotFound = Target().Windows ? ".+" : "No such file or directory";
  TChildResult Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1);
  ExpectLines(
      SplitLines(Result.Out),
      {"EFOpenError: Cannot open file \"" + Quote(HostPath(Run() / "bigfile.journal")) + "\"\\. " + NotFound},
      Result.Out);

  WriteFileBytes((Run() / "bigfile.journal").string(),
                 "Kelvarin flush journal 1\nrun 0123456789abcdef\nchunk 134217728\nflushed 134217728\n");
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1);
  ExpectLines(
      SplitLines(Result.Out),
      {"EFOpenError: Cannot open file \"" + Quote(HostPath(Run() / "bigfile.bin")) + "\"\\. " + NotFound},
      Result.Out);

  WriteFileBytes((Run() / "bigfile.journal").string(), "a note of the user's\n");
  WriteFileBytes((Run() / "bigfile.bin").string(), "");
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out,
            Text({"Exception: Not a Kelvarin flush journal: " + HostPath(Run() / "bigfile.journal")}));
  EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal", "mine.txt"}));
  EXPECT_EQ(ReadFileBytes((Run() / "mine.txt").string()), "the user's");
}

struct TJournalLie {
  const char* Name;
  std::string Records;  // what follows the kept journal's head
  std::vector<std::string> Lines;
  int ExitCode;
};

TEST_P(VerifyE2E, VerifyOnlyReadsAJournalThatLiesOnlyAsFarAsTheBigFileGoes) {
  TChildResult Result = RunWith({"-totalsize", "256M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  const fs::path JournalFile = Run() / "bigfile.journal";
  const std::string Kept = ReadFileBytes(JournalFile.string());
  const std::string Head = Kept.substr(0, Kept.find("flushed "));
  const std::string Records = "flushed 134217728\nflushed 268435456\n";
  ASSERT_EQ(Head + Records + "ended 268435456\n", Kept);
  std::string Many;
  for (long long Bytes = 4096; Bytes <= 4096LL * 1000000; Bytes += 4096)
    Many += "flushed " + std::to_string(Bytes) + "\n";

  const std::string ReadBack = ReadBackLine("0.25", Unbuffered(FDir.Path()), "0 bad blocks");
  const std::string Intact =
      "Verify: 0.25 GB flushed before the cut, 0.25 GB intact; 0.00 GB written after the last flush (0 "
      "blocks intact, 0 not)";
  const std::string NotAJournal = Quote("Exception: Not a Kelvarin flush journal: " + HostPath(JournalFile));
  const TJournalLie Cases[] = {
      {"a flush far beyond the file's end",
       "flushed 134217728\nflushed 9223372036854775807\n",
       {Quote("[VERIFY] Flushed data lost at 0.2500GB: the file ends before 8589934592.0000GB"), ReadBack,
        Quote(
            "Verify: 8589934592.00 GB flushed before the cut, 0.25 GB intact (2251799813619712 blocks not); "
            "0.00 GB written after the last flush (0 blocks intact, 0 not)")},
       1},
      {"a last record without its end",
       Records + "flushed 4026",
       {ReadBack, Quote(Intact + "; the journal's last record was torn")},
       0},
      {"zeros after the last record",
       Records + std::string(512, '\0'),
       {ReadBack, Quote(Intact + "; the journal's last record was torn")},
       0},
      {"garbage before the last record", "flushed 134217728\ngarbage\nflushed 268435456\n", {NotAJournal}, 1},
      {"a flush after the run's end", Records + "ended 268435456\nflushed 268439552\n", {NotAJournal}, 1},
      {"zeros without end", std::string(64 * kMiB, '\0'), {NotAJournal}, 1},
      {"more records than the file explains",
       Many,
       {Quote("Exception: The flush journal has more records than the big file's length can explain: " +
              HostPath(JournalFile))},
       1},
  };
  for (const TJournalLie& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(JournalFile.string(), Head + Case.Records);
    // Far less than reading on through what the journal claims would take.
    Result = RunChild(Command({"-testpath", HostPath(Run()), "-verifyonly"}), Options(), 60);
    EXPECT_FALSE(Result.TimedOut);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Out;
    ExpectLines(SplitLinesWithoutStalls(Result.Out), Case.Lines, Result.Out);
    EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal"}));
  }
}

// The files as a cut leaves them in a pre-allocated big file: the journal up
// to the last flush, the chunk after it partly written, and beyond it the
// reserved zeros, which the check does not read.
TEST_P(VerifyE2E, VerifyOnlyReadsWhatWasWrittenAndStopsAtTheFirstChunkNeverWritten) {
  TChildResult Result = RunWith({"-totalsize", "512M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  const fs::path JournalFile = Run() / "bigfile.journal";
  const std::string Kept = ReadFileBytes(JournalFile.string());
  WriteFileBytes(JournalFile.string(), Kept.substr(0, Kept.find("flushed 402653184\n")));
  const fs::path Big = Run() / "bigfile.bin";
  fs::resize_file(Big, 384 * kMiB);
  fs::resize_file(Big, 1024 * kMiB);
  {
    std::fstream Out(Big, std::ios::in | std::ios::out | std::ios::binary);
    Out.seekp(300 * kMiB);
    const std::string Zeros(kMiB, '\0');
    for (int I = 0; I < 84; ++I) Out.write(Zeros.data(), kMiB);
  }
  Result = RunWith({"-verifyonly", "-jsonpath", HostPath(Json())});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
  EXPECT_EQ(Document["kept"], nlohmann::ordered_json::parse(R"({"file_bytes": 1073741824, "run_ended": false,
      "journal_torn": false, "flushed_bytes": 268435456, "flushed_blocks_intact": 65536,
      "flushed_blocks_not_intact": 0, "file_ends_before_flush": false, "written_after_flush_bytes": 134217728,
      "written_after_flush_blocks_intact": 11264, "written_after_flush_blocks_not_intact": 21504,
      "never_written_bytes": 671088640})"))
      << Document.dump(2);
  EXPECT_EQ(Document["verify"]["bytes_read"], 536870912) << Document.dump(2);
  EXPECT_EQ(Document["outcome"], "intact");
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {ReadBackLine("0.50", Unbuffered(FDir.Path()), "0 bad blocks"),
               Quote("Verify: 0.25 GB flushed before the cut, 0.25 GB intact; 0.13 GB written after the last "
                     "flush (11264 blocks intact, 21504 not); 0.63 GB never written")},
              Result.Out);
}

TEST_P(VerifyE2E, AFileSystemThatKeepsItsPagesInMemoryIsReadThroughTheCache) {
  if (Target().Windows) GTEST_SKIP() << "wine takes unbuffered reads on any file system";
  // ramfs refuses unbuffered reads and takes the advice to drop its pages
  // without dropping one.
  TTmpfs Disk(FDir.Sub("ram"), 0, "ramfs");
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const fs::path Folder = FDir.Path() / "ram" / "run";
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(Folder), "-totalsize", "256M",
                                                "-verify", "-keepfiles", "-flushmode", "never"}),
                                       Options(), 600);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(
      AfterTheLoop(Result.Out),
      {ReadBackLine("0.25", "through the cache", "0 bad blocks"), Quote("Files kept: " + HostPath(Folder))},
      Result.Out);
  EXPECT_EQ(Unbuffered(FDir.Path() / "ram"), "through the cache");
  // The run's end flush is journaled like the loop's own; the read-back's
  // flush then adds none.
  const std::string Journal = ReadFileBytes((Folder / "bigfile.journal").string());
  EXPECT_EQ(Journal.substr(Journal.rfind("chunk ")), "chunk 134217728\nflushed 268435456\nended 268435456\n");
  fs::remove_all(Folder);
}

// Every pass stamps its number: the read-back after the last pass, and
// -verifyonly on the kept files, expect the last pass in every block.
TEST_P(VerifyE2E, RepeatedPassesComeBackWithNoBadBlock) {
  for (const char* Mode : {"overwrite", "recreate"}) {
    SCOPED_TRACE(Mode);
    fs::remove_all(Run());
    TChildResult Result = RunWith({"-totalsize", "256M", "-verify", "-passes", "2", "-passmode", Mode,
                                   "-maxentropy", "-keepfiles", "-flushmode", "always"});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    ExpectLines(AfterTheLoop(Result.Out),
                {ReadBackLine("0.25", Unbuffered(FDir.Path()), "0 bad blocks"),
                 Quote("Files kept: " + HostPath(Run()))},
                Result.Out);
    const std::string Recreated = std::string(Mode) == "recreate" ? "recreated 2\n" : "";
    const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
    EXPECT_TRUE(std::regex_match(
        Journal, std::regex("Kelvarin flush journal 3\nrun [0-9a-f]{16}\nchunk 134217728\n"
                            "flushed 134217728 pass 1\nflushed 268435456 pass 1\npassend 268435456 pass 1\n" +
                            Recreated +
                            "flushed 134217728 pass 2\nflushed 268435456 pass 2\npassend 268435456 pass 2\n"
                            "ended 268435456\n")))
        << Journal;
    Result = RunWith({"-verifyonly"});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    ExpectLines(SplitLinesWithoutStalls(Result.Out),
                {ReadBackLine("0.25", Unbuffered(FDir.Path()), "0 bad blocks"),
                 Quote("Verify: the run ended cleanly; 0.25 GB flushed and intact")},
                Result.Out);
  }
}

// A cut during pass 2 of an overwrite: the journal's last record is pass
// 2's first flush. Before it the blocks must hold pass 2; beyond it pass 2
// or pass 1, whose flushes made the whole file durable: all of it flushed.
// A block of an earlier pass than the one promised is a lost overwrite of
// flushed data. A journal of version 2, as the earlier build wrote it, is
// read as that build read it: beyond the flush, the blocks as written after it.
TEST_P(VerifyE2E, AfterACutInALaterPassVerifyOnlyExpectsThePassEachFlushWrote) {
  TChildResult Result =
      RunWith({"-totalsize", "256M", "-verify", "-passes", "2", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  const fs::path JournalFile = Run() / "bigfile.journal";
  const std::string Kept = ReadFileBytes(JournalFile.string());
  const std::string Cut = Kept.substr(0, Kept.find("flushed 268435456 pass 2\n"));
  ASSERT_EQ(Cut.substr(Cut.size() - 50), "passend 268435456 pass 1\nflushed 134217728 pass 2\n") << Kept;
  std::string Version2 = std::regex_replace(Cut, std::regex("passend [0-9]+ pass 1\n"), "");
  Version2.replace(Version2.find("journal 3"), 9, "journal 2");
  const std::string ReadBack = ReadBackLine("0.25", Unbuffered(FDir.Path()), "0 bad blocks");
  const std::string Lost = ReadBackLine("0.25", Unbuffered(FDir.Path()), "32768 bad blocks");
  const TJournalLie Cases[] = {
      {"the cut",
       Cut,
       {ReadBack,
        Quote("Verify: 0.25 GB flushed before the cut, 0.25 GB intact; 0.00 GB written after the last "
              "flush (0 blocks intact, 0 not)")},
       0},
      {"a flush of pass 3, which the file never got",
       Cut + "flushed 268435456 pass 2\npassend 268435456 pass 2\nflushed 134217728 pass 3\n",
       {Quote("[VERIFY] Flushed data lost at 0.0000GB, 32768 blocks: hold pass 2's blocks"), Lost,
        Quote("Verify: 0.25 GB flushed before the cut, 0.13 GB intact (32768 blocks not); 0.00 GB written "
              "after "
              "the last flush (0 blocks intact, 0 not)")},
       1},
      {"version 2",
       Version2,
       {ReadBack,
        Quote("Verify: 0.13 GB flushed before the cut, 0.13 GB intact; 0.13 GB written after the last "
              "flush (32768 blocks intact, 0 not)")},
       0},
      {"version 2 as if its pass 2 were pass 3",
       Version2.substr(0, Version2.size() - 2) + "3\n",
       {Quote("[VERIFY] Flushed data lost at 0.0000GB, 32768 blocks: hold pass 2's blocks"), Lost,
        Quote("Verify: 0.13 GB flushed before the cut, 0.00 GB intact (32768 blocks not); 0.13 GB written "
              "after the last flush (32768 blocks intact, 0 not)")},
       1},
  };
  for (const TJournalLie& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(JournalFile.string(), Case.Records);
    Result = RunWith({"-verifyonly"});
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Out;
    ExpectLines(SplitLinesWithoutStalls(Result.Out), Case.Lines, Result.Out);
  }
}

struct TCleanEnd {
  const char* Name;
  std::vector<std::string> Args;
  bool Recreate;
  bool FlushEveryChunk;
};

// The journal a run of passes that ended as asked writes, from where each
// pass's writing ended: each flush of its own pass's bytes, the passes'
// ends, and the end with the bytes of the file's data.
std::string JournalOfPasses(const std::string& AHead, const std::vector<long long>& AEnds,
                            const TCleanEnd& ACase) {
  const long long Chunk = 128 * kMiB;
  std::string Text = AHead;
  long long Data = 0;
  for (std::size_t I = 0; I < AEnds.size(); ++I) {
    const std::string Pass = " pass " + std::to_string(I + 1) + "\n";
    if (I > 0 && ACase.Recreate) {
      Text += "recreated " + std::to_string(I + 1) + "\n";
      Data = 0;
    }
    if (ACase.FlushEveryChunk)
      for (long long At = Chunk; At <= AEnds[I]; At += Chunk) Text += "flushed " + std::to_string(At) + Pass;
    else if (I + 1 == AEnds.size() && AEnds[I] > 0)
      Text += "flushed " + std::to_string(AEnds[I]) + Pass;
    Text += "passend " + std::to_string(AEnds[I]) + Pass;
    Data = std::max(Data, AEnds[I]);
  }
  return Text + "ended " + std::to_string(Data) + "\n";
}

// A run of passes that ends as it was asked to (its time, wherever in a
// pass it falls; a steady rate; with the file made anew each pass) ends its
// journal, whose flushes claim only what their pass wrote: -verifyonly
// finds every block of the pass that last wrote it.
TEST_P(VerifyE2E, RunsOfPassesThatEndAsAskedEndTheirJournalAndPassVerifyOnly) {
  const TCleanEnd Cases[] = {
      {"a time that ends in a later pass",
       {"-totalsize", "384M", "-duration", "3s", "-flushmode", "always"},
       false,
       true},
      {"a time that ends in the first pass",
       {"-totalsize", "4G", "-nopreallocate", "-duration", "1s", "-flushmode", "never"},
       false,
       false},
      {"a steady rate",
       {"-totalsize", "512M", "-untilsteady", "-round", "1s", "-flushmode", "always"},
       false,
       true},
      {"passes that make the file anew",
       {"-totalsize", "512M", "-duration", "2s", "-passmode", "recreate", "-flushmode", "always"},
       true,
       true},
  };
  for (const TCleanEnd& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Run());
    std::vector<std::string> Args = {"-verify", "-keepfiles"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    TChildResult Result = RunWith(Args);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
    const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
    Result = RunWith({"-verifyonly", "-jsonpath", HostPath(Json())});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    ExpectLines(SplitLinesWithoutStalls(Result.Out),
                {R"(Verify: \d+\.\d\d GB read back )" + Unbuffered(FDir.Path()) +
                     R"( in \d+\.\d\d s \(\d+ MB/s\), 0 bad blocks)",
                 R"(Verify: the run ended cleanly; \d+\.\d\d GB flushed and intact)"},
                Result.Out);
    const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
    EXPECT_EQ(Document["outcome"], "intact") << Document.dump(2);

    const long long Whole = std::stoll(Case.Args[1].substr(0, Case.Args[1].size() - 1)) *
                            (Case.Args[1].back() == 'G' ? 1024 : 1) * kMiB;
    std::vector<long long> Ends;
    const std::regex PassEnd("passend (\\d+) pass (\\d+)\n");
    for (auto It = std::sregex_iterator(Journal.begin(), Journal.end(), PassEnd);
         It != std::sregex_iterator(); ++It)
      Ends.push_back(std::stoll((*It)[1]));
    ASSERT_FALSE(Ends.empty()) << Journal;
    // Only the last pass ends short.
    for (std::size_t I = 0; I + 1 < Ends.size(); ++I) EXPECT_EQ(Ends[I], Whole) << Journal;
    EXPECT_LE(Ends.back(), Whole);
    const std::string Head = Journal.substr(0, Journal.find("chunk 134217728\n") + 16);
    EXPECT_TRUE(
        std::regex_match(Head, std::regex("Kelvarin flush journal 3\nrun [0-9a-f]{16}\nchunk 134217728\n")))
        << Journal;
    EXPECT_EQ(Journal, JournalOfPasses(Head, Ends, Case));
    // All the file's data flushed and intact.
    const long long Data = Case.Recreate ? Ends.back() : *std::max_element(Ends.begin(), Ends.end());
    EXPECT_EQ(Document["kept"]["run_ended"], true) << Document.dump(2);
    EXPECT_EQ(Document["kept"]["flushed_bytes"], Data) << Document.dump(2);
    EXPECT_EQ(Document["kept"]["flushed_blocks_intact"], Data / 4096) << Document.dump(2);
  }
}

// A kill during pass 2 of an overwrite, after its first flush: pass 1's
// flushes promised the whole file, so beyond pass 2's flush each block must
// hold pass 2 or pass 1. A block lost there, or the file's end, is flushed
// data lost.
TEST_P(VerifyE2E, AKillInPass2LeavesPass1sFlushesPromisedBeyondPass2s) {
  TChild Child(Command({"-testpath", HostPath(Run()), "-totalsize", "512M", "-passes", "2", "-idle", "4",
                        "-verify", "-keepfiles", "-flushmode", "always"}),
               Options());
  const fs::path JournalFile = Run() / "bigfile.journal";
  const std::string Flush = "flushed 134217728 pass 2\n";
  while (Child.Running() && ReadFileBytes(JournalFile.string()).find(Flush) == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Child.Signal(SIGKILL);
  Child.Wait(120);
  // The files as a kill right after that flush leaves them: the journal
  // ends with its record, the file holds pass 2 up to it or beyond.
  const std::string Kept = ReadFileBytes(JournalFile.string());
  ASSERT_NE(Kept.find(Flush), std::string::npos) << Kept;
  WriteFileBytes(JournalFile.string(), Kept.substr(0, Kept.find(Flush) + Flush.size()));

  const fs::path Big = Run() / "bigfile.bin";
  auto Zero = [&](long long AAt, long long ABytes) {
    std::fstream Out(Big, std::ios::in | std::ios::out | std::ios::binary);
    Out.seekp(AAt);
    const std::string Zeros(ABytes, '\0');
    Out.write(Zeros.data(), ABytes);
  };
  const std::string After = "; 0.00 GB written after the last flush (0 blocks intact, 0 not)";
  struct TDamage {
    const char* Name;
    std::function<void()> Apply;  // on top of the ones before
    std::vector<std::string> Lines;
    const char* Outcome;
  };
  const TDamage Damages[] = {
      {"none",
       [] {},
       {ReadBackLine("0.50", Unbuffered(FDir.Path()), "0 bad blocks"),
        Quote("Verify: 0.50 GB flushed before the cut, 0.50 GB intact" + After)},
       "intact"},
      {"a block zeroed at 450 MiB",
       [&] { Zero(450 * kMiB, 4096); },
       {Quote("[VERIFY] Flushed data lost at 0.4395GB: came back zeroed"),
        ReadBackLine("0.50", Unbuffered(FDir.Path()), "1 bad block"),
        Quote("Verify: 0.50 GB flushed before the cut, 0.50 GB intact (1 block not)" + After)},
       "data_lost"},
      {"400 to 512 MiB zeroed",
       [&] { Zero(400 * kMiB, 112 * kMiB); },
       {Quote("[VERIFY] Flushed data lost at 0.3906GB, 28672 blocks: came back zeroed"),
        ReadBackLine("0.50", Unbuffered(FDir.Path()), "28672 bad blocks"),
        Quote("Verify: 0.50 GB flushed before the cut, 0.39 GB intact (28672 blocks not)" + After)},
       "data_lost"},
      {"the file cut to 384 MiB",
       [&] { fs::resize_file(Big, 384 * kMiB); },
       {Quote("[VERIFY] Flushed data lost at 0.3750GB: the file ends before 0.5000GB"),
        ReadBackLine("0.38", Unbuffered(FDir.Path()), "0 bad blocks"),
        Quote("Verify: 0.50 GB flushed before the cut, 0.38 GB intact (32768 blocks not)" + After)},
       "data_lost"},
  };
  for (const TDamage& Damage : Damages) {
    SCOPED_TRACE(Damage.Name);
    Damage.Apply();
    const TChildResult Result = RunWith({"-verifyonly", "-jsonpath", HostPath(Json())});
    EXPECT_EQ(Result.ExitCode, std::string(Damage.Outcome) == "intact" ? 0 : 1) << Result.Out;
    ExpectLines(SplitLinesWithoutStalls(Result.Out), Damage.Lines, Result.Out);
    const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
    EXPECT_EQ(Document["outcome"], Damage.Outcome) << Document.dump(2);
    EXPECT_EQ(Document["kept"]["flushed_bytes"], 512 * kMiB) << Document.dump(2);
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(VerifyE2E);

// On the slow file system, given the faults of a drive that does not keep
// what it acknowledged.
class VerifyFaultsE2E : public VerifyTest {
 protected:
  void Mount(const TSlowFsOptions& AOptions) {
    FSlow = std::make_unique<TSlowFs>(FDir.Path().string(), AOptions);
    if (!FSlow->Available()) GTEST_SKIP() << FSlow->Reason();
  }
  fs::path Run() const { return fs::path(FSlow->MountPoint()) / "run"; }
  TChildResult RunWith(const std::vector<std::string>& AArgs) const {
    std::vector<std::string> Args = {"-testpath", HostPath(Run())};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunChild(Command(Args), Options(), 600);
  }
  std::unique_ptr<TSlowFs> FSlow;
};

struct TFaultCase {
  const char* Name;
  TSlowFsOptions Fault;
  std::vector<std::string> Lines;
  const char* BadBlocks;
  int Count;
  std::vector<std::string> Kinds;  // check_summary.py's --bad arguments
};

TEST_P(VerifyFaultsE2E, EachFaultGivesItsLineAndExitCode1AfterTheCleanup) {
  const TFaultCase Cases[] = {
      {"one byte flipped",
       {.FlipByteAt = 128 * kMiB + 1000},
       {"[VERIFY] Bad block at 0.1250GB: data differs (checksum)"},
       "1 bad block",
       1,
       {"--bad", "checksum=1"}},
      {"one write dropped",
       {.DropWriteAt = 256 * kMiB},
       {"[VERIFY] 16 bad blocks from 0.2500GB: came back zeroed (lost write)"},
       "16 bad blocks",
       16,
       {"--bad", "zeroed=16"}},
      {"one block stored at another offset",
       {.MisdirectFrom = 384 * kMiB + 8192, .MisdirectTo = 64 * kMiB},
       {"[VERIFY] Bad block at 0.0625GB: holds the block of 0.3750GB (misdirected write)",
        "[VERIFY] Bad block at 0.3750GB: came back zeroed (lost write)"},
       "2 bad blocks",
       2,
       {"--bad", "misdirected=1", "--bad", "zeroed=1"}},
  };
  for (const TFaultCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Mount(Case.Fault);
    if (IsSkipped()) return;
    std::vector<std::string> Args = {"-totalsize", "512M", "-verify"};
    for (const std::string& Arg : LabFiles()) Args.push_back(Arg);
    const TChildResult Result = RunWith(Args);
    EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
    std::vector<std::string> Expected;
    for (const std::string& Line : Case.Lines) Expected.push_back(Quote(Line));
    Expected.push_back(ReadBackLine("0.50", Unbuffered(FSlow->MountPoint()), Case.BadBlocks));
    ExpectLines(AfterTheLoop(Result.Out), Expected, Result.Out);
    // Both lab files say that the drive lost data: no error line, yet exit code 1.
    std::vector<std::string> Summary = {"data_lost", "1", "--bytes", "536870912", "--verify"};
    Summary.insert(Summary.end(), Case.Kinds.begin(), Case.Kinds.end());
    ExpectLabFiles(Summary, 4, Case.Count);
    // The stop sequence and the cleanup ran as after any run.
    EXPECT_FALSE(fs::exists(Run()));
    FSlow.reset();
  }
}

// The fixture's cut forgets a file whose name was never flushed through its
// folder, as file systems that commit a new name only with its folder do:
// the run flushes the test folder once both of its files are there.
TEST_P(VerifyFaultsE2E, TheKeptFilesOutlastACutThatForgetsNamesNeverFlushedThroughTheirFolder) {
  Mount({.VolatileMatch = "bigfile.bin"});
  if (IsSkipped()) return;
  const fs::path Unflushed = fs::path(FSlow->MountPoint()) / "unflushed.txt";
  WriteFileBytes(Unflushed.string(), "the user's");
  TChildResult Result = RunWith({"-totalsize", "256M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_NE((FSlow->Log() + "\n").find("\nfsyncdir: /run\n"), std::string::npos) << FSlow->Log();

  ASSERT_TRUE(FSlow->Cut()) << FSlow->Log();
  EXPECT_FALSE(fs::exists(Unflushed)) << FSlow->Log();
  EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal"})) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {ReadBackLine("0.25", Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
               Quote("Verify: the run ended cleanly; 0.25 GB flushed and intact")},
              Result.Out);
}

TEST_P(VerifyFaultsE2E, AfterACutVerifyOnlyFindsTheFlushedDataAndThenTheBlockTheDriveLost) {
  // 100 MiB of cache: of the chunk after the last flush, 28 MiB went on to
  // the disk before the cut, and the rest is lost with it, the end of the
  // file too. The disk is full at 1.25 GB: the run ends there as a cut would
  // end it, with no end of its journal and nothing flushed after the loop.
  Mount({.FullAfterBytes = 1280 * kMiB,
         .FullMatch = "bigfile.bin",
         .VolatileMatch = "bigfile.bin",
         .VolatileLimitMiB = 100,
         .CutLosesAt = 512 * kMiB});
  TChildResult Result =
      RunWith({"-totalsize", "2G", "-nopreallocate", "-verify", "-keepfiles", "-flushmode", "ongb"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
  EXPECT_EQ(Journal.substr(Journal.rfind("chunk ")), "chunk 134217728\nflushed 1207959552\n");

  ASSERT_TRUE(FSlow->Cut()) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(
      SplitLinesWithoutStalls(Result.Out),
      {ReadBackLine("1.15", Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
       Quote("Verify: 1.13 GB flushed before the cut, 1.13 GB intact; 0.03 GB written after the last flush "
             "(7168 blocks intact, 0 not)")},
      Result.Out);

  // A drive that did not keep a block it had flushed: one block, which the
  // gigabytes alone would hardly show.
  ASSERT_TRUE(FSlow->Cut(true)) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  ExpectLines(
      SplitLinesWithoutStalls(Result.Out),
      {Quote("[VERIFY] Flushed data lost at 0.5000GB: came back zeroed"),
       ReadBackLine("1.15", Unbuffered(FSlow->MountPoint()), "1 bad block"),
       Quote(
           "Verify: 1.13 GB flushed before the cut, 1.12 GB intact (1 block not); 0.03 GB written after the "
           "last flush (7168 blocks intact, 0 not)")},
      Result.Out);
  EXPECT_EQ(Files(Run()), (std::set<std::string>{"bigfile.bin", "bigfile.journal"}));
}

TEST_P(VerifyFaultsE2E, AfterACutInAPreallocatedFileVerifyOnlyStopsWhereItWasNeverWritten) {
  // As above, in a file pre-allocated to 2 GiB: past the chunk that the cut
  // left partly written, the next one holds the reserved zeros, and the
  // check reads no further.
  if (Target().Windows) GTEST_SKIP() << "wine's pre-allocation writes at the file's end, past the full disk";
  Mount({.FullAfterBytes = 1280 * kMiB,
         .FullMatch = "bigfile.bin",
         .VolatileMatch = "bigfile.bin",
         .VolatileLimitMiB = 100});
  TChildResult Result = RunWith({"-totalsize", "2G", "-verify", "-keepfiles", "-flushmode", "ongb"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  ASSERT_TRUE(FSlow->Cut()) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(
      SplitLinesWithoutStalls(Result.Out),
      {ReadBackLine("1.38", Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
       Quote("Verify: 1.13 GB flushed before the cut, 1.13 GB intact; 0.13 GB written after the last flush "
             "(7168 blocks intact, 25600 not); 0.75 GB never written")},
      Result.Out);
}

TEST_P(VerifyFaultsE2E, AfterARunThatEndedVerifyOnlySaysSoAndFindsTheBlockTheDriveLost) {
  Mount({.VolatileMatch = "bigfile.bin", .VolatileLimitMiB = 100, .CutLosesAt = 512 * kMiB});
  TChildResult Result = RunWith({"-totalsize", "1280M", "-verify", "-keepfiles", "-flushmode", "ongb"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(AfterTheLoop(Result.Out),
              {ReadBackLine("1.25", Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
               Quote("Files kept: " + HostPath(Run()))},
              Result.Out);
  // The end flushed what came after the loop's last flush.
  const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
  EXPECT_EQ(Journal.substr(Journal.rfind("chunk ")),
            "chunk 134217728\nflushed 1207959552\nflushed 1342177280\nended 1342177280\n");

  // A cut after the end loses nothing of it.
  ASSERT_TRUE(FSlow->Cut()) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {ReadBackLine("1.25", Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
               Quote("Verify: the run ended cleanly; 1.25 GB flushed and intact")},
              Result.Out);

  ASSERT_TRUE(FSlow->Cut(true)) << FSlow->Log();
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {Quote("[VERIFY] Flushed data lost at 0.5000GB: came back zeroed"),
               ReadBackLine("1.25", Unbuffered(FSlow->MountPoint()), "1 bad block"),
               Quote("Verify: the run ended cleanly; 1.25 GB flushed, 1.25 GB intact (1 block not)")},
              Result.Out);
}

TEST_P(VerifyFaultsE2E, AFileSystemWithoutUnbufferedReadsIsReadAfterACacheDrop) {
  if (Target().Windows) GTEST_SKIP() << "wine takes unbuffered reads on any file system";
  // The pages the fixture's file had in the cache go with the advice.
  Mount({.RefuseDirectMatch = "bigfile.bin"});
  TChildResult Result = RunWith({"-totalsize", "256M", "-verify", "-keepfiles"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(
      AfterTheLoop(Result.Out),
      {ReadBackLine("0.25", "after a cache drop", "0 bad blocks"), Quote("Files kept: " + HostPath(Run()))},
      Result.Out);
  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {ReadBackLine("0.25", "after a cache drop", "0 bad blocks"),
               Quote("Verify: the run ended cleanly; 0.25 GB flushed and intact")},
              Result.Out);
}

TEST_P(VerifyFaultsE2E, AReadTheDriveRefusesFailsTheRunAfterTheWholeCleanup) {
  Mount({.ReadErrorMatch = "bigfile.bin"});
  const TChildResult Result = RunWith({"-totalsize", "256M", "-verify"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  const auto After = AfterTheLoop(Result.Out);
  ASSERT_EQ(After.size(), 2u) << Result.Out;
  if (Target().Windows)
    EXPECT_TRUE(std::regex_match(After[0], std::regex(R"(EOSError: System Error\.  Code: \d+\.)")))
        << After[0];
  else
    EXPECT_EQ(After[0] + NL() + After[1], "EOSError: System Error.  Code: 5." + NL() + "Input/output error");
  EXPECT_FALSE(fs::exists(Run()));
}

// A drive that acknowledged an overwrite and kept the old block: the
// read-back after pass 2 finds pass 1's block there, and so does
// -verifyonly on the kept files, whose journal says which pass each flush wrote.
TEST_P(VerifyFaultsE2E, AnOverwriteTheDriveLostStillHoldsTheEarlierPass) {
  Mount({.DropOverwriteAt = 192 * kMiB});
  if (IsSkipped()) return;
  std::vector<std::string> Args = {"-totalsize", "256M",       "-verify",    "-passes",
                                   "2",          "-keepfiles", "-flushmode", "always"};
  for (const std::string& Arg : LabFiles()) Args.push_back(Arg);
  TChildResult Result = RunWith(Args);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  EXPECT_NE(FSlow->Log().find("overwrite dropped: 201326592"), std::string::npos) << FSlow->Log();
  ExpectLines(AfterTheLoop(Result.Out),
              {Quote("[VERIFY] Bad block at 0.1875GB: holds pass 1's block (lost overwrite)"),
               ReadBackLine("0.25", Unbuffered(FSlow->MountPoint()), "1 bad block"),
               Quote("Files kept: " + HostPath(Run()))},
              Result.Out);
  ExpectLabFiles(
      {"data_lost", "1", "--bytes", "536870912", "--verify", "--bad", "lost_overwrite=1", "--passes", "2"}, 4,
      1);

  Result = RunWith({"-verifyonly"});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  ExpectLines(SplitLinesWithoutStalls(Result.Out),
              {Quote("[VERIFY] Flushed data lost at 0.1875GB: holds pass 1's block"),
               ReadBackLine("0.25", Unbuffered(FSlow->MountPoint()), "1 bad block"),
               Quote("Verify: the run ended cleanly; 0.25 GB flushed, 0.25 GB intact (1 block not)")},
              Result.Out);
}

INSTANTIATE_FOR_BOTH_BUILDS(VerifyFaultsE2E);

// Ctrl+C around the read-back; slowed chunks, so these run with the other
// slow-drive tests.
class SlowDriveReadBackE2E : public VerifyFaultsE2E {
 protected:
  // Waits until the loop has written more than ABytes of the big file (or the run ended).
  void WaitForBigFile(TChild& AChild, std::uintmax_t ABytes) const {
    const fs::path Big = Run() / "bigfile.bin";
    std::error_code Ignored;
    while (AChild.Running() && !(fs::exists(Big, Ignored) && fs::file_size(Big, Ignored) > ABytes))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The lines after the loop's, without the handler's: it prints on its own
  // thread, so its warning may come anywhere after the signal.
  std::vector<std::string> AfterTheLoopWithoutWarnings(const TChildResult& AResult) const {
    auto Lines = AfterTheLoop(AResult.Out);
    std::erase_if(Lines, [](const std::string& ALine) {
      return ALine.empty() || ALine == "[WARNING] Graceful shutdown...";
    });
    return Lines;
  }
};

TEST_P(SlowDriveReadBackE2E, CtrlCDuringTheReadBackEndsItAfterTheChunkWithWhatWasChecked) {
  // Each chunk read takes 3 s: the stop comes during the first (under wine,
  // whose handler may start late, perhaps during the second).
  Mount({.ReadDelayMs = 3000});
  std::vector<std::string> Args = {"-testpath", HostPath(Run()), "-totalsize", "1G", "-verify"};
  for (const std::string& Arg : LabFiles()) Args.push_back(Arg);
  TChild Child(Command(Args), Options());
  ASSERT_TRUE(FSlow->WaitForLogLine("read: bigfile.bin", 120)) << FSlow->Log();
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = AfterTheLoopWithoutWarnings(Result);
  const std::string Checked = Target().Windows ? R"(0\.(13|25))" : R"(0\.13)";
  ExpectLines(Lines, {"Verify: stopped after " + Checked + R"( of 1\.00 GB, 0 bad blocks in what was read)"},
              Result.Out);
  EXPECT_NE(Result.Out.find("[WARNING] Graceful shutdown..."), std::string::npos);
  EXPECT_FALSE(fs::exists(Run()));
  // Everything was written, but not everything read back: the run was stopped short.
  ExpectLabFiles({"interrupted", "0", "--bytes", "1073741824", "--verify", "--stopped"}, 2, 0);
}

TEST_P(SlowDriveReadBackE2E, CtrlCDuringTheWritesStillReadsBackWhatWasWritten) {
  Mount({.WriteDelayMs = 1500});
  TChild Child(
      Command({"-testpath", HostPath(Run()), "-totalsize", "1G", "-nopreallocate", "-verify", "-keepfiles"}),
      Options());
  WaitForBigFile(Child, 128u << 20);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = AfterTheLoopWithoutWarnings(Result);
  const auto Size = fs::file_size(Run() / "bigfile.bin");
  ASSERT_LT(Size, 1u << 30);
  char Gigabytes[16];
  std::snprintf(Gigabytes, sizeof Gigabytes, "%.2f", static_cast<double>(Size) / (1 << 30));
  ExpectLines(Lines,
              {Quote("Reading back what was written; Ctrl+C again stops the check"),
               ReadBackLine(Gigabytes, Unbuffered(FSlow->MountPoint()), "0 bad blocks"),
               Quote("Files kept: " + HostPath(Run()))},
              Result.Out);
  // A run that was stopped did not write all it set out to: its journal has no end.
  const std::string Journal = ReadFileBytes((Run() / "bigfile.journal").string());
  EXPECT_EQ(Journal.find("ended"), std::string::npos) << Journal;
}

TEST_P(SlowDriveReadBackE2E, AFileCutShortUnderTheReadBackCountsWhatTheReadsReturned) {
  // Each chunk read takes 3 s: the file loses its second half while the
  // first chunk is read.
  Mount({.ReadDelayMs = 3000});
  TChild Child(Command({"-testpath", HostPath(Run()), "-totalsize", "512M", "-verify"}), Options());
  ASSERT_TRUE(FSlow->WaitForLogLine("read: bigfile.bin", 120)) << FSlow->Log();
  fs::resize_file(fs::path(FSlow->BackingDir()) / "run" / "bigfile.bin", 256 * kMiB);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  ExpectLines(AfterTheLoop(Result.Out),
              {Quote("[VERIFY] 65536 bad blocks from 0.2500GB: the file ends before them"),
               ReadBackLine("0.25", Unbuffered(FSlow->MountPoint()), "65536 bad blocks")},
              Result.Out);
  EXPECT_FALSE(fs::exists(Run()));
}

TEST_P(SlowDriveReadBackE2E, DataLostBeforeACtrlCDuringTheWritesIsTheOutcome) {
  Mount({.WriteDelayMs = 1500, .FlipByteAt = 1000});
  std::vector<std::string> Args = {"-testpath", HostPath(Run()),  "-totalsize",
                                   "1G",        "-nopreallocate", "-verify"};
  for (const std::string& Arg : LabFiles()) Args.push_back(Arg);
  TChild Child(Command(Args), Options());
  WaitForBigFile(Child, 128u << 20);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  const auto Lines = AfterTheLoopWithoutWarnings(Result);
  ASSERT_GE(Lines.size(), 2u) << Result.Out;
  EXPECT_EQ(Lines[0], "Reading back what was written; Ctrl+C again stops the check") << Result.Out;
  EXPECT_EQ(Lines[1], "[VERIFY] Bad block at 0.0000GB: data differs (checksum)") << Result.Out;
  ExpectLabFiles({"data_lost", "1", "--min-bytes", "134217728", "--verify", "--bad", "checksum=1"}, 4, 1);
}

// The Ctrl+C that stopped the loop lets the read-back check what was
// written; a further one stops the check too, and the run is interrupted.
TEST_P(SlowDriveReadBackE2E, ASecondCtrlCStopsTheReadBackOfAStoppedRun) {
  Mount({.WriteDelayMs = 1500, .ReadDelayMs = 3000});
  TChild Child(Command({"-testpath", HostPath(Run()), "-totalsize", "1G", "-nopreallocate", "-verify"}),
               Options());
  WaitForBigFile(Child, 256u << 20);
  Child.Signal(SIGINT);
  ASSERT_TRUE(FSlow->WaitForLogLine("read: bigfile.bin", 120)) << FSlow->Log();
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = AfterTheLoopWithoutWarnings(Result);
  ExpectLines(Lines,
              {Quote("Reading back what was written; Ctrl+C again stops the check"),
               R"(Verify: stopped after 0\.\d\d of 0\.\d\d GB, 0 bad blocks in what was read)"},
              Result.Out);
}

// A Ctrl+C after the loop has written it all, before the read-back has read
// its first chunk, is no stop of the loop: the read-back stops at its next
// chunk, and the run is interrupted.
TEST_P(SlowDriveReadBackE2E, ACtrlCRightAfterTheLoopStopsTheReadBackAtItsNextChunk) {
  Mount({.ReadDelayMs = 3000});
  std::vector<std::string> Args = {"-testpath", HostPath(Run()), "-totalsize", "1G", "-verify", "-keepfiles"};
  for (const std::string& Arg : LabFiles()) Args.push_back(Arg);
  TChild Child(Command(Args), Options());
  // The journal's end is written after "Complete." and before the workers
  // are stopped; the first read then takes 3 s.
  const std::string Journal = (fs::path(FSlow->BackingDir()) / "run" / "bigfile.journal").string();
  while (Child.Running() && ReadFileBytes(Journal).find("\nended ") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Child.Running()) << ReadFileBytes(Journal);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  // Under wine, whose handler may start late, perhaps after the second chunk.
  const std::string Checked = Target().Windows ? R"(0\.(13|25))" : R"(0\.13)";
  ExpectLines(AfterTheLoopWithoutWarnings(Result),
              {"Verify: stopped after " + Checked + R"( of 1\.00 GB, 0 bad blocks in what was read)",
               Quote("Files kept: " + HostPath(Run()))},
              Result.Out);
  EXPECT_NE(Result.Out.find("[WARNING] Graceful shutdown..."), std::string::npos);
  ExpectLabFiles({"interrupted", "0", "--bytes", "1073741824", "--verify", "--stopped"}, 2, 0);
}

// -verifyonly stopped before its end has not checked everything: exit code
// 2, apart from 0 (intact) and 1 (data lost), for a lab's power-cut loop.
TEST_P(SlowDriveReadBackE2E, VerifyOnlyStoppedBeforeItsEndSaysSoAndExitsWith2) {
  Mount({.ReadDelayMs = 3000});
  TChildResult Kept = RunWith({"-totalsize", "512M", "-verify", "-keepfiles", "-flushmode", "always"});
  ASSERT_EQ(Kept.ExitCode, 0) << Kept.Out;
  TChild Child(Command({"-testpath", HostPath(Run()), "-verifyonly", "-jsonpath", HostPath(Json())}),
               Options());
  // The kept run's own read-back read the file too: wait for the check's, the second.
  auto Reads = [&] {
    const std::string Log = FSlow->Log();
    std::size_t Count = 0;
    for (std::size_t At = 0; (At = Log.find("read: bigfile.bin", At)) != std::string::npos; ++At) ++Count;
    return Count;
  };
  for (int I = 0; I < 12000 && Reads() < 2 && Child.Running(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Reads(), 2u) << FSlow->Log();
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 2) << Result.Out;
  auto Lines = SplitLinesWithoutStalls(Result.Out);
  std::erase_if(Lines, [](const std::string& ALine) {
    return ALine.empty() || ALine == "[WARNING] Graceful shutdown...";
  });
  ExpectLines(Lines, {R"(Verify: stopped after 0\.\d\d of 0\.50 GB, 0 bad blocks in what was read)"},
              Result.Out);
  const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
  EXPECT_EQ(Document["outcome"], "interrupted") << Document.dump(2);
  EXPECT_EQ(Document["exit_code"], 2);
  EXPECT_EQ(Document["verify"]["stopped"], true);
  EXPECT_TRUE(Document["kept"].is_null());
}

// A Ctrl+C as the check starts: any that its handler takes stops the check
// after its first chunk, whose read the drive holds. On Linux the signal
// comes before the handler is there and waits for it, so that the handler
// takes it as it is set up, and the read is held until it has. Wine ends a
// process on a signal it finds waiting, and takes one only once the read
// has come back: there it comes during that read, and the check may read
// one more chunk before the handler runs.
TEST_P(SlowDriveReadBackE2E, VerifyOnlyStopsOnACtrlCAsItStarts) {
  Mount({.HoldOp = "read"});
  // The kept files, written beside the mount, so that nothing of theirs is held.
  const TChildResult Kept =
      RunChild(Command({"-testpath", HostPath(fs::path(FSlow->BackingDir()) / "run"), "-totalsize", "512M",
                        "-verify", "-keepfiles", "-flushmode", "always"}),
               Options(), 600);
  ASSERT_EQ(Kept.ExitCode, 0) << Kept.Out;
  TChildOptions Options = this->Options();
  Options.StdoutPath = FDir.Sub("out.txt");
  if (!Target().Windows) Options.BlockedSignals = {SIGINT};
  TChild Child(Command({"-testpath", HostPath(Run()), "-verifyonly", "-jsonpath", HostPath(Json())}),
               Options);
  if (!Target().Windows) Child.Signal(SIGINT);
  ASSERT_TRUE(FSlow->WaitForLogLine("held: read bigfile.bin", 120)) << FSlow->Log();
  if (Target().Windows)
    Child.Signal(SIGINT);
  else
    EXPECT_TRUE(WaitForFileText(Options.StdoutPath, "[WARNING] Graceful shutdown..." + NL(), 30));
  FSlow->Release();
  const TChildResult Result = Child.Wait(120);
  const std::string Out = ReadFileBytes(Options.StdoutPath);
  EXPECT_EQ(Result.ExitCode, 2) << Out;
  auto Lines = SplitLinesWithoutStalls(Out);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "[WARNING] Graceful shutdown..."), 1) << Out;
  std::erase_if(Lines, [](const std::string& ALine) {
    return ALine.empty() || ALine == "[WARNING] Graceful shutdown...";
  });
  const std::string Checked = Target().Windows ? R"(0\.(13|25))" : R"(0\.13)";
  ExpectLines(Lines, {"Verify: stopped after " + Checked + R"( of 0\.50 GB, 0 bad blocks in what was read)"},
              Out);
  const auto Document = nlohmann::ordered_json::parse(ReadFileBytes(Json()));
  EXPECT_EQ(Document["outcome"], "interrupted") << Document.dump(2);
  EXPECT_EQ(Document["exit_code"], 2);
  EXPECT_EQ(Document["verify"]["stopped"], true);
}

INSTANTIATE_FOR_BOTH_BUILDS(SlowDriveReadBackE2E);

}  // namespace

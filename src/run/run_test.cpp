#include "run/run_test.h"

#include <exception>
#include <memory>
#include <new>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/stop_signal.h"
#include "base/units.h"
#include "base/version.h"
#include "base/wall_time.h"
#include "platform/files.h"
#include "platform/health.h"
#include "platform/system.h"
#include "platform/trim.h"
#include "report/chart/chart.h"
#include "report/json_summary.h"
#include "report/latency_stats.h"
#include "report/metrics.h"
#include "report/run_record.h"
#include "report/telemetry.h"
#include "report/trim_check.h"
#include "run/adaptive.h"
#include "run/output_paths.h"
#include "run/preparation.h"
#include "run/profile.h"
#include "run/settings.h"
#include "run/verify_only.h"
#include "run/worker_set.h"
#include "run/write_loop.h"
#include "verify/flush_journal.h"
#include "verify/verify.h"
#include "workers/health_lines.h"

namespace {

struct TBigFileSetup {
  const plat::TFolder* Folder;
  std::int64_t TotalSize;
  bool Preallocate;
  bool Direct;
};

// Creates the big file, pre-sizes it and runs the loop; the file is closed
// on every way out.
void WriteBigFile(const TBigFileSetup& ASetup, TLoopContext AContext) {
  plat::TFile BigFile =
      CreateInFolderOrRaise(*ASetup.Folder, kBigFileName, plat::TSharing::shNone, ASetup.Direct);
  if (ASetup.Preallocate) {
    WriteLine("Pre-allocating " + std::to_string(ASetup.TotalSize / kGiB) + " GB...");
    if (int Error = plat::SetFileLength(BigFile.Handle(), ASetup.TotalSize)) RaiseOSError(Error);
    // Back to the start, so the chunks fill the space just reserved.
    plat::SeekFile(BigFile.Handle(), 0);
  }
  AContext.BigFile = BigFile.Handle();
  RunWriteLoop(AContext);
}

// The chart of what the run wrote, also after a stop or a failure.
void WriteChart(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                std::int64_t ATotalSize, const TRunRecord& ARecord, const THealthRecord* AHealth,
                const std::exception_ptr& AFailure) {
  TChartData Data{AMode, ATestPath, ATotalSize, StopRequested.load(), "", ARecord.Chunks(), ARecord.Events()};
  if (AHealth) {
    Data.Temperatures = AHealth->Temperatures();
    Data.HealthEvents = AHealth->Events();
  }
  if (AFailure) {
    try {
      std::rethrow_exception(AFailure);
    } catch (const EKelvarin& E) {
      Data.Failure = E.Kind() + ": " + E.Message().substr(0, E.Message().find_first_of("\r\n"));
    } catch (...) {
      Data.Failure = "failed";
    }
  }
  const std::string Svg = RenderChartSvg(Data);
  if (plat::WriteAll(AFile.Handle(), Svg.data(), Svg.size()) != 0) RaiseWriteError();
  AFile.Close();
}

// Every setting as given (or its default), under its option's name.
std::vector<std::pair<std::string, TSettingValue>> GivenSettings() {
  auto Path = [](const std::string& AValue) -> TSettingValue {
    if (AValue.empty()) return nullptr;
    return AValue;
  };
  return {{"testpath", TestPath},
          {"mode", std::string(ModeOptionName(TestMode))},
          {"totalsize", TotalSize},
          {"flushmode", std::string(FlushModeOptionName(FlushMode))},
          {"nopreallocate", NoPreallocate},
          {"keepfiles", KeepFiles},
          {"randomdata", RandomData},
          {"maxentropy", MaxEntropy},
          {"fragmentedtrim", FragmentedTrim},
          {"adaptivetrim", AdaptiveTrim},
          {"smartpoll", SmartPoll},
          {"nvmelogs", NvmeLogs},
          {"telemetrypath", Path(TelemetryPath)},
          {"direct", Direct},
          {"latencystats", LatencyStats},
          {"watchdog", Watchdog},
          {"plotpath", Path(PlotPath)},
          {"quiet", Quiet},
          {"metricsfile", Path(MetricsPath)},
          {"jsonpath", Path(JsonPath)},
          {"verify", Verify},
          {"verifyonly", VerifyOnly},
          {"trimcheck", TrimCheck},
          {"health", Health}};
}

// How the run ended: a failure, a loop that stopped short of the size, or the whole size.
TRunOutcome RunOutcome(const std::exception_ptr& AFailure, const TLoopTotals& AProgress) {
  if (AFailure) return TRunOutcome::roFailed;
  return AProgress.BytesWritten < TotalSize ? TRunOutcome::roInterrupted : TRunOutcome::roFinished;
}

// The failure's kind and message as the error line gives them, with line feeds for its line breaks.
void DescribeFailure(const std::exception_ptr& AFailure, std::string& AKind, std::string& AMessage) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const EKelvarin& E) {
    AKind = E.Kind();
    AMessage = E.Message();
  } catch (const std::bad_alloc&) {
    AKind = "EOutOfMemory";
    AMessage = "Out of memory";
  } catch (const std::exception& E) {
    AKind = "Exception";
    AMessage = E.what();
  } catch (...) {
    AKind = "Exception";
    AMessage.clear();
  }
  for (std::size_t At; (At = AMessage.find("\r\n")) != std::string::npos;) AMessage.erase(At, 1);
}

struct TSummaryInputs {
  const TTestProfile& Profile;
  const std::string& Host;
  const plat::TLocalTime& StartTime;
  const TRunRecord& Record;
  const TLoopTotals& Written;
  std::int64_t BadBlocks;  // -verify's, which fail the run as well
};

std::string SummaryDocument(const TSummaryInputs& AInputs, const std::exception_ptr& AFailure) {
  TSummaryData Data;
  Data.Version = kProgramVersion;
  Data.Host = AInputs.Host;
  Data.Settings = GivenSettings();
  Data.Profile = AInputs.Profile.ProfileText;
  Data.StartTime = AInputs.StartTime;
  Data.EndTime = plat::LocalTimeNow();
  Data.BytesWritten = AInputs.Written.BytesWritten;
  Data.LoopSeconds = AInputs.Written.Seconds;
  Data.Latency = SummariseLatency(AInputs.Record.Chunks(), AInputs.Record.Events());
  Data.Tally = AInputs.Record.Tally();
  Data.Outcome = RunOutcome(AFailure, AInputs.Written);
  Data.ExitCode = AFailure || AInputs.BadBlocks > 0 ? 1 : 0;
  if (AFailure) DescribeFailure(AFailure, Data.ErrorKind, Data.ErrorMessage);
  return RenderJsonSummary(Data);
}

// Until the run is under way, a failure undoes its start: no probe, and no
// folder level that the run created.
class TStartUndo {
 public:
  explicit TStartUndo(TTestFolder& AFolder) : FFolder(AFolder) {}
  TStartUndo(const TStartUndo&) = delete;
  TStartUndo& operator=(const TStartUndo&) = delete;
  ~TStartUndo() {
    if (FArmed) ReleaseTestFolder(FFolder, true, false);
  }
  void Passed() { FArmed = false; }

 private:
  TTestFolder& FFolder;
  bool FArmed = true;
};

}  // namespace

int RunTest(void (*AInstallCtrlHandler)()) {
  const plat::TLocalTime StartTime = plat::LocalTimeNow();
  CheckTestPath(TestPath);
  if (VerifyOnly) return VerifyKeptFiles(TestPath, AInstallCtrlHandler);
  const TOutputPaths Outputs{TelemetryPath, PlotPath, MetricsPath, JsonPath};
  CheckOutputPaths(TestPath, Outputs);
  const TTestProfile Profile = ChooseProfile(TestMode, NoPreallocate, FragmentedTrim);
  const std::string ProbeFile = CombinePath(TestPath, kProbeFileName);
  CheckOutputsWritable(TestPath, Outputs);
  // Held until the cleanup has ended, so no other run touches the folder.
  TTestFolder Folder;
  PrepareFolder(TestPath, RunFileNames(Profile.TrimWorkerCount, AdaptiveTrim), Folder);
  TStartUndo Undo(Folder);
  // -verify keeps its stamps' inputs here; with -keepfiles also the journal,
  // for a -verifyonly after a power cut.
  std::unique_ptr<TWriteLedger> Ledger;
  std::unique_ptr<TFlushJournal> Journal;
  if (Verify) {
    Ledger = std::make_unique<TWriteLedger>();
    Ledger->Stamp = {NewRunId(), 0};
  }

  auto TrueFalse = [](bool AValue) { return AValue ? "True" : "False"; };
  WriteLine(Profile.ProfileText);
  WriteLine("Path: " + TestPath);
  WriteLine(std::string("Flush: ") + FlushModeName(FlushMode) + " | Adaptive: " + TrueFalse(AdaptiveTrim) +
            " | SMART: " + TrueFalse(SmartPoll) + " | NVMeLogs: " + TrueFalse(NvmeLogs));
  for (const std::string& Note : Folder.Notes) WriteLine(Note);
  if (TrimCheck) WriteLine(TrimCheckLine(plat::InspectTrimPath(TestPath)));
  // The drive and its first reading, before any worker runs; the run goes on
  // whatever the platform allows.
  plat::THealthOpen HealthDrive;
  std::unique_ptr<THealthRecord> HealthRecord;
  if (Health) {
    HealthDrive = plat::OpenHealth(TestPath);
    const plat::THealthSample First = HealthDrive.Source ? HealthDrive.Source->Read() : plat::THealthSample{};
    WriteLine(HealthOpeningLine(TestPath, HealthDrive, First));
    HealthRecord = std::make_unique<THealthRecord>(HealthDrive.Drive, First, HealthDrive.Source != nullptr);
  }

  // Released on every way out, and by the cleanup at its place.
  TStopEventScope Stop;
  TRunWorkers Workers;
  TPageBuffer Buffer(static_cast<std::size_t>(Profile.ChunkSize), true);
  // The second buffer of -maxentropy, where the next chunk is filled.
  TPageBuffer Spare(MaxEntropy ? static_cast<std::size_t>(Profile.ChunkSize) : 0);
  // The outputs replace what stands at their paths only now, once every
  // check of the start has passed.
  std::unique_ptr<TTelemetryWriter> Telemetry;
  if (!TelemetryPath.empty()) Telemetry = TTelemetryWriter::Open(TelemetryPath);
  plat::TFile Chart;
  if (!PlotPath.empty()) Chart = CreateFileOrRaise(PlotPath, plat::TSharing::shNone);
  std::unique_ptr<TJsonSummaryFile> Summary;
  if (!JsonPath.empty()) Summary = TJsonSummaryFile::Open(JsonPath);
  if (AInstallCtrlHandler) AInstallCtrlHandler();
  SeedRandom(static_cast<std::uint64_t>(plat::PerfCounter()));
  const std::string Host = Summary || !MetricsPath.empty() ? plat::HostName() : std::string();
  TRunRecord Record;
  TLoopTotals Written;
  // Last before the protected region: from its first state on, the file tells how the run ends.
  std::unique_ptr<TMetricsWriter> Metrics;
  if (!MetricsPath.empty())
    Metrics = TMetricsWriter::Open(MetricsPath, {ModeOptionName(TestMode), TestPath, Host},
                                   UnixSeconds(StartTime), TotalSize, Record);
  Undo.Passed();

  // The protected region: whatever fails from here on still gets the stop
  // sequence and the whole cleanup before it travels on.
  std::exception_ptr Failure;
  std::int64_t BadBlocks = 0;
  TWaitInFlight InFlight;
  TStatusFeed Progress;
  const TTrimSetup Trim{&Folder.Folder, Profile.TrimFileSize, FragmentedTrim, &Stop.Event()};
  try {
    if (RandomData) FillRandom(Buffer.Data(), Buffer.Size());
    // Its pages mapped before the loop, so that the first fill during a
    // write costs what every later one costs; its data is made by that fill.
    Spare.FaultInForWriting();
    StartWorkers(
        Workers,
        {Trim, Profile.TrimWorkerCount, Profile.TrimPauseMs, ProbeFile, SmartPoll, HealthDrive.Source.get(),
         HealthRecord.get(), Watchdog, !Quiet && plat::StderrIsTerminal(), TotalSize},
        Record, InFlight, Progress);
    TAdaptiveControl Adaptive(Workers, Trim, &Record);
    // Just before the big file is replaced, so that a journal never
    // describes a big file that is gone.
    plat::TFile JournalFile = PrepareJournal(Folder.Folder, Verify && KeepFiles);
    if (JournalFile.IsOpen()) {
      Journal =
          std::make_unique<TFlushJournal>(std::move(JournalFile), Ledger->Stamp.RunId, Profile.ChunkSize);
      Ledger->Journal = Journal.get();
    }
    WriteBigFile(
        {&Folder.Folder, TotalSize, !NoPreallocate, Direct},
        {Profile, TotalSize, FlushMode, MaxEntropy, LatencyStats, Buffer.Data(), Spare.Data(), plat::kNoFile,
         AdaptiveTrim ? &Adaptive : nullptr, Telemetry.get(), Metrics.get(), Workers.SmartPoller.get(),
         HealthRecord.get(), Record, InFlight, Progress, Written, Ledger.get()});
  } catch (...) {
    Failure = std::current_exception();
  }
  StopWorkers(Workers);
  // Also after a Ctrl+C, for what was written; with the workers stopped, the
  // reads are the drive's alone. Its failures get the same cleanup.
  if (Ledger && !Failure) {
    try {
      BadBlocks = VerifyWrittenFile(Folder.Folder, Written.BytesWritten,
                                    static_cast<std::size_t>(Profile.ChunkSize), *Ledger, Buffer.Data());
    } catch (...) {
      Failure = std::current_exception();
    }
  }

  // Cleanup, in its order. Its own failures give way to the run's.
  try {
    Buffer.Release();
    Spare.Release();
    Journal.reset();
    if (Telemetry) {
      std::unique_ptr<TTelemetryWriter> Closing = std::move(Telemetry);
      Closing->Close();
    }
    if (Chart.IsOpen())
      WriteChart(Chart, Profile.ProfileText, TestPath, TotalSize, Record, HealthRecord.get(), Failure);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  Stop.Release();
  Folder.Folder.Delete(kProbeFileName);
  try {
    if (KeepFiles)
      WriteLine("Files kept: " + TestPath);
    else
      RemoveTestFiles(Folder.Folder, Workers, Profile.TrimWorkerCount);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  // Another run may take the folder while the summary is written.
  ReleaseTestFolder(Folder, !KeepFiles, true);
  // How the run ended, once nothing else can fail it: the summary first, as
  // a summary that cannot be written fails the run too.
  try {
    if (Summary)
      Summary->Write(SummaryDocument({Profile, Host, StartTime, Record, Written, BadBlocks}, Failure));
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  try {
    if (Metrics) {
      Metrics->Finish(RunOutcome(Failure, Written));
      if (Metrics->FailedUpdates() > 0)
        WriteLine("[METRICS] " + std::to_string(Metrics->FailedUpdates()) + " of " +
                  std::to_string(Metrics->Updates()) + " updates of " + MetricsPath + " failed");
    }
    if (NvmeLogs) PrintNvmeHints();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
  return BadBlocks > 0 ? 1 : 0;
}

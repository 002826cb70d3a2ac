#include "run/stress_run.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/op_latencies.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"
#include "base/version.h"
#include "base/wall_time.h"
#include "platform/files.h"
#include "platform/health.h"
#include "platform/system.h"
#include "platform/trim.h"
#include "platform/write_queue.h"
#include "report/drive_counters.h"
#include "report/json_summary.h"
#include "report/latency_stats.h"
#include "report/metrics.h"
#include "report/op_latency.h"
#include "report/op_record.h"
#include "report/qos.h"
#include "report/run_record.h"
#include "report/telemetry.h"
#include "report/trim_check.h"
#include "run/adaptive.h"
#include "run/cliff_watch.h"
#include "run/loop_record.h"
#include "run/output_paths.h"
#include "run/pass_lines.h"
#include "run/preparation.h"
#include "run/profile.h"
#include "run/progress_lines.h"
#include "run/queued_write.h"
#include "run/rounds.h"
#include "run/run_reports.h"
#include "run/settings.h"
#include "run/verify_only.h"
#include "run/worker_set.h"
#include "run/write_loop.h"
#include "verify/block_stamp.h"
#include "verify/flush_journal.h"
#include "verify/verify.h"
#include "workers/health_lines.h"
#include "workers/status_feed.h"
#include "workers/tick_thread.h"

namespace {

// A repeated run's metrics file is never older than about 5 s: looked at
// every second, replaced when nothing has replaced it for this long.
constexpr std::uint32_t kMetricsTickMs = 1000;
constexpr double kMetricsQuietSeconds = 2.5;

struct TBigFileSetup {
  const plat::TFolder* Folder;
  std::int64_t TotalSize;
  bool Preallocate;
  bool Direct;
  bool KeepsEvidence;         // a journal is kept beside it
  TOpLatencies* OpLatencies;  // where a recreate's deletion is timed; none: not timed
  bool Queued;                // written at a queue depth (-qd)
};

// The big file, for the first pass and for those after it; always created
// through the held folder, once the journal has been prepared.
class TBigFile final : public TPassFile {
 public:
  // ALedger: with -verify; else none.
  TBigFile(const TBigFileSetup& ASetup, TWriteLedger* ALedger) : FSetup(ASetup), FLedger(ALedger) {}

  plat::TFileHandle Create() override {
    FFile = CreateInFolderOrRaise(*FSetup.Folder, kBigFileName, plat::TSharing::shNone, FSetup.Direct,
                                  FSetup.Queued);
    // The kept evidence must outlast a power cut by its names too, on file
    // systems where the files' own flushes leave new names behind.
    if (FSetup.KeepsEvidence)
      if (int Error = FSetup.Folder->Flush(FFile.Handle())) RaiseOSError(Error);
    if (FSetup.Preallocate) {
      WriteLine("Pre-allocating " + std::to_string(FSetup.TotalSize / kGiB) + " GB...");
      if (int Error = plat::SetFileLength(FFile.Handle(), FSetup.TotalSize)) RaiseOSError(Error);
      // Back to the start, so the chunks fill the space just reserved; a seek
      // that failed would put them behind it, and -verify would blame the drive.
      Rewind();
    }
    return FFile.Handle();
  }
  plat::TFileHandle Rewind() override {
    if (int Error = plat::SeekFile(FFile.Handle(), 0)) RaiseOSError(Error);
    return FFile.Handle();
  }
  std::int64_t Delete() override {
    TStopwatch Timer;
    TOpTimer Deletion(FSetup.OpLatencies, TOpKind::okBigDelete);
    Timer.Start();
    FFile.Close();
    // Journaled first: a cut after the deletion finds the record of it.
    if (FLedger) FLedger->Recreating();
    if (int Error = FSetup.Folder->Delete(kBigFileName)) RaiseOSError(Error);
    // The deletion committed, so that the file system frees the file (with
    // discard: its TRIM) inside the time printed, not under the next pass's
    // first chunks. A folder that cannot be flushed leaves that to the file
    // system's own commit: said, and the run goes on, as the deletion's
    // durability is none of the drive's data.
    if (int Error = FSetup.Folder->Flush(plat::kNoFile))
      WriteLine(std::string("[WARNING] The deletion of ") + kBigFileName + " cannot be flushed (" +
                plat::SystemErrorText(Error) + "): the file system commits it in its own time");
    Timer.Stop();
    Deletion.Stop();
    return Timer.ElapsedMilliseconds();
  }
  plat::TFileHandle Handle() const { return FFile.Handle(); }

 private:
  TBigFileSetup FSetup;
  TWriteLedger* FLedger;
  plat::TFile FFile;
};

// The passes as the settings ask for them.
TPassPlan PassPlan() {
  TPassPlan Plan;
  Plan.Shown = RepeatedRun;
  Plan.Passes = Passes > 0 ? Passes : (DurationSeconds > 0 || UntilSteady ? 0 : 1);
  Plan.DurationSeconds = static_cast<double>(DurationSeconds);
  Plan.Mode = PassMode;
  Plan.IdleSeconds = static_cast<double>(IdleSeconds);
  Plan.RoundSeconds = static_cast<double>(RoundSeconds);
  Plan.UntilSteady = UntilSteady;
  if (Verify) Plan.PassLimit = static_cast<std::int64_t>(kStampPasses);
  return Plan;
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

// Everything one run holds from its start to its end. The members are
// declared so that what a worker uses outlives the workers: a failure that
// unwinds releases the outputs, then the buffers, then joins the workers,
// and only then lets the stop event, the records and the folder go.
struct TRun {
  TRun(const TTestProfile& AProfile, const plat::TLocalTime& AStartTime, TTestFolder& AFolder,
       TOpLatencies* AOpLatencies)
      : Profile(AProfile), StartTime(AStartTime), Folder(AFolder), OpLatencies(AOpLatencies) {}
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  const TTestProfile& Profile;
  plat::TLocalTime StartTime;
  TTestFolder& Folder;
  TOpLatencies* OpLatencies;  // RunTest's: every operation's latencies
  plat::THealthOpen HealthDrive;
  std::unique_ptr<THealthRecord> HealthRecord;
  // -verify keeps its stamps' inputs here; with -keepfiles also the journal,
  // for a -verifyonly after a power cut.
  std::unique_ptr<TWriteLedger> Ledger;
  std::unique_ptr<TFlushJournal> Journal;
  TRunRecord Record;
  TLoopTotals Written;
  // With -qd: the queue the big file's writes go through.
  std::unique_ptr<plat::TWriteQueue> WriteQueue;
  std::optional<TQueuedWrites> Queued;
  TWaitInFlight InFlight;
  TStatusFeed Progress;
  TPassPlan Plan = PassPlan();
  std::atomic<bool> TrimPause{false};      // set through an idle pause between passes
  std::atomic<std::int64_t> TrimBytes{0};  // what the TRIM workers' files took, for the drive's counters
  std::optional<TStopEventScope> Stop;
  TRunWorkers Workers;
  TPageBuffer Buffer;
  TPageBuffer Spare;  // -maxentropy's second buffer, where the next chunk is filled
  std::unique_ptr<TTelemetryWriter> Telemetry;
  plat::TFile Chart;
  plat::TFile QosPlot;
  std::unique_ptr<TJsonSummaryFile> Summary;
  std::string Host;
  std::unique_ptr<TMetricsWriter> Metrics;
  // A repeated run's: the metrics kept fresh while no chunk is written.
  TThreadPtr<TTickThread> MetricsRefresh;
  std::unique_ptr<TDriveCounters> DriveCounters;  // with -health
  std::exception_ptr Failure;
  std::optional<TReadBackResult> ReadBack;     // -verify's, once it has read to its end or a stop
  std::optional<std::vector<TQosResult>> Qos;  // with -qos, once judged
};

// The announcement lines, what the preparation found, and with -trimcheck
// whether the TRIM pressure can reach the drive.
void Announce(const TRun& ARun) {
  auto TrueFalse = [](bool AValue) { return AValue ? "True" : "False"; };
  WriteLine(ARun.Profile.ProfileText);
  WriteLine("Path: " + TestPath);
  WriteLine(std::string("Flush: ") + FlushModeName(FlushMode) + " | Adaptive: " + TrueFalse(AdaptiveTrim) +
            " | SMART: " + TrueFalse(SmartPoll) + " | NVMeLogs: " + TrueFalse(NvmeLogs));
  if (!OptionsText.empty()) WriteLine("Options: " + OptionsText);
  for (const std::string& Note : ARun.Folder.Notes) WriteLine(Note);
  if (TrimCheck) WriteLine(TrimCheckLine(plat::InspectTrimPath(TestPath)));
}

// The drive and its first reading, before any worker runs; the run goes on
// whatever the platform allows.
void OpenDriveHealth(TRun& ARun) {
  ARun.HealthDrive = HealthDevice.empty() ? plat::OpenHealth(TestPath) : plat::OpenHealthDevice(HealthDevice);
  const plat::THealthSample First =
      ARun.HealthDrive.Source ? ARun.HealthDrive.Source->Read() : plat::THealthSample{};
  WriteLine(HealthOpeningLine(TestPath, ARun.HealthDrive, First));
  ARun.HealthRecord =
      std::make_unique<THealthRecord>(ARun.HealthDrive.Drive, First, ARun.HealthDrive.Source != nullptr);
}

// The outputs replace what stands at their paths only now, once every check
// of the start has passed; the metrics last, so that from its first state on
// the file tells how the run ends.
void OpenOutputs(TRun& ARun, void (*AInstallCtrlHandler)()) {
  if (!TelemetryPath.empty()) ARun.Telemetry = TTelemetryWriter::Open(TelemetryPath);
  if (!PlotPath.empty()) ARun.Chart = CreateFileOrRaise(PlotPath, plat::TSharing::shNone);
  if (!QosPlotPath.empty()) ARun.QosPlot = CreateFileOrRaise(QosPlotPath, plat::TSharing::shNone);
  if (!JsonPath.empty()) ARun.Summary = TJsonSummaryFile::Open(JsonPath);
  if (AInstallCtrlHandler) AInstallCtrlHandler();
  SeedRandom(static_cast<std::uint64_t>(plat::PerfCounter()));
  if (ARun.Summary || !MetricsPath.empty()) ARun.Host = plat::HostName();
  if (!MetricsPath.empty())
    ARun.Metrics =
        TMetricsWriter::Open(MetricsPath, {ModeOptionName(TestMode), TestPath, ARun.Host, kProgramVersion},
                             UnixSeconds(ARun.StartTime), TotalSize, ARun.Record, ARun.HealthRecord.get(),
                             Verify, ARun.OpLatencies);
  if (ARun.Metrics && ARun.Plan.Shown) {
    ARun.Metrics->ShowPasses(ARun.Plan.Passes);
    TMetricsWriter* Metrics = ARun.Metrics.get();
    ARun.MetricsRefresh =
        StartThread<TTickThread>(kMetricsTickMs, [Metrics] { Metrics->Refresh(kMetricsQuietSeconds); });
  }
}

// The status line is for a terminal's reader.
bool StatusLineWanted() {
  return !Quiet && plat::StderrIsTerminal();
}

// Everything of the start that may fail before a worker runs.
void StartRun(TRun& ARun, void (*AInstallCtrlHandler)()) {
  if (Verify) {
    ARun.Ledger = std::make_unique<TWriteLedger>();
    ARun.Ledger->Stamp = {NewRunId(), 0};
  }
  Announce(ARun);
  if (Health) OpenDriveHealth(ARun);
  ARun.Stop.emplace();
  const auto ChunkSize = static_cast<std::size_t>(ARun.Profile.ChunkSize);
  ARun.Buffer = TPageBuffer(ChunkSize, true);
  if (MaxEntropy) ARun.Spare = TPageBuffer(ChunkSize);
  OpenOutputs(ARun, AInstallCtrlHandler);
  if (Health) {
    ARun.DriveCounters = std::make_unique<TDriveCounters>(TDriveCountersSetup{
        ARun.HealthDrive.Source.get(), ARun.HealthDrive.Drive.Name, ARun.HealthDrive.Reason, &ARun.TrimBytes,
        ARun.Plan.Shown, FlushMode == flNever, ARun.Metrics.get()});
    ARun.DriveCounters->Begin();
  }
}

// Who the loop tells, in this order: the ledger's stamps, the status
// line's end, the record, the adaptive control, the status feed, then the
// lines in the order they appear (the pass's, a stall's, a cliff's, a
// round's, the progress, the closing summaries), the telemetry and the metrics.
struct TLoopListeners {
  std::optional<TLedgerStamps> Ledger;
  std::optional<TStatusLineEnd> StatusLineEnd;
  std::optional<TLoopRecord> Record;
  std::optional<TStatusFeedUpdates> Feed;
  std::optional<TPassLines> Passes;
  std::optional<TStallLines> Stalls;
  std::optional<TCliffWatch> Cliffs;
  std::optional<TRoundWatch> Rounds;
  std::optional<TProgressLines> Progress;
  std::optional<TLatencyStatsLines> LatencyStats;
  std::optional<THealthSummary> Health;
  std::optional<TTelemetryRows> Telemetry;
  std::optional<TMetricsUpdates> Metrics;
  std::optional<TPassOpLatencies> PassOps;
  std::vector<TLoopListener*> List;

  template <class T, class... TArgs>
  void Add(std::optional<T>& AListener, TArgs&&... AArgs) {
    List.push_back(&AListener.emplace(std::forward<TArgs>(AArgs)...));
  }
};

// A repeated run's own listeners: its pass lines, cliffs and rounds.
void ListenToThePasses(TLoopListeners& AListeners, TRun& ARun) {
  const TPassPlan& Plan = ARun.Plan;
  AListeners.Add(AListeners.Passes, Plan, ARun.Written.Passes, ARun.Written.PassCount);
  AListeners.Add(AListeners.Stalls);
  AListeners.Add(AListeners.Cliffs, CliffSpanBytes(TotalSize, ARun.Profile.ChunkSize), !Direct,
                 ARun.Written.Cliffs, ARun.Written.Falls, ARun.Metrics.get());
  AListeners.Add(AListeners.Rounds, Plan.RoundSeconds, Plan.UntilSteady, ARun.Written.Rounds,
                 ARun.Metrics.get());
}

void ListenToTheLoop(TLoopListeners& AListeners, TRun& ARun, TAdaptiveControl* AAdaptive) {
  if (ARun.Ledger) AListeners.Add(AListeners.Ledger, *ARun.Ledger, ARun.Buffer.Data());
  AListeners.Add(AListeners.StatusLineEnd, ARun.Progress);
  AListeners.Add(AListeners.Record, ARun.Record, ARun.Written);
  if (AAdaptive) AListeners.List.push_back(AAdaptive);
  const TPassesShown Shown{ARun.Plan.Passes, static_cast<std::int64_t>(ARun.Plan.DurationSeconds)};
  std::function<std::int32_t()> Spawned;
  if (AAdaptive) Spawned = [AAdaptive] { return AAdaptive->Spawned(); };
  AListeners.Add(AListeners.Feed, ARun.Progress, ARun.Plan.Shown ? &Shown : nullptr, Spawned);
  if (ARun.Plan.Shown)
    ListenToThePasses(AListeners, ARun);
  else
    AListeners.Add(AListeners.Stalls);
  AListeners.Add(AListeners.Progress, TotalSize, ARun.Plan.Shown, ARun.Plan.Passes);
  if (LatencyStats) AListeners.Add(AListeners.LatencyStats, ARun.Record);
  if (ARun.HealthRecord && ARun.HealthRecord->Available())
    AListeners.Add(AListeners.Health, *ARun.HealthRecord);
  if (ARun.Telemetry)
    AListeners.Add(AListeners.Telemetry, *ARun.Telemetry,
                   ARun.Workers.SmartPoller ? &ARun.Workers.SmartPoller->Readings() : nullptr,
                   ARun.HealthRecord.get());
  if (ARun.Metrics) {
    std::function<std::int64_t()> Adaptive;
    if (AAdaptive) Adaptive = [AAdaptive] { return std::int64_t{AAdaptive->Spawned()}; };
    AListeners.Add(AListeners.Metrics, *ARun.Metrics, ARun.Profile.TrimWorkerCount, std::move(Adaptive));
  }
  if (ARun.Plan.Shown)
    AListeners.List.push_back(&AListeners.PassOps.emplace(*ARun.OpLatencies, ARun.Written.Passes));
  // After the loop's "Pass n:" and "Health:" lines.
  if (ARun.DriveCounters) AListeners.List.push_back(ARun.DriveCounters.get());
}

// Creates the big file, pre-sizes it, runs the loop and, once the loop wrote
// it all, ends the journal; the file is closed on every way out.
void WriteBigFile(const TBigFileSetup& ASetup, TRun& ARun, std::span<TLoopListener* const> AListeners) {
  TWriteLedger* Ledger = ARun.Ledger.get();
  TBigFile BigFile(ASetup, Ledger);
  if (ARun.Metrics) ARun.Metrics->SetPhase(TRunPhase::rpPreallocating);
  const plat::TFileHandle File = BigFile.Create();
  const auto ChunkSize = static_cast<std::uint32_t>(ARun.Profile.ChunkSize);
  // Before the loop's clock starts.
  if (Ledger) Ledger->Prepare(ARun.Buffer.Data(), ChunkSize);
  const TChunkData Data{ARun.Buffer.Data(), ARun.Spare.Data(), Ledger ? &Ledger->Hashes : nullptr,
                        Ledger ? &Ledger->SpareHashes : nullptr};
  const TPassTurns Turns{ARun.Plan, BigFile, &ARun.Stop->Event(), &ARun.TrimPause};
  RunWriteLoop({File, TotalSize, ChunkSize, FlushMode, Data, ARun.InFlight, ARun.OpLatencies,
                ARun.Queued ? &*ARun.Queued : nullptr},
               &Turns, AListeners);
  // Not after a Ctrl+C: the journal's end says the run ended as it was asked
  // to (its size, its passes, its time, a steady rate).
  if (Ledger && ARun.Written.Done) Ledger->Ended(BigFile.Handle(), ARun.Written.FileBytes);
}

// The workers, the journal, the big file and its loop. Whatever fails here
// is kept as the run's failure, for the stop sequence and the cleanup.
void WriteUnderPressure(TRun& ARun) {
  const TTrimSetup Trim{&ARun.Folder.Folder, ARun.Profile.TrimFileSize, FragmentedTrim,  &ARun.Stop->Event(),
                        &ARun.TrimPause,     &ARun.TrimBytes,           ARun.OpLatencies};
  try {
    if (RandomData) FillRandom(ARun.Buffer.Data(), ARun.Buffer.Size());
    // Its pages mapped before the loop, so that the first fill during a
    // write costs what every later one costs; its data is made by that fill.
    ARun.Spare.FaultInForWriting();
    StartWorkers(ARun.Workers,
                 {Trim, ARun.Profile.TrimWorkerCount, ARun.Profile.TrimPauseMs,
                  CombinePath(TestPath, kProbeFileName), SmartPoll, ARun.HealthDrive.Source.get(),
                  ARun.HealthRecord.get(), Watchdog, StatusLineWanted(), TotalSize},
                 ARun.Record, ARun.InFlight, ARun.Progress);
    TAdaptiveControl Adaptive(ARun.Workers, Trim, &ARun.Record);
    // Just before the big file is replaced, so that a journal never
    // describes a big file that is gone.
    plat::TFile JournalFile = PrepareJournal(ARun.Folder.Folder, Verify && KeepFiles);
    if (JournalFile.IsOpen()) {
      ARun.Journal = std::make_unique<TFlushJournal>(std::move(JournalFile), ARun.Ledger->Stamp.RunId,
                                                     ARun.Profile.ChunkSize, RepeatedRun);
      ARun.Ledger->Journal = ARun.Journal.get();
    }
    TLoopListeners Listeners;
    ListenToTheLoop(Listeners, ARun, AdaptiveTrim ? &Adaptive : nullptr);
    WriteBigFile({&ARun.Folder.Folder, TotalSize, !NoPreallocate, Direct, ARun.Journal != nullptr,
                  ARun.OpLatencies, ARun.Queued.has_value()},
                 ARun, Listeners.List);
  } catch (...) {
    ARun.Failure = std::current_exception();
  }
}

// With -verify, also after a Ctrl+C, for what was written; with the workers
// stopped, the reads are the drive's alone, and a status line of its own
// shows how far they are. Its failures get the same cleanup.
void VerifyWhatWasWritten(TRun& ARun) {
  if (!ARun.Ledger || ARun.Failure) return;
  if (ARun.Written.FileGone) {
    WriteLine(std::string("Verify: nothing to read back: the stop came while ") + kBigFileName +
              " was deleted");
    return;
  }
  try {
    if (ARun.Metrics) ARun.Metrics->SetPhase(TRunPhase::rpReadingBack);
    TThreadPtr<TStatusLineThread> StatusLine;
    if (StatusLineWanted()) StatusLine = StartThread<TStatusLineThread>(ARun.Progress, TotalSize, 0);
    ARun.ReadBack = VerifyWrittenFile(ARun.Folder.Folder, ARun.Written.FileBytes,
                                      static_cast<std::size_t>(ARun.Profile.ChunkSize), *ARun.Ledger,
                                      ARun.Buffer.Data(), ARun.Written.StopsSeen,
                                      StatusLine ? &ARun.Progress.ReadBack : nullptr, ARun.OpLatencies);
  } catch (...) {
    ARun.Failure = std::current_exception();
  }
}

// With -qos, each target judged on what ran, also after a stop, one line a target.
void JudgeTargets(TRun& ARun) {
  if (QosTargets.empty()) return;
  ARun.Qos = JudgeQosTargets(QosTargets, ARun.OpLatencies->Run());
  try {
    for (const TQosResult& Result : *ARun.Qos) WriteLine(Result.Verdict.Line);
  } catch (...) {
    if (!ARun.Failure) ARun.Failure = std::current_exception();
  }
}

bool QosMissed(const TRun& ARun) {
  return ARun.Qos && QosMissed(*ARun.Qos);
}

// Runs AStep; a failure of its own gives way to the run's.
template <class F>
void Tolerating(TRun& ARun, F AStep) {
  try {
    AStep();
  } catch (...) {
    if (!ARun.Failure) ARun.Failure = std::current_exception();
  }
}

// With -latencystats, after every other closing line: each operation's
// latency over the whole run, once every operation has ended.
void PrintOpLatencies(TRun& ARun) {
  if (!LatencyStats || ARun.Failure) return;
  Tolerating(ARun, [&] {
    for (const std::string& Line : OpLatencyLines(ARun.OpLatencies->Run(), !Direct)) WriteLine(Line);
  });
}

// The cleanup, in its order: buffers, journal, telemetry and chart, the stop
// event, the run's files and the folder.
void CleanUp(TRun& ARun) {
  Tolerating(ARun, [&] {
    ARun.Buffer.Release();
    ARun.Spare.Release();
    ARun.Journal.reset();
    if (ARun.Telemetry) {
      std::unique_ptr<TTelemetryWriter> Closing = std::move(ARun.Telemetry);
      Closing->Close();
    }
    if (ARun.Chart.IsOpen())
      WriteChart(ARun.Chart, ARun.Profile.ProfileText, TestPath, TotalSize, ARun.Record,
                 ARun.HealthRecord.get(), ARun.Failure, ARun.Plan.Shown ? &ARun.Written : nullptr);
    if (ARun.QosPlot.IsOpen())
      WriteQosPlot(ARun.QosPlot, ARun.Profile.ProfileText, TestPath, ARun.OpLatencies->Run(), ARun.Qos);
  });
  ARun.Stop->Release();
  ARun.Folder.Folder.Delete(kProbeFileName);
  Tolerating(ARun, [&] {
    if (KeepFiles)
      WriteLine("Files kept: " + TestPath);
    else
      RemoveTestFiles(ARun.Folder.Folder, ARun.Workers, ARun.Profile.TrimWorkerCount);
  });
  // Another run may take the folder while the summary is written.
  ReleaseTestFolder(ARun.Folder, !KeepFiles, true);
}

std::int64_t BadBlocks(const TRun& ARun) {
  return ARun.ReadBack ? ARun.ReadBack->BadBlocks : 0;
}

// How the run ended, once nothing else can fail it. The summary comes after
// the last line, so that a line that cannot be written out is in it too; the
// metrics' last word, which the [METRICS] line counts, comes before the
// lines and is said again should a late failure change the outcome.
void Conclude(TRun& ARun) {
  ARun.MetricsRefresh.reset();
  Tolerating(ARun, [&] {
    if (ARun.Metrics) {
      ARun.Metrics->LoopEnded(ARun.Written.BytesWritten, ARun.Written.Seconds);
      if (ARun.Qos) {
        std::vector<std::pair<std::string, bool>> Verdicts;
        for (const TQosResult& Result : *ARun.Qos)
          Verdicts.emplace_back(Result.Verdict.Target, Result.Verdict.Met);
        ARun.Metrics->SetQos(std::move(Verdicts));
      }
      ARun.Metrics->Finish(RunOutcome(ARun.Failure, ARun.Written, ARun.ReadBack, QosMissed(ARun)),
                           BadBlocks(ARun));
      if (ARun.Metrics->FailedUpdates() > 0)
        WriteLine("[METRICS] " + std::to_string(ARun.Metrics->FailedUpdates()) + " of " +
                  std::to_string(ARun.Metrics->Updates()) + " updates of " + MetricsPath + " failed");
    }
    if (NvmeLogs) PrintNvmeHints();
    if (int Error = ConsoleFlush()) RaiseConsoleError(Error);
  });
  Tolerating(ARun, [&] {
    if (!ARun.Summary) return;
    std::optional<TDriveSummary> Drive;
    if (ARun.DriveCounters) Drive = ARun.DriveCounters->Summary();
    ARun.Summary->Write(
        SummaryDocument({ARun.Profile, ARun.Host, ARun.StartTime, ARun.Record, ARun.Written, ARun.ReadBack,
                         ARun.Qos, Drive ? &*Drive : nullptr, ARun.OpLatencies},
                        ARun.Failure));
  });
  const TRunOutcome Outcome = RunOutcome(ARun.Failure, ARun.Written, ARun.ReadBack, QosMissed(ARun));
  if (ARun.Metrics && ARun.Metrics->Outcome() != Outcome) ARun.Metrics->Finish(Outcome, BadBlocks(ARun));
}

// With -qd, the queue for the big file's writes; a system that refuses it
// refuses the run before anything is touched.
std::unique_ptr<plat::TWriteQueue> OpenWriteQueue() {
  if (QueueDepth == 0) return nullptr;
  int Error = 0;
  std::unique_ptr<plat::TWriteQueue> Queue =
      plat::TWriteQueue::Open(static_cast<unsigned>(QueueDepth), Error);
  if (!Queue) RaiseWriteQueueRefused(Error);
  return Queue;
}

}  // namespace

int RunTest(void (*AInstallCtrlHandler)()) {
  const plat::TLocalTime StartTime = plat::LocalTimeNow();
  const auto OpLatencies = std::make_unique<TOpLatencies>();
  CheckTestPath(TestPath);
  if (VerifyOnly) {
    // Of the outputs, only the JSON document is written.
    const TOutputPaths Outputs{"", "", "", JsonPath, ""};
    CheckOutputPaths(TestPath, Outputs);
    CheckOutputsWritable(TestPath, Outputs);
    return VerifyKeptFiles(
        {TestPath, JsonPath, StartTime, StatusLineWanted(), OpLatencies.get(), LatencyStats},
        AInstallCtrlHandler);
  }
  // Before anything is touched.
  if (!HealthDevice.empty() && !plat::IsNvmeController(HealthDevice)) RaiseNotNvmeController(HealthDevice);
  const TOutputPaths Outputs{TelemetryPath, PlotPath, MetricsPath, JsonPath, QosPlotPath};
  CheckOutputPaths(TestPath, Outputs);
  const TTestProfile Profile = ChooseProfile(TestMode, NoPreallocate, FragmentedTrim);
  std::unique_ptr<plat::TWriteQueue> WriteQueue = OpenWriteQueue();
  CheckOutputsWritable(TestPath, Outputs);
  // Held until the cleanup has ended, so no other run touches the folder.
  TTestFolder Folder;
  PrepareFolder(TestPath, RunFileNames(Profile.TrimWorkerCount, AdaptiveTrim), Folder);
  TStartUndo Undo(Folder);
  TRun Run(Profile, StartTime, Folder, OpLatencies.get());
  if (WriteQueue)
    Run.Queued.emplace(*WriteQueue, static_cast<std::uint32_t>(IoSize), static_cast<unsigned>(QueueDepth));
  Run.WriteQueue = std::move(WriteQueue);
  StartRun(Run, AInstallCtrlHandler);
  Undo.Passed();

  // The protected region: whatever fails from here on still gets the stop
  // sequence and the whole cleanup before it travels on.
  WriteUnderPressure(Run);
  StopWorkers(Run.Workers);
  VerifyWhatWasWritten(Run);
  PrintOpLatencies(Run);
  JudgeTargets(Run);
  CleanUp(Run);
  Conclude(Run);
  if (Run.Failure) std::rethrow_exception(Run.Failure);
  return BadBlocks(Run) > 0 || QosMissed(Run) ? 1 : 0;
}

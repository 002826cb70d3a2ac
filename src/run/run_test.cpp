#include "run/run_test.h"

#include <exception>
#include <memory>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/stop_signal.h"
#include "base/units.h"
#include "platform/files.h"
#include "platform/system.h"
#include "run/adaptive.h"
#include "run/chart.h"
#include "run/flush_journal.h"
#include "run/preparation.h"
#include "run/profile.h"
#include "run/run_record.h"
#include "run/settings.h"
#include "run/telemetry.h"
#include "run/verify.h"
#include "run/worker_set.h"
#include "run/write_loop.h"

namespace {

struct TBigFileSetup {
  std::string Path;
  std::int64_t TotalSize;
  bool Preallocate;
  bool Direct;
};

// Creates the big file, pre-sizes it and runs the loop; the file is closed
// on every way out. Returns the bytes written.
std::int64_t WriteBigFile(const TBigFileSetup& ASetup, TLoopContext AContext) {
  plat::TFile BigFile = CreateFileOrRaise(ASetup.Path, plat::TSharing::shNone, ASetup.Direct);
  if (ASetup.Preallocate) {
    WriteLine("Pre-allocating " + std::to_string(ASetup.TotalSize / kGiB) + " GB...");
    if (int Error = plat::SetFileLength(BigFile.Handle(), ASetup.TotalSize)) RaiseOSError(Error);
    // Back to the start, so the chunks fill the space just reserved.
    plat::SeekFile(BigFile.Handle(), 0);
  }
  AContext.BigFile = BigFile.Handle();
  return RunWriteLoop(AContext);
}

// The chart of what the run wrote, also after a stop or a failure.
void WriteChart(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                std::int64_t ATotalSize, const TRunRecord& ARecord, const std::exception_ptr& AFailure) {
  TChartData Data{AMode, ATestPath, ATotalSize, StopRequested.load(), "", ARecord.Chunks(), ARecord.Events()};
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

}  // namespace

int RunTest(void (*AInstallCtrlHandler)()) {
  CheckTestPath(TestPath);
  if (VerifyOnly) return VerifyKeptFiles(TestPath, AInstallCtrlHandler);
  const TTestProfile Profile = ChooseProfile(TestMode, NoPreallocate, FragmentedTrim);
  const std::string BigFilePath = CombinePath(TestPath, kBigFileName);
  const std::string ProbeFile = CombinePath(TestPath, kProbeFileName);
  // Held until the cleanup has ended, so no other run touches the folder.
  plat::TFolderLock FolderLock;
  PrepareFolder(TestPath, ProbeFile, FolderLock);
  // -verify keeps its stamps' inputs here; with -keepfiles also the journal,
  // for a -verifyonly after a power cut.
  std::unique_ptr<TVerifyTrack> Track;
  std::unique_ptr<TFlushJournal> Journal;
  plat::TFile JournalFile = PrepareJournal(CombinePath(TestPath, kJournalFileName), Verify && KeepFiles);
  if (Verify) {
    Track = std::make_unique<TVerifyTrack>();
    Track->Stamp = {NewRunId(), 0, MaxEntropy, &Track->Hashes};
    if (JournalFile.IsOpen()) {
      Journal =
          std::make_unique<TFlushJournal>(std::move(JournalFile), Track->Stamp.RunId, Profile.ChunkSize);
      Track->Journal = Journal.get();
    }
  }

  auto TrueFalse = [](bool AValue) { return AValue ? "True" : "False"; };
  WriteLine(Profile.ProfileText);
  WriteLine("Path: " + TestPath);
  WriteLine(std::string("Flush: ") + FlushModeName(FlushMode) + " | Adaptive: " + TrueFalse(AdaptiveTrim) +
            " | SMART: " + TrueFalse(SmartPoll) + " | NVMeLogs: " + TrueFalse(NvmeLogs));

  // Released on every way out, and by the cleanup at its place.
  TStopEventScope Stop;
  TRunWorkers Workers;
  std::unique_ptr<TTelemetryWriter> Telemetry;
  if (!TelemetryPath.empty()) Telemetry = TTelemetryWriter::Open(TelemetryPath);
  plat::TFile Chart;
  if (!PlotPath.empty()) Chart = CreateFileOrRaise(PlotPath, plat::TSharing::shNone);
  if (AInstallCtrlHandler) AInstallCtrlHandler();
  TPageBuffer Buffer(static_cast<std::size_t>(Profile.ChunkSize), true);
  SeedRandom(static_cast<std::uint64_t>(plat::PerfCounter()));

  // The protected region: whatever fails from here on still gets the stop
  // sequence and the whole cleanup before it travels on.
  std::exception_ptr Failure;
  std::int64_t Written = 0;
  std::int64_t BadBlocks = 0;
  TRunRecord Record;
  TWriteInFlight InFlight;
  const TTrimSetup Trim{TestPath, Profile.TrimFileSize, FragmentedTrim, &Stop.Event()};
  try {
    if (RandomData) FillRandom(Buffer.Data(), Buffer.Size());
    StartWorkers(Workers,
                 {Trim, Profile.TrimWorkerCount, Profile.TrimPauseMs, ProbeFile, SmartPoll, Watchdog}, Record,
                 InFlight);
    TAdaptiveControl Adaptive(Workers, Trim, &Record);
    Written = WriteBigFile({BigFilePath, TotalSize, !NoPreallocate, Direct},
                           {Profile, TotalSize, FlushMode, MaxEntropy, LatencyStats, Buffer.Data(),
                            plat::kNoFile, AdaptiveTrim ? &Adaptive : nullptr, Telemetry.get(),
                            Workers.SmartPoller.get(), Record, InFlight, Track.get()});
  } catch (...) {
    Failure = std::current_exception();
  }
  StopWorkers(Workers);
  // Also after a Ctrl+C, for what was written; with the workers stopped, the
  // reads are the drive's alone. Its failures get the same cleanup.
  if (Track && !Failure) {
    try {
      BadBlocks = VerifyWrittenFile(BigFilePath, Written, static_cast<std::size_t>(Profile.ChunkSize), *Track,
                                    Buffer.Data());
    } catch (...) {
      Failure = std::current_exception();
    }
  }

  // Cleanup, in its order. Its own failures give way to the run's.
  try {
    Buffer.Release();
    Journal.reset();
    if (Telemetry) {
      std::unique_ptr<TTelemetryWriter> Closing = std::move(Telemetry);
      Closing->Close();
    }
    if (Chart.IsOpen()) WriteChart(Chart, Profile.ProfileText, TestPath, TotalSize, Record, Failure);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  Stop.Release();
  plat::DeleteFile(ProbeFile);
  try {
    if (KeepFiles)
      WriteLine("Files kept: " + TestPath);
    else
      RemoveTestFiles(TestPath, Workers, Profile.TrimWorkerCount);
    if (NvmeLogs) PrintNvmeHints();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
  return BadBlocks > 0 ? 1 : 0;
}

#include "run/run_test.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/command_line.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/paths.h"
#include "run/settings.h"
#include "base/stop_signal.h"
#include "platform/files.h"
#include "platform/system.h"
#include "run/adaptive.h"
#include "run/chart.h"
#include "run/profile.h"
#include "base/random.h"
#include "run/run_record.h"
#include "run/telemetry.h"
#include "run/worker_set.h"
#include "run/write_loop.h"
#include "workers/watchdog_thread.h"

namespace {

// The write buffer: committed, page-aligned, zero-filled by the system.
class TWriteBuffer {
 public:
  explicit TWriteBuffer(std::int64_t ASize) : FSize(static_cast<std::size_t>(ASize)) {
    FData = static_cast<unsigned char*>(plat::AllocPages(FSize));
    if (!FData) RaiseOutOfMemory();
    // Fault every page in now, so the first chunk's time is the drive's and
    // not the system's; reading keeps the zero pages shared where it can.
    volatile const unsigned char* Pages = FData;
    unsigned char Sink = 0;
    for (std::size_t I = 0; I < FSize; I += 4096) Sink |= Pages[I];
    static_cast<void>(Sink);
  }
  TWriteBuffer(const TWriteBuffer&) = delete;
  TWriteBuffer& operator=(const TWriteBuffer&) = delete;
  ~TWriteBuffer() { Release(); }
  unsigned char* Data() const { return FData; }
  void Release() {
    plat::FreePages(FData, FSize);
    FData = nullptr;
  }

 private:
  std::size_t FSize;
  unsigned char* FData;
};

void ForceFolders(const std::string& APath) {
  const std::size_t Root = plat::PathRootLength(APath);
  std::string Path = APath;
  while (Path.size() > Root && plat::IsPathSeparator(Path.back())) Path.pop_back();
  if (Path.size() <= Root || plat::FolderExists(Path)) return;
  std::size_t Cut = Path.size();
  while (Cut > Root && !plat::IsPathSeparator(Path[Cut - 1])) --Cut;
  if (Cut > Root) ForceFolders(Path.substr(0, Cut));
  if (int Error = plat::CreateFolder(Path))
    if (!plat::FolderExists(Path)) RaiseFolderError(Path, Error);
}

void WriteProbeFile(const std::string& AProbeFile) {
  plat::TFileHandle Handle;
  if (int Error = plat::CreateFileAlways(AProbeFile, plat::TSharing::shNone, Handle))
    RaiseCreateError(AProbeFile, Error);
  plat::TFile File(Handle);
  if (int Error = plat::SetFileLength(Handle, 1)) RaiseOSError(Error);
  const unsigned char Zero = 0;
  std::uint32_t Written = 0;
  if (plat::SeekFile(Handle, 0) != 0 || plat::WriteFile(Handle, &Zero, 1, Written) != 0 || Written != 1)
    RaiseWriteError();
}

// The refusals that come before anything is created.
void CheckTestPath() {
  if (TestPath.empty()) RaiseException("TestPath required");
  if (TestPath.size() > 2 && AsciiLower(TestPath.substr(0, 3)) == "c:\\")
    RaiseException("Refusing to run on system drive");
  const plat::TPathProblem Problem = plat::CheckPath(TestPath);
  if (Problem != plat::TPathProblem::ppNone && Problem != plat::TPathProblem::ppNoDrive)
    RaisePathError(Problem, TestPath);
  if (plat::FolderExists(CombinePath(TestPath, "Windows"))) RaiseException("Refusing to run on system drive");
}

void PrepareFolder(const std::string& AProbeFile) {
  if (plat::CheckPath(TestPath) == plat::TPathProblem::ppNoDrive)
    throw EKelvarin("EDirectoryNotFoundException",
                    std::string("The drive cannot be found") + plat::kLineBreak + "[" + TestPath + "]");
  ForceFolders(TestPath);
  WriteProbeFile(AProbeFile);
}

// Creates the big file, pre-sizes it and runs the loop; the file is closed
// on every way out.
void WriteBigFile(const std::string& ABigFilePath, TLoopContext AContext) {
  plat::TFileHandle Handle;
  if (int Error = plat::CreateFileAlways(ABigFilePath, plat::TSharing::shNone, Handle, Direct)) {
    if (Direct && plat::IsUnbufferedRefusal(Error)) RaiseUnbufferedRefused(ABigFilePath, Error);
    RaiseCreateError(ABigFilePath, Error);
  }
  plat::TFile BigFile(Handle);
  if (!NoPreallocate) {
    WriteLine("Pre-allocating " + std::to_string(TotalSize / 0x40000000) + " GB...");
    if (int Error = plat::SetFileLength(Handle, TotalSize)) RaiseOSError(Error);
    // Back to the start, so the chunks fill the space just reserved.
    plat::SeekFile(Handle, 0);
  }
  AContext.BigFile = Handle;
  RunWriteLoop(AContext);
}

plat::TFileHandle CreateChartFile(const std::string& APath) {
  plat::TFileHandle Handle;
  if (int Error = plat::CreateFileAlways(APath, plat::TSharing::shNone, Handle))
    RaiseCreateError(APath, Error);
  return Handle;
}

// The chart of what the run wrote, also after a stop or a failure.
void WriteChart(plat::TFile& AFile, const std::string& AMode, const TRunRecord& ARecord,
                const std::exception_ptr& AFailure) {
  TChartData Data{AMode, TestPath, TotalSize, StopRequested.load(), "", ARecord.Chunks(), ARecord.Events()};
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
  for (std::size_t Done = 0; Done < Svg.size();) {
    std::uint32_t Written = 0;
    const auto Count = static_cast<std::uint32_t>(std::min<std::size_t>(Svg.size() - Done, 1 << 20));
    if (plat::WriteFile(AFile.Handle(), Svg.data() + Done, Count, Written) != 0 || Written == 0)
      RaiseWriteError();
    Done += Written;
  }
  AFile.Close();
}

}  // namespace

void RunTest() {
  CheckTestPath();
  const TTestProfile Profile = ChooseProfile(TestMode, NoPreallocate, FragmentedTrim);
  const std::string BigFilePath = CombinePath(TestPath, "bigfile.bin");
  const std::string ProbeFile = CombinePath(TestPath, "probe.tmp");
  PrepareFolder(ProbeFile);

  auto TrueFalse = [](bool AValue) { return AValue ? "True" : "False"; };
  WriteLine(Profile.ProfileText);
  WriteLine("Path: " + TestPath);
  WriteLine(std::string("Flush: ") + FlushModeName(FlushMode) + " | Adaptive: " + TrueFalse(AdaptiveTrim) +
            " | SMART: " + TrueFalse(SmartPoll) + " | NVMeLogs: " + TrueFalse(NvmeLogs));

  CreateStopEvent();
  TRunWorkers Workers;
  std::unique_ptr<TTelemetryWriter> Telemetry;
  if (!TelemetryPath.empty()) Telemetry = TTelemetryWriter::Open(TelemetryPath);
  plat::TFile Chart;
  if (!PlotPath.empty()) Chart.Reset(CreateChartFile(PlotPath));
  InstallCtrlHandler();
  TWriteBuffer Buffer(Profile.ChunkSize);
  SeedRandom(static_cast<std::uint64_t>(plat::PerfCounter()));

  // The protected region: whatever fails from here on still gets the stop
  // sequence and the whole cleanup before it travels on.
  std::exception_ptr Failure;
  TRunRecord Record;
  TWriteInFlight InFlight;
  try {
    if (RandomData) FillRandom(Buffer.Data(), static_cast<std::size_t>(Profile.ChunkSize));
    StartWorkers(Workers, Profile, ProbeFile, Record, InFlight);
    TAdaptiveControl Adaptive(Workers, Profile.TrimFileSize, &Record);
    WriteBigFile(BigFilePath, {Profile, Buffer.Data(), plat::kNoFile, AdaptiveTrim ? &Adaptive : nullptr,
                               Telemetry.get(), Workers.SmartPoller.get(), Record, InFlight});
  } catch (...) {
    Failure = std::current_exception();
  }
  StopWorkers(Workers);

  // Cleanup, in its order. Its own failures give way to the run's.
  try {
    Buffer.Release();
    if (Telemetry) {
      std::unique_ptr<TTelemetryWriter> Closing = std::move(Telemetry);
      Closing->Close();
    }
    if (Chart.IsOpen()) WriteChart(Chart, Profile.ProfileText, Record, Failure);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  ReleaseStopEvent();
  plat::DeleteFile(ProbeFile);
  try {
    if (KeepFiles)
      WriteLine("Files kept: " + TestPath);
    else
      RemoveTestFiles(Workers, Profile);
    if (NvmeLogs) PrintNvmeHints();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
}

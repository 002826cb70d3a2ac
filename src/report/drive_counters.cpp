#include "report/drive_counters.h"

#include "base/console.h"
#include "platform/system.h"
#include "report/metrics.h"

namespace {

// Readings at most once a second, as the health poller takes them.
constexpr double kReadingSeconds = 1.0;

}  // namespace

std::int64_t DrivePassesOf(const TDrivePassEntry& AEntry) {
  return AEntry.Passes;
}

TDrivePassEntry MergeDrivePasses(const TDrivePassEntry& AEarlier, const TDrivePassEntry& ALater) {
  return {AEarlier.Passes + ALater.Passes,          AEarlier.Readings + ALater.Readings,
          AEarlier.HostGiven && ALater.HostGiven,   AEarlier.HostBytes + ALater.HostBytes,
          AEarlier.MediaGiven && ALater.MediaGiven, AEarlier.MediaBytes + ALater.MediaBytes};
}

TDriveCounters::TDriveCounters(const TDriveCountersSetup& ASetup) : FSetup(ASetup) {}

void TDriveCounters::Begin() {
  if (!FSetup.Source) return;
  const plat::TWriteCountersRead First = FSetup.Source->ReadWriteCounters();
  FSinceReading.Start();
  FStart = FLast = First.Counters;
  FStartReason = First.Reason;
}

std::optional<plat::TWriteCounters> TDriveCounters::Read(bool AWait) {
  const double Left = kReadingSeconds - FSinceReading.ElapsedSeconds();
  if (Left > 0) {
    if (!AWait) return std::nullopt;
    const auto Ms = static_cast<std::uint32_t>(Left * 1000 + 1);
    if (FSetup.Wait)
      FSetup.Wait(Ms);
    else
      plat::SleepMs(static_cast<int>(Ms));
  }
  const plat::TWriteCountersRead Reading = FSetup.Source->ReadWriteCounters();
  FSinceReading.Reset();
  FSinceReading.Start();
  if (!Reading.Counters) {
    FEndReason = Reading.Reason;
    if (FToldFailure != Reading.Reason && FSetup.Repeated && !AWait)
      WriteLine("Drive: a reading after a pass failed: host and media writes " + Reading.Reason);
    FToldFailure = Reading.Reason;
  }
  return Reading.Counters;
}

// The entries of the passes from the first pending one to ALastPass: the
// last with AReading, the others counted in it.
void TDriveCounters::AddEntries(std::int32_t ALastPass, const TDrivePassEntry* AReading) {
  const std::int32_t First = FPending > 0 ? FPending : ALastPass;
  for (std::int32_t Pass = First; Pass < ALastPass; ++Pass) FPasses.Add(TDrivePassEntry{});
  FPasses.Add(AReading ? *AReading : TDrivePassEntry{});
  FPending = 0;
}

void TDriveCounters::PassReading(std::int32_t ALastPass, const plat::TWriteCounters& ANow) {
  const TDriveWrites Writes = DriveWrites(*FLast, ANow);
  FLast = ANow;
  const std::int32_t First = FPending > 0 ? FPending : ALastPass;
  for (const std::string& Line : FPassLines.Add(First, ALastPass, Writes)) WriteLine(Line);
  TDrivePassEntry Entry;
  Entry.Readings = 1;
  Entry.HostGiven = Writes.HostGiven;
  Entry.HostBytes = Writes.HostBytes;
  Entry.MediaGiven = Writes.Source != TMediaLog::mlNone;
  Entry.MediaBytes = Writes.MediaBytes;
  AddEntries(ALastPass, &Entry);
  ShowInMetrics(DriveWrites(*FStart, ANow));
}

void TDriveCounters::PassFinishes(const TPassEnds& AEnd) {
  if (!FSetup.Repeated || !FLast) return;
  FLastPass = AEnd.Pass;
  if (FPending == 0) FPending = AEnd.Pass;
  if (const auto Now = Read(false)) PassReading(AEnd.Pass, *Now);
}

void TDriveCounters::LoopFinishes(const TLoopEnds& AEnd) {
  FKelvarinBytes = AEnd.TotalWritten;
  if (FSetup.TrimBytes) FTrimBytes = FSetup.TrimBytes->load(std::memory_order_relaxed);
  if (!FSetup.Source) return;
  if (FLast) {
    // Nothing was written since the last pass's reading.
    if (FSetup.Repeated && FPending == 0 && FLastPass > 0)
      FEnd = FLast;
    else
      FEnd = Read(true);
    // The passes since the reading before are counted by this one.
    if (FSetup.Repeated && FPending > 0) {
      if (FEnd)
        PassReading(FLastPass, *FEnd);
      else
        AddEntries(FLastPass, nullptr);
    }
  }
  if (FStart && FEnd) {
    FWrites = DriveWrites(*FStart, *FEnd);
    ShowInMetrics(*FWrites);
  }
  for (const std::string& Line : ClosingLines()) WriteLine(Line);
}

void TDriveCounters::ShowInMetrics(const TDriveWrites& AWrites) {
  if (!FSetup.Metrics) return;
  TDriveWriteGauges Gauges;
  if (AWrites.HostGiven) Gauges.HostBytes = AWrites.HostBytes;
  if (AWrites.Source != TMediaLog::mlNone) {
    Gauges.MediaBytes = AWrites.MediaBytes;
    Gauges.Amplification = AWrites.Amplification;
  }
  FSetup.Metrics->SetDriveWrites(Gauges);
}

std::vector<std::string> TDriveCounters::ClosingLines() const {
  if (!FStart) return {DriveUnreadLine(FStartReason)};
  if (!FEnd || !FWrites) return {DriveUnreadLine(FEndReason)};
  std::vector<std::string> Lines{DriveHostLine(*FWrites, FKelvarinBytes, FTrimBytes)};
  if (FSetup.NoFlush && FWrites->HostGiven)
    Lines.push_back("Drive: -flushmode never: only what reached the drive is counted");
  Lines.push_back(DriveAmplificationLine(*FWrites));
  return Lines;
}

TDriveSummary TDriveCounters::Summary() const {
  TDriveSummary Summary;
  Summary.Device = FSetup.Device;
  if (!FSetup.Source)
    Summary.Reason = "not available (" + FSetup.NotAvailable + ")";
  else if (!FStart)
    Summary.Reason = FStartReason;
  else if (!FEnd)
    Summary.Reason = FEndReason;
  Summary.Start = FStart;
  Summary.End = FEnd;
  Summary.Writes = FWrites;
  Summary.KelvarinBytes = FKelvarinBytes;
  Summary.TrimFileBytes = FTrimBytes;
  Summary.Passes = FPasses.Items();
  return Summary;
}

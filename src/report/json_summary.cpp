#include "report/json_summary.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/file_create.h"
#include "base/stall_thresholds.h"
#include "base/units.h"
#include "base/wall_time.h"

namespace {

using TJson = nlohmann::ordered_json;

double Rounded(double AValue, int ADecimals) {
  const double Scale = std::pow(10.0, ADecimals);
  return std::round(AValue * Scale) / Scale;
}

TJson SettingJson(const TSettingValue& AValue) {
  return std::visit([](const auto& AHeld) { return TJson(AHeld); }, AValue);
}

// -verify's read-back as its closing line tells it, with its bad blocks by kind.
// ALostOverwrites: the kind has a count of its own (repeated runs and
// -verifyonly; a plain run's document stays as it always was).
TJson VerifyJson(const std::optional<TReadBackResult>& AVerify, bool ALostOverwrites) {
  if (!AVerify) return nullptr;
  const TReadBackResult& Verify = *AVerify;
  auto Of = [&](TBlockKind AKind) { return Verify.Kinds[static_cast<std::size_t>(AKind)]; };
  TJson Kinds = {{"checksum", Of(TBlockKind::bkChecksum)},
                 {"no_stamp", Of(TBlockKind::bkNoStamp)},
                 {"zeroed", Of(TBlockKind::bkZeroed)},
                 {"misdirected", Of(TBlockKind::bkMisdirected)},
                 {"stale", Of(TBlockKind::bkStale)}};
  if (ALostOverwrites) Kinds["lost_overwrite"] = Of(TBlockKind::bkLostOverwrite);
  Kinds["missing"] = Of(TBlockKind::bkMissing);
  return {{"bytes_read", Verify.Checked},     {"seconds", Rounded(Verify.Seconds, 3)},
          {"mb_per_s", ReadBackMBps(Verify)}, {"how", ReadBackPathName(Verify.How)},
          {"bad_blocks", Verify.BadBlocks},   {"bad_block_kinds", Kinds},
          {"stopped", Verify.Stopped}};
}

// The layout's own version, raised only when a field's meaning changes.
constexpr int kSchemaVersion = 1;

// The head every document starts with: the program, its version, the
// layout's, the host and the settings.
TJson DocumentHead(const std::string& AVersion, const std::string& AHost,
                   const std::vector<std::pair<std::string, TSettingValue>>& ASettings) {
  TJson Settings = TJson::object();
  for (const auto& [Name, Value] : ASettings) Settings[Name] = SettingJson(Value);
  TJson Document = TJson::object();
  Document["program"] = "Kelvarin";
  Document["version"] = AVersion;
  Document["schema_version"] = kSchemaVersion;
  Document["host"] = AHost;
  Document["settings"] = Settings;
  return Document;
}

void AddTimes(TJson& ADocument, const plat::TLocalTime& AStart, const plat::TLocalTime& AEnd) {
  ADocument["start_time"] = FormatIsoTime(AStart);
  ADocument["end_time"] = FormatIsoTime(AEnd);
  ADocument["duration_seconds"] = Rounded(UnixSeconds(AEnd) - UnixSeconds(AStart), 3);
}

TJson ErrorJson(const std::string& AKind, const std::string& AMessage) {
  if (AKind.empty()) return nullptr;
  return {{"kind", AKind}, {"message", AMessage}};
}

std::string Dumped(const TJson& ADocument) {
  return ADocument.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

TJson KeptJson(const std::optional<TKeptFigures>& AKept) {
  if (!AKept) return nullptr;
  const TKeptFigures& Kept = *AKept;
  return {
      {"file_bytes", Kept.FileBytes},
      {"run_ended", Kept.RunEnded},
      {"journal_torn", Kept.JournalTorn},
      {"flushed_bytes", Kept.FlushedBytes},
      {"flushed_blocks_intact", Kept.FlushedBlocksIntact},
      {"flushed_blocks_not_intact", Kept.FlushedBlocksNotIntact},
      {"file_ends_before_flush", Kept.FileEndsBeforeFlush},
      {"written_after_flush_bytes", Kept.WrittenAfterBytes},
      {"written_after_flush_blocks_intact", Kept.WrittenAfterBlocksIntact},
      {"written_after_flush_blocks_not_intact", Kept.WrittenAfterBlocksNotIntact},
      {"never_written_bytes", Kept.NeverWrittenBytes >= 0 ? TJson(Kept.NeverWrittenBytes) : TJson(nullptr)}};
}

// What the drive counted in a pass's entry: the host's and the media's bytes
// and their ratio, each null where a reading did not give it.
TJson DrivePassJson(const TDrivePassEntry& AEntry) {
  const bool Host = AEntry.HostGiven;
  const bool Media = AEntry.MediaGiven;
  TJson Amplification = nullptr;
  if (Host && Media && AEntry.HostBytes > 0)
    Amplification =
        Rounded(static_cast<double>(AEntry.MediaBytes) / static_cast<double>(AEntry.HostBytes), 2);
  return {{"readings", AEntry.Readings},
          {"host_bytes", Host ? TJson(AEntry.HostBytes) : TJson(nullptr)},
          {"media_bytes", Media ? TJson(AEntry.MediaBytes) : TJson(nullptr)},
          {"write_amplification", Amplification}};
}

// A time in nanoseconds, or null for none (below zero).
TJson NsOrNull(std::int64_t ANs) {
  return ANs >= 0 ? TJson(ANs) : TJson(nullptr);
}

// The percentiles of op_latency, with their names; each null below the count it needs.
struct TJsonPercentile {
  const char* Name;
  double Percent;
};
constexpr TJsonPercentile kOpPercentiles[] = {
    {"p50_ns", 50}, {"p99_ns", 99}, {"p99_9_ns", 99.9}, {"p99_99_ns", 99.99}, {"p99_999_ns", 99.999}};

// One operation's histogram: its exact figures, its percentiles and its
// buckets that hold a value, each as the values above "lower_ns" up to
// "upper_ns", the same edges in every run, so that documents merge by adding
// the counts of equal buckets.
TJson OpHistogramJson(const TOpHistogram& AHistogram) {
  const std::int64_t Count = AHistogram.Count();
  const std::int64_t Sum = AHistogram.Sum();
  TJson Op = {{"count", Count},
              {"sum_ns", Sum},
              {"min_ns", AHistogram.Min()},
              {"max_ns", AHistogram.Max()},
              {"mean_ns", Count > 0 ? (Sum + Count / 2) / Count : 0}};
  for (const TJsonPercentile& Shown : kOpPercentiles)
    Op[Shown.Name] =
        NsOrNull(Count >= PercentileCountNeeded(Shown.Percent) ? AHistogram.Percentile(Shown.Percent) : -1);
  TJson Buckets = TJson::array();
  for (const TOpHistogram::TBucket& Bucket : AHistogram.Buckets())
    Buckets.push_back({{"lower_ns", Bucket.Lower}, {"upper_ns", Bucket.Upper}, {"count", Bucket.Count}});
  Op["buckets"] = Buckets;
  return Op;
}

// Each operation that ran, in the operations' order.
TJson OpLatencyJson(const TOpLatencies::THistograms* AOps) {
  TJson Ops = TJson::object();
  if (!AOps) return Ops;
  for (int Op = 0; Op < kOpKindCount; ++Op) {
    // A copy, so that every figure of one operation comes from the same counts.
    const TOpHistogram Histogram = (*AOps)[Op];
    if (!Histogram.Empty()) Ops[kOpNames[Op]] = OpHistogramJson(Histogram);
  }
  return Ops;
}

// A repeated run's passes, each with its figures; passes merged also with
// their last. ADrive: with -health, what the drive counted beside them.
TJson PassesJson(const std::vector<TPassFigures>& APasses, const std::optional<TDriveSummary>& ADrive) {
  TJson Passes = TJson::array();
  std::size_t Index = 0;
  for (const TPassFigures& Pass : APasses) {
    TJson Entry = {{"pass", Pass.Number}};
    if (PassesOf(Pass) > 1) Entry["last_pass"] = Pass.LastNumber;
    Entry["bytes"] = Pass.Bytes;
    Entry["seconds"] = Rounded(Pass.Seconds, 3);
    Entry["mb_per_s"] =
        Pass.Seconds > 0 ? Rounded(static_cast<double>(Pass.Bytes) / kBytesPerMB / Pass.Seconds, 2) : 0.0;
    Entry["slowest_chunk_ms"] = Pass.SlowestChunkMs;
    Entry["p99_ms"] = Pass.P99Ms;
    Entry["write_p99_99_ns"] = NsOrNull(Pass.Ops.WriteP9999Ns);
    Entry["write_max_ns"] = NsOrNull(Pass.Ops.WriteMaxNs);
    Entry["trim_truncate_p99_99_ns"] = NsOrNull(Pass.Ops.TrimTruncateP9999Ns);
    Entry["trim_truncate_max_ns"] = NsOrNull(Pass.Ops.TrimTruncateMaxNs);
    if (ADrive)
      Entry["drive"] = Index < ADrive->Passes.size() ? DrivePassJson(ADrive->Passes[Index]) : TJson(nullptr);
    ++Index;
    Passes.push_back(Entry);
  }
  return Passes;
}

// A repeated run's write cliffs and recoveries, where each began; merged
// ones also where the last began and how many of each kind they are.
TJson CliffsJson(const std::vector<TCliffEntry>& ACliffs) {
  TJson Cliffs = TJson::array();
  for (const TCliffEntry& Entry : ACliffs) {
    const TCliffEvent& Cliff = Entry.First;
    TJson One = {{"kind", Cliff.Kind == TCliffKind::ckCliff ? "cliff" : "recovery"},
                 {"from_mb_per_s", Cliff.FromMBps},
                 {"to_mb_per_s", Entry.ToMBps},
                 {"at_bytes", Cliff.AtBytes},
                 {"pass", Cliff.Pass},
                 {"pass_bytes", Cliff.PassBytes}};
    if (EventsOf(Entry) > 1) {
      One["last_at_bytes"] = Entry.LastAtBytes;
      One["last_pass"] = Entry.LastPass;
      One["cliff_count"] = Entry.Cliffs;
      One["recovery_count"] = Entry.Recoveries;
    }
    Cliffs.push_back(One);
  }
  return Cliffs;
}

TJson RoundsJson(const TRoundFigures& ARounds) {
  TJson Rates = TJson::array();
  for (double MBps : ARounds.MBps) Rates.push_back(Rounded(MBps, 2));
  TJson Rounds = {{"count", ARounds.Count}};
  if (ARounds.PerEntry > 1) Rounds["rounds_per_entry"] = ARounds.PerEntry;
  Rounds["mb_per_s"] = Rates;
  return Rounds;
}

TJson SteadyJson(const TRoundFigures& ARounds) {
  auto Round = [](int ARound) { return ARound > 0 ? TJson(ARound) : TJson(nullptr); };
  return {{"reached", ARounds.Steady},
          {"round", Round(ARounds.ReachedRound)},
          {"left_round", Round(ARounds.LeftRound)}};
}

// One reading of the drive's counters, as the logs hold them.
TJson CountersJson(const std::optional<plat::TWriteCounters>& ACounters) {
  if (!ACounters) return nullptr;
  const plat::TWriteCounters& Counters = *ACounters;
  TJson Reading = {{"data_units_written", Counters.DataUnitsWritten},
                   {"host_write_commands", Counters.HostWriteCommands},
                   {"busy_minutes", Counters.BusyMinutes}};
  Reading["endurance_group"] = Counters.EnduranceGroup.Status == plat::TLogStatus::lsGiven
                                   ? TJson{{"data_units_written", Counters.Group.DataUnitsWritten},
                                           {"media_units_written", Counters.Group.MediaUnitsWritten}}
                                   : TJson(nullptr);
  Reading["extended"] = Counters.Extended.Status == plat::TLogStatus::lsGiven
                            ? TJson{{"media_bytes_written", Counters.Media.MediaBytesWritten}}
                            : TJson(nullptr);
  return Reading;
}

// What the drive counted of the run, as the "Drive:" lines tell it.
TJson DriveJson(const TDriveSummary& ADrive) {
  TJson Drive = {{"device", ADrive.Device.empty() ? TJson(nullptr) : TJson(ADrive.Device)},
                 {"start", CountersJson(ADrive.Start)},
                 {"end", CountersJson(ADrive.End)}};
  const TDriveWrites* Writes = ADrive.Writes ? &*ADrive.Writes : nullptr;
  const bool Host = Writes && Writes->HostGiven;
  const bool Media = Writes && Writes->Source != TMediaLog::mlNone;
  auto Given = [](bool AGiven, auto AValue) { return AGiven ? TJson(AValue) : TJson(nullptr); };
  Drive["host_bytes"] = Given(Host, Host ? Writes->HostBytes : 0);
  Drive["host_write_commands"] = Given(Host, Host ? Writes->Commands : 0);
  Drive["busy_minutes"] = Given(Host, Host ? Writes->BusyMinutes : 0);
  Drive["kelvarin_bytes"] = ADrive.KelvarinBytes;
  Drive["trim_file_bytes"] = ADrive.TrimFileBytes;
  Drive["media_bytes"] = Given(Media, Media ? Writes->MediaBytes : 0);
  Drive["write_amplification"] = Given(Media, Media ? Rounded(Writes->Amplification, 2) : 0.0);
  Drive["source"] = Given(Media, Media ? MediaLogName(Writes->Source) : "");
  std::string Reason = ADrive.Reason;
  if (Reason.empty() && Writes && !Writes->HostGiven) Reason = Writes->HostReason;
  if (Reason.empty() && Writes && !Media) Reason = Writes->MediaReason;
  Drive["reason"] = Given(!Reason.empty(), Reason);
  return Drive;
}

// Each -qos target with its verdict; the times in nanoseconds, the value
// null where the operation ran too few times for the percentile.
TJson QosJson(const std::vector<TQosResult>& AResults) {
  TJson Entries = TJson::array();
  for (const auto& [Target, Verdict] : AResults) {
    const bool Enough = Verdict.Count >= Verdict.Needed;
    Entries.push_back({{"target", Verdict.Target},
                       {"op", OpName(Target.Op)},
                       {"measure", Target.Max ? std::string("max") : "p" + Target.PercentText},
                       {"limit_ns", Target.LimitNs},
                       {"value_ns", Enough ? TJson(Verdict.ValueNs) : TJson(nullptr)},
                       {"count", Verdict.Count},
                       {"needed", Verdict.Needed},
                       {"verdict", Enough ? (Verdict.Met ? "met" : "missed") : "not_enough_operations"},
                       {"met", Verdict.Met}});
  }
  return Entries;
}

}  // namespace

const char* OutcomeName(TRunOutcome AOutcome) {
  switch (AOutcome) {
    case TRunOutcome::roRunning:
      return "running";
    case TRunOutcome::roFinished:
      return "finished";
    case TRunOutcome::roInterrupted:
      return "interrupted";
    case TRunOutcome::roFailed:
      return "failed";
    case TRunOutcome::roDataLost:
      return "data_lost";
    case TRunOutcome::roQosMissed:
      return "qos_missed";
  }
  return "failed";
}

std::string RenderJsonSummary(const TSummaryData& AData) {
  const TLatencySummary& Latency = AData.Latency;
  TJson Document = DocumentHead(AData.Version, AData.Host, AData.Settings);
  Document["profile"] = AData.Profile;
  AddTimes(Document, AData.StartTime, AData.EndTime);
  Document["bytes_written"] = AData.BytesWritten;
  Document["chunks_written"] = AData.Tally.Chunks;
  Document["loop_seconds"] = Rounded(AData.LoopSeconds, 3);
  // The figure of the closing line: MiB over the loop's seconds, two decimals.
  Document["average_mb_per_s"] =
      AData.LoopSeconds > 0
          ? Rounded(static_cast<double>(AData.BytesWritten) / kBytesPerMB / AData.LoopSeconds, 2)
          : 0.0;
  if (Latency.Chunks > 0)
    Document["latency_ms"] = {{"p50", Latency.P50},
                              {"p90", Latency.P90},
                              {"p99", Latency.P99},
                              {"p99_9", Latency.P999},
                              {"max", Latency.Max}};
  else
    Document["latency_ms"] = nullptr;
  Document["op_latency"] = OpLatencyJson(AData.Ops);
  Document["write_stalls"] = {{"threshold_ms", kStallThresholdMs},
                              {"count", Latency.SlowChunks},
                              {"total_ms", Latency.SlowTotalMs},
                              {"longest_ms", Latency.SlowChunks > 0 ? Latency.Max : 0}};
  Document["probe_stalls"] = {{"threshold_ms", kProbeStallThresholdMs},
                              {"count", Latency.ProbeStalls},
                              {"longest_ms", Latency.LongestProbeStallMs}};
  Document["flushes"] = AData.Tally.Flushes;
  Document["adaptive"] = {{"spawns", AData.Tally.Spawns}, {"removals", AData.Tally.Removals}};
  Document["verify"] = VerifyJson(AData.Verify, AData.Passes.has_value());
  if (AData.Passes) {
    Document["passes"] = PassesJson(*AData.Passes, AData.Drive);
    Document["cliffs"] = CliffsJson(AData.Cliffs);
    Document["rounds"] = RoundsJson(AData.Rounds);
    Document["steady_state"] = SteadyJson(AData.Rounds);
  }
  if (AData.Qos) Document["qos"] = QosJson(*AData.Qos);
  Document["outcome"] = OutcomeName(AData.Outcome);
  Document["exit_code"] = AData.ExitCode;
  Document["error"] = ErrorJson(AData.ErrorKind, AData.ErrorMessage);
  Document["drive"] = AData.Drive ? DriveJson(*AData.Drive) : TJson(nullptr);
  return Dumped(Document);
}

std::string RenderVerifyOnlySummary(const TVerifyOnlySummaryData& AData) {
  TJson Document = DocumentHead(AData.Version, AData.Host, AData.Settings);
  AddTimes(Document, AData.StartTime, AData.EndTime);
  Document["verify"] = VerifyJson(AData.Verify, true);
  Document["kept"] = KeptJson(AData.Kept);
  Document["outcome"] = AData.Outcome;
  Document["exit_code"] = AData.ExitCode;
  Document["error"] = ErrorJson(AData.ErrorKind, AData.ErrorMessage);
  return Dumped(Document);
}

std::unique_ptr<TJsonSummaryFile> TJsonSummaryFile::Open(const std::string& APath) {
  CreateFileOrRaise(APath, plat::TSharing::shNone);
  return std::unique_ptr<TJsonSummaryFile>(new TJsonSummaryFile(APath));
}

void TJsonSummaryFile::Write(const std::string& ADocument) {
  // Forced to the disk: the summary should outlast a machine that the drive hangs.
  if (int Error = ReplaceFileContents(FPath, ADocument, true)) RaiseCreateError(FPath, Error);
}

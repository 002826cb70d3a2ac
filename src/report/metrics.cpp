/*
 * Renders a run's state in the Prometheus text format and replaces the metrics file with the
 * result. The writer's methods change FState under FLock; some replace the file at once, while
 * others only store values that the next replacement shows. Replace first pulls the tally, the
 * drive's gauges and the operations' histograms into FState, then renders everything from that
 * state. Values that a run does not have stay unset, and their families are left out of the text.
 * The loop's phase events reach the writer through TMetricsUpdates.
 */
#include "report/metrics.h"

#include <cmath>

#include "base/errors.h"
#include "base/file_create.h"
#include "base/format.h"
#include "base/stopwatch.h"
#include "base/wall_time.h"
#include "platform/system.h"
#include "workers/health_record.h"

namespace {

// The length of the UTF-8 sequence at AAt, or 0 where none starts there.
std::size_t Utf8SequenceLength(const std::string& AText, std::size_t AAt) {
  // An index past the end reads as 0, which is no continuation byte, so a sequence cut off by the
  // end of the text fails the range tests below without a length check of its own.
  const auto Byte = [&](std::size_t AIndex) {
    return AIndex < AText.size() ? static_cast<unsigned char>(AText[AIndex]) : 0u;
  };
  const unsigned Lead = Byte(AAt);
  if (Lead < 0x80) return 1;
  std::size_t Length;
  unsigned Low = 0x80, High = 0xBF;  // the bounds of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF are continuation
  // bytes; none of them starts a sequence, so they end in the last branch.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // no overlong forms
    if (Lead == 0xED) High = 0x9F;  // no surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Only the second byte has bounds that depend on the lead. E0 80 80 fails here because 0x80 is
  // below 0xA0, and ED A0 80, a surrogate, because 0xA0 is above 0x9F.
  if (Byte(AAt + 1) < Low || Byte(AAt + 1) > High) return 0;
  for (std::size_t I = 2; I < Length; ++I)
    if (Byte(AAt + I) < 0x80 || Byte(AAt + I) > 0xBF) return 0;
  return Length;
}

// Three decimals keep whole milliseconds: a latency of 1234 ms comes in as 1.234 and loses
// nothing.
std::string Seconds(double AValue) {
  return FormatFixed(AValue, 3, ".");
}

// One family with its one series; empty Labels stand for the folder's label alone.
struct TFamily {
  // Name, Type and Help are bare pointers that own nothing. The families here pass string
  // literals, which outlive any vector; text built at run time belongs in Value or Labels.
  const char* Name;
  const char* Type;
  const char* Help;
  std::string Value;
  std::string Labels = "";
};

std::string Count(std::int64_t AValue) {
  return std::to_string(AValue);
}

// What the drive counted of the run's writes, where it gave it.
void AddDriveWriteFamilies(const TDriveWriteGauges& AWrites, std::vector<TFamily>& AFamilies) {
  // Each value is tested by itself, and an unset one leaves its family out. A 0 in its place would
  // read as a measurement.
  if (AWrites.HostBytes)
    AFamilies.push_back({"kelvarin_drive_host_written_bytes", "gauge",
                         "Bytes the drive counted as written by the host during the run (health log).",
                         Count(*AWrites.HostBytes)});
  if (AWrites.MediaBytes)
    AFamilies.push_back(
        {"kelvarin_drive_media_written_bytes", "gauge",
         "Bytes the drive wrote to its media during the run (extended or endurance group log).",
         Count(*AWrites.MediaBytes)});
  if (AWrites.Amplification)
    AFamilies.push_back({"kelvarin_drive_write_amplification", "gauge",
                         "The drive's media bytes over its host bytes during the run.",
                         FormatFixed(*AWrites.Amplification, 2, ".")});
}

// The families that only some runs have: -verify's bad blocks, and with
// -health what the drive gave at its latest reading.
void AddOptionalFamilies(const TMetricsState& AState, std::vector<TFamily>& AFamilies) {
  // The test is whether a count is set, not whether it is above zero: a set count of 0 is still
  // shown.
  if (AState.BadBlocks)
    AFamilies.push_back({"kelvarin_verify_bad_blocks", "gauge",
                         "Blocks that -verify's read-back found not as written (0 until it has read).",
                         Count(*AState.BadBlocks)});
  const TDriveGauges& Drive = AState.Drive;
  if (Drive.TempC)
    AFamilies.push_back({"kelvarin_drive_temperature_celsius", "gauge",
                         "The drive's composite temperature at its latest reading.", Count(*Drive.TempC)});
  if (Drive.MediaErrors)
    AFamilies.push_back({"kelvarin_drive_media_errors", "gauge",
                         "Media and data integrity errors in the drive's own count, over its life.",
                         std::to_string(*Drive.MediaErrors)});
  if (Drive.CriticalWarning)
    AFamilies.push_back({"kelvarin_drive_critical_warning", "gauge",
                         "The drive's critical warning byte: a bit for each warning, 0 for none.",
                         Count(*Drive.CriticalWarning)});
  if (Drive.ThrottleLevel)
    AFamilies.push_back({"kelvarin_drive_thermal_throttling", "gauge",
                         "The drive's thermal throttling at its latest reading: 0 none, 1 light, 2 heavy.",
                         Count(*Drive.ThrottleLevel)});
  AddDriveWriteFamilies(AState.DriveWrites, AFamilies);
}

// A repeated run's gauges.
void AddPassFamilies(const TMetricsState& AState, std::vector<TFamily>& AFamilies) {
  // Unset until ShowPasses is called, so a run that never calls it has none of these families.
  if (!AState.Passes) return;
  const TPassGauges& Passes = *AState.Passes;
  AFamilies.push_back({"kelvarin_pass", "gauge", "The pass over the big file that the run is in, from 1.",
                       Count(Passes.Pass)});
  AFamilies.push_back(
      {"kelvarin_passes_target", "gauge",
       "The passes the run was asked for (-passes); 0: no count, a time or steady state ends it.",
       Count(Passes.Target)});
  // The number shown is the enumerator's own value. Reordering TRunPhase would change what the
  // file says, so its values and this help text have to change together.
  AFamilies.push_back(
      {"kelvarin_phase", "gauge",
       "What the run is doing: 0 starting or ending, 1 writing, 2 idle pause, 3 deleting the big "
       "file, 4 pre-allocating it, 5 reading it back.",
       Count(static_cast<int>(Passes.Phase))});
  AFamilies.push_back({"kelvarin_write_cliffs_total", "counter",
                       "Write cliffs: the chunk rate fell by 40% or more and stayed down.",
                       Count(Passes.Cliffs)});
  AFamilies.push_back({"kelvarin_write_rate_low", "gauge",
                       "1 after a write cliff until the rate recovers, else 0.",
                       Count(Passes.RateLow ? 1 : 0)});
  AFamilies.push_back({"kelvarin_round_throughput_bytes_per_second", "gauge",
                       "Bytes written per second in the last steady-state round (0 before the first).",
                       Count(std::llround(Passes.RoundBytesPerSecond))});
  AFamilies.push_back({"kelvarin_steady_state", "gauge",
                       "1 while the last five rounds are in steady state, else 0.",
                       Count(Passes.Steady ? 1 : 0)});
}

// The operations' latency histogram: one series of buckets for each, with
// its sum and count, in seconds.
std::string OpHistogramText(const std::string& AFolder, const std::vector<TOpMetrics>& AOps) {
  // Without operations even the HELP and TYPE lines are left out, so no family is announced that
  // has no series.
  if (AOps.empty()) return "";
  const std::string Name = "kelvarin_op_latency_seconds";
  std::string Text = "# HELP " + Name +
                     " How long each operation took: the big file's writes and flushes, the TRIM workers' "
                     "opens, writes and deletions, the recreate's deletion, the probe and the read-back.\n" +
                     "# TYPE " + Name + " histogram\n";
  for (const TOpMetrics& Op : AOps) {
    // AFolder is a finished label pair, already escaped by RenderMetrics. Op.Name goes in as it
    // is, so the names in kOpNames must hold no quote, backslash or line feed.
    const std::string Labels = AFolder + ",op=\"" + Op.Name + "\"";
    // The format wants cumulative buckets: an operation at or below the first bound is counted
    // again in every later bucket, not only in its own.
    for (std::size_t I = 0; I < kPrometheusBoundsNs.size(); ++I)
      Text += Name + "_bucket{" + Labels + ",le=\"" + ExactSeconds(kPrometheusBoundsNs[I]) + "\"} " +
              Count(Op.AtOrBelow[I]) + "\n";
    // The +Inf bucket has to equal the _count series, so both are written from Op.Count.
    Text += Name + "_bucket{" + Labels + ",le=\"+Inf\"} " + Count(Op.Count) + "\n";
    Text += Name + "_sum{" + Labels + "} " + ExactSeconds(Op.SumNs) + "\n";
    Text += Name + "_count{" + Labels + "} " + Count(Op.Count) + "\n";
  }
  return Text;
}

// Every operation's histogram as it stands, each read from one copy so that
// its buckets, count and sum agree; AScratch holds the copy.
std::vector<TOpMetrics> OpMetrics(const TOpLatencies* ALatencies, TOpHistogram& AScratch) {
  std::vector<TOpMetrics> Ops;
  if (!ALatencies) return Ops;
  for (int Op = 0; Op < kOpKindCount; ++Op) {
    // The copy for one operation overwrites that of the one before, so all its figures are taken
    // before the loop moves on.
    AScratch = ALatencies->Run()[Op];
    Ops.push_back({kOpNames[Op], PrometheusCounts(AScratch), AScratch.Count(), AScratch.Sum()});
  }
  return Ops;
}

// What the drive gave at the latest reading; nothing without one.
TDriveGauges DriveGauges(const THealthRecord* AHealth) {
  TDriveGauges Gauges;
  // Returning the gauges unset makes AddOptionalFamilies leave the drive's families out.
  if (!AHealth || !AHealth->Available()) return Gauges;
  const plat::THealthSample Latest = AHealth->Latest();
  Gauges.TempC = Latest.TempC;
  // A sample can have a temperature without a log. The throttle level comes from the record's
  // tally, not from the sample, but is given only along with a log.
  if (Latest.Log) {
    Gauges.MediaErrors = Latest.Log->MediaErrors;
    Gauges.CriticalWarning = Latest.Log->CriticalWarning;
    Gauges.ThrottleLevel = AHealth->Tally().ThrottleLevel;
  }
  return Gauges;
}

// With -qos, once judged: one series a target, labelled with it.
std::string QosFamily(const std::string& AFolder, const TMetricsState& AState) {
  // Empty until SetQos has handed over verdicts.
  if (AState.Qos.empty()) return "";
  std::string Text =
      "# HELP kelvarin_qos_met Whether the -qos target was met at the run's end: 1 met, 0 missed.\n"
      "# TYPE kelvarin_qos_met gauge\n";
  // A TFamily holds a single series, so this family, with a series for each target, is written out
  // here under one HELP and TYPE pair. A target is free text and has to be escaped.
  for (const auto& [Target, Met] : AState.Qos)
    Text += "kelvarin_qos_met{" + AFolder + ",target=\"" + EscapeLabelValue(Target) + "\"} " +
            (Met ? "1" : "0") + "\n";
  return Text;
}

}  // namespace

// Maps each outcome by hand, so that the numbers in the file do not hang on the enum's order. They
// are spelled out in the help text of kelvarin_run_finished, and the two must agree.
int RunFinishedValue(TRunOutcome AOutcome) {
  switch (AOutcome) {
    case TRunOutcome::roRunning:
      return 0;
    case TRunOutcome::roFinished:
      return 1;
    case TRunOutcome::roInterrupted:
      return 2;
    case TRunOutcome::roFailed:
      return 3;
    case TRunOutcome::roDataLost:
      return 4;
    case TRunOutcome::roQosMissed:
      return 5;
  }
  // Reached only by a value outside the listed outcomes, which then counts as failed.
  return 3;
}

// Walks the value one UTF-8 sequence at a time, escaping the three characters that the text format
// reserves in a label value and replacing bad bytes, so that the result is valid UTF-8 whatever
// comes in.
std::string EscapeLabelValue(const std::string& AValue) {
  std::string Result;
  for (std::size_t I = 0; I < AValue.size();) {
    const std::size_t Length = Utf8SequenceLength(AValue, I);
    if (Length == 0) {
      // These three bytes are U+FFFD. Only one input byte is skipped, so reading resumes at the
      // very next one: E2 82 followed by A gives two replacement characters and then the A.
      Result += "\xEF\xBF\xBD";
      ++I;
      continue;
    }
    // The first byte is enough to choose by: in a longer sequence it is 0xC2 or above and matches
    // none of the three, so the whole sequence is copied.
    const char C = AValue[I];
    if (C == '\\')
      Result += "\\\\";
    else if (C == '"')
      Result += "\\\"";
    else if (C == '\n')
      Result += "\\n";
    else
      Result.append(AValue, I, Length);
    I += Length;
  }
  return Result;
}

// Works from its arguments alone and reads no clock or record, so the state must be brought up to
// date first, as Replace does. Each line ends with a line feed, the last one included, as the
// format requires.
std::string RenderMetrics(const TMetricsLabels& ALabels, const TMetricsState& AState) {
  const TRunTally& Tally = AState.Tally;
  const std::string Folder = "test_path=\"" + EscapeLabelValue(ALabels.TestPath) + "\"";
  // Every series names the run's folder, so that the files of two runs on one host never clash.
  std::vector<TFamily> Families = {
      {"kelvarin_run_info", "gauge", "The run's mode, test folder, host and Kelvarin's version; always 1.",
       "1",
       "mode=\"" + EscapeLabelValue(ALabels.Mode) + "\"," + Folder + ",host=\"" +
           EscapeLabelValue(ALabels.Host) + "\",version=\"" + EscapeLabelValue(ALabels.Version) + "\""},
      {"kelvarin_run_finished", "gauge",
       "How the run stands: 0 running, 1 finished, 2 interrupted, 3 failed, 4 data lost, 5 a -qos target "
       "missed.",
       Count(RunFinishedValue(AState.Outcome))},
      {"kelvarin_start_time_seconds", "gauge", "When the run started, in seconds since the Unix epoch.",
       Seconds(AState.StartTime)},
      {"kelvarin_last_update_time_seconds", "gauge",
       "When this file was written, in seconds since the Unix epoch.", Seconds(AState.UpdateTime)},
      {"kelvarin_written_bytes_total", "counter", "Bytes written to the big file.",
       Count(AState.BytesWritten)},
      {"kelvarin_target_bytes", "gauge", "Bytes the run writes to the big file in all (-totalsize).",
       Count(AState.TargetBytes)},
      {"kelvarin_chunks_total", "counter", "Chunks written to the big file.", Count(Tally.Chunks)},
      {"kelvarin_last_chunk_latency_seconds", "gauge",
       "How long the last chunk's write call took (0 before the first chunk).",
       Seconds(AState.LastLatencyMs / 1000.0)},
      {"kelvarin_slowest_chunk_latency_seconds", "gauge",
       "How long the slowest chunk's write call so far took (0 before the first chunk).",
       Seconds(Tally.SlowestChunkMs / 1000.0)},
      {"kelvarin_throughput_bytes_per_second", "gauge",
       "Bytes written per second since the write loop began.",
       Count(std::llround(AState.ThroughputBytesPerSecond))},
      {"kelvarin_write_stalls_total", "counter", "Chunks whose write call took more than 1 second.",
       Count(Tally.WriteStalls)},
      {"kelvarin_probe_stalls_total", "counter", "Stall monitor probes that took more than 0.5 seconds.",
       Count(Tally.ProbeStalls)},
      {"kelvarin_flushes_total", "counter", "Flushes of the big file.", Count(Tally.Flushes)},
      {"kelvarin_trim_workers", "gauge", "TRIM workers running, the adaptive ones included.",
       Count(AState.TrimWorkers)},
      {"kelvarin_adaptive_trim_workers", "gauge", "Adaptive TRIM workers running.",
       Count(AState.AdaptiveWorkers)},
      {"kelvarin_adaptive_spawns_total", "counter", "Adaptive TRIM workers started.", Count(Tally.Spawns)},
      {"kelvarin_adaptive_removals_total", "counter", "Adaptive TRIM workers removed after a stable span.",
       Count(Tally.Removals)},
      {"kelvarin_metrics_update_failures_total", "counter",
       "Replacements of this file that failed (each is tried again with the next update).",
       Count(AState.FailedUpdates)},
  };
  AddOptionalFamilies(AState, Families);
  AddPassFamilies(AState, Families);
  std::string Text;
  for (const TFamily& Family : Families) {
    Text += std::string("# HELP ") + Family.Name + " " + Family.Help + "\n";
    Text += std::string("# TYPE ") + Family.Name + " " + Family.Type + "\n";
    // Only kelvarin_run_info brings labels of its own, and these include the folder; every other
    // family here falls back on Folder.
    Text += std::string(Family.Name) + "{" + (Family.Labels.empty() ? Folder : Family.Labels) + "} " +
            Family.Value + "\n";
  }
  Text += OpHistogramText(Folder, AState.Ops);
  Text += QosFamily(Folder, AState);
  return Text;
}

TMetricsWriter::TMetricsWriter(const std::string& APath, TMetricsLabels ALabels, const TRunRecord& ARecord,
                               const THealthRecord* AHealth)
    : FPath(APath), FLabels(std::move(ALabels)), FRecord(ARecord), FHealth(AHealth) {}

// Writes the first file before it returns, so a path that cannot be written raises at the start of
// the run; later failures are only counted. Replace runs without the lock here because no one else
// has the writer yet. AHealth and AOpLatencies may be null; otherwise they are read at each
// replacement and must outlive the writer.
std::unique_ptr<TMetricsWriter> TMetricsWriter::Open(const std::string& APath, TMetricsLabels ALabels,
                                                     double AStartTime, std::int64_t ATargetBytes,
                                                     const TRunRecord& ARecord, const THealthRecord* AHealth,
                                                     bool AVerify, const TOpLatencies* AOpLatencies) {
  std::unique_ptr<TMetricsWriter> Writer(new TMetricsWriter(APath, std::move(ALabels), ARecord, AHealth));
  Writer->FOpLatencies = AOpLatencies;
  Writer->FState.StartTime = AStartTime;
  // Setting the count, even to 0, is what makes the family appear and what lets Finish store its
  // result.
  if (AVerify) Writer->FState.BadBlocks = 0;
  Writer->FState.TargetBytes = ATargetBytes > 0 ? ATargetBytes : 0;
  if (int Error = Writer->Replace()) RaiseCreateError(APath, Error);
  return Writer;
}

void TMetricsWriter::Update(std::int64_t ABytesWritten, std::int32_t ALatencyMs, double ALoopSeconds,
                            TWorkerCounts AWorkers) {
  std::lock_guard<std::mutex> Guard(FLock);
  FState.TrimWorkers = AWorkers.Trim;
  FState.AdaptiveWorkers = AWorkers.Adaptive;
  FState.BytesWritten = ABytesWritten;
  FState.LastLatencyMs = ALatencyMs;
  // The average since the loop began, not the rate of the last chunk: 2,000,000,000 bytes after 4
  // seconds give 500,000,000. A time of zero gives 0 instead of a division by it.
  FState.ThroughputBytesPerSecond = ALoopSeconds > 0 ? static_cast<double>(ABytesWritten) / ALoopSeconds : 0;
  // The count rises after the text was rendered, so a failure shows only in the next file that
  // gets through.
  if (Replace() != 0) ++FState.FailedUpdates;
}

// Stores the loop's final figures without replacing the file; they show at the next replacement.
// The worker counts and the last latency stay as they were.
void TMetricsWriter::LoopEnded(std::int64_t ABytesWritten, double ALoopSeconds) {
  std::lock_guard<std::mutex> Guard(FLock);
  FState.BytesWritten = ABytesWritten;
  FState.ThroughputBytesPerSecond = ALoopSeconds > 0 ? static_cast<double>(ABytesWritten) / ALoopSeconds : 0;
}

// Sets everything that the end changes and then replaces the file once, so no file shows the
// outcome beside stale worker counts. What SetQos, SetDriveWrites or LoopEnded store has to be
// there before this call to be in the file it writes.
void TMetricsWriter::Finish(TRunOutcome AOutcome, std::int64_t ABadBlocks) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Set directly, not through SetPhase: that would lock FLock a second time on the same thread,
  // which std::mutex does not allow, and would write a file of its own.
  if (FState.Passes) FState.Passes->Phase = TRunPhase::rpOther;
  FState.Outcome = AOutcome;
  // Stored only where Open set a count; in a run without -verify ABadBlocks is ignored.
  if (FState.BadBlocks) FState.BadBlocks = ABadBlocks;
  FState.TrimWorkers = FState.AdaptiveWorkers = 0;
  if (Replace() != 0) ++FState.FailedUpdates;
}

void TMetricsWriter::SetQos(std::vector<std::pair<std::string, bool>> AVerdicts) {
  std::lock_guard<std::mutex> Guard(FLock);
  FState.Qos = std::move(AVerdicts);
}

// Switches the repeated run's gauges on. Until then SetPass, SetWriteRate, SetRound and SetPhase
// have no effect, so this call has to come before them. The run starts in pass 1, with no cliff,
// no round and no steady state; the values are matched by position.
void TMetricsWriter::ShowPasses(std::int64_t APassesTarget) {
  std::lock_guard<std::mutex> Guard(FLock);
  FState.Passes = TPassGauges{1, APassesTarget, TRunPhase::rpOther, 0, false, 0, false};
}

// Only stores the number; the file shows it at the next replacement, such as the next chunk's
// Update or a change of phase.
void TMetricsWriter::SetPass(std::int64_t APass) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FState.Passes) FState.Passes->Pass = APass;
}

void TMetricsWriter::SetWriteRate(std::int64_t ACliffs, bool ALow) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FState.Passes) return;
  FState.Passes->Cliffs = ACliffs;
  FState.Passes->RateLow = ALow;
}

void TMetricsWriter::SetRound(double ABytesPerSecond, bool ASteady) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FState.Passes) return;
  FState.Passes->RoundBytesPerSecond = ABytesPerSecond;
  FState.Passes->Steady = ASteady;
}

void TMetricsWriter::SetDriveWrites(const TDriveWriteGauges& AGauges) {
  std::lock_guard<std::mutex> Guard(FLock);
  FState.DriveWrites = AGauges;
}

void TMetricsWriter::SetPhase(TRunPhase APhase) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Only a change of phase replaces the file, so repeating the current one costs no write.
  if (!FState.Passes || FState.Passes->Phase == APhase) return;
  FState.Passes->Phase = APhase;
  if (Replace() != 0) ++FState.FailedUpdates;
}

// Keeps the file's time fresh while nothing else replaces it. The quiet span runs from the last
// replacement, whichever method made it, so frequent calls do not write more often than
// AQuietSeconds allows.
void TMetricsWriter::Refresh(double AQuietSeconds) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Never while the chunks go: nothing may slow a chunk's write, and a file
  // that stands still then is what tells a stalled write.
  if (FState.Passes && FState.Passes->Phase == TRunPhase::rpWriting) return;
  // The ticks are tenths of a microsecond, hence the 1e-7: 20,000,000 ticks are 2 seconds.
  const double Quiet =
      static_cast<double>(CountsToTicks(plat::PerfCounter() - FLastReplaceCount, plat::PerfFrequency())) *
      1e-7;
  if (Quiet < AQuietSeconds) return;
  if (Replace() != 0) ++FState.FailedUpdates;
}

// Gathers, renders and writes, and returns 0 or the error's code instead of raising. The caller
// must hold FLock, except in Open; it stays held through the write, so other callers wait until
// the file is done.
int TMetricsWriter::Replace() {
  ++FUpdates;
  // Taken before the write, so a failed attempt also starts a new quiet span and Refresh does not
  // try again at once.
  FLastReplaceCount = plat::PerfCounter();
  FState.UpdateTime = UnixSeconds(plat::LocalTimeNow());
  // The tally, the gauges and the histograms are fetched anew each time, so the setters need not
  // pass them in.
  FState.Tally = FRecord.Tally();
  FState.Drive = DriveGauges(FHealth);
  if (FOpLatencies) {
    // Made at the first use, so a run without operation latencies never allocates it, and then
    // kept for later replacements.
    if (!FScratch) FScratch = std::make_unique<TOpHistogram>();
    FState.Ops = OpMetrics(FOpLatencies, *FScratch);
  }
  return ReplaceFileContents(FPath, RenderMetrics(FLabels, FState), false);
}

// Translates the loop's phases one by one, so the numbers in the file do not depend on
// TLoopPhase's order. In a run without pass gauges the calls come to nothing, as SetPhase returns
// early.
void TMetricsUpdates::PhaseStarts(const TPhaseBegins& APhase) {
  switch (APhase.Phase) {
    case TLoopPhase::lpWriting:
      return FWriter.SetPhase(TRunPhase::rpWriting);
    case TLoopPhase::lpIdle:
      return FWriter.SetPhase(TRunPhase::rpIdle);
    case TLoopPhase::lpDeleting:
      return FWriter.SetPhase(TRunPhase::rpDeleting);
    case TLoopPhase::lpPreallocating:
      return FWriter.SetPhase(TRunPhase::rpPreallocating);
    case TLoopPhase::lpEnded:
      return FWriter.SetPhase(TRunPhase::rpOther);
  }
}

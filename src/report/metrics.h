// The live metrics file (-metricsfile): the run's gauges and counters in the
// Prometheus text exposition format, for node_exporter's textfile collector.
// The file is replaced whole, through a temporary file beside it, at the
// start, after every chunk and at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/loop_events.h"
#include "base/op_latencies.h"
#include "report/op_latency.h"
#include "report/run_record.h"

class THealthRecord;

// The labels of kelvarin_run_info.
struct TMetricsLabels {
  std::string Mode;      // the -mode value: safe, torture or kc3000
  std::string TestPath;  // the folder as typed
  std::string Host;
  std::string Version;  // the program's
};

// The TRIM workers that run at an update, adaptive ones included in Trim.
struct TWorkerCounts {
  std::int64_t Trim = 0;
  std::int64_t Adaptive = 0;
};

// With -health, the drive's latest reading; each gauge is left out where
// the drive gave nothing.
struct TDriveGauges {
  std::optional<int> TempC;
  std::optional<std::uint64_t> MediaErrors;  // the drive's own count, over its life
  std::optional<int> CriticalWarning;        // the byte
  std::optional<int> ThrottleLevel;          // 0 none, 1 or 2: the thermal management level now
};

// With -health, what the drive counted of this run's writes from its first
// reading to its latest; each gauge is left out where the drive gave nothing.
struct TDriveWriteGauges {
  std::optional<std::int64_t> HostBytes;
  std::optional<std::int64_t> MediaBytes;
  std::optional<double> Amplification;
};

// What a run is doing, for a fleet to tell a resting run from a hung one.
enum class TRunPhase { rpOther, rpWriting, rpIdle, rpDeleting, rpPreallocating, rpReadingBack };

// A repeated run's gauges: the pass it is in, the passes asked for (0: no
// count), its phase, its write cliffs and its rounds.
struct TPassGauges {
  std::int64_t Pass = 0;
  std::int64_t Target = 0;
  TRunPhase Phase = TRunPhase::rpOther;
  std::int64_t Cliffs = 0;         // falls of the write rate, recoveries not counted
  bool RateLow = false;            // after a cliff, until the rate recovers
  double RoundBytesPerSecond = 0;  // the last round's; 0 before the first
  bool Steady = false;
};

// One operation's histogram as the metrics show it: the values at or below
// each of kPrometheusBoundsNs, and all of them with their sum.
struct TOpMetrics {
  const char* Name;
  std::array<std::int64_t, kPrometheusBoundsNs.size()> AtOrBelow{};
  std::int64_t Count = 0;
  std::int64_t SumNs = 0;
};

// What one update shows.
struct TMetricsState {
  TRunOutcome Outcome = TRunOutcome::roRunning;
  double StartTime = 0;   // Unix seconds
  double UpdateTime = 0;  // Unix seconds
  std::int64_t BytesWritten = 0;
  std::int64_t TargetBytes = 0;
  std::int32_t LastLatencyMs = 0;  // 0 before the first chunk
  double ThroughputBytesPerSecond = 0;
  TRunTally Tally;
  std::int64_t TrimWorkers = 0;  // running now, adaptive ones included
  std::int64_t AdaptiveWorkers = 0;
  std::int64_t FailedUpdates = 0;         // replacements of the file that failed before this one
  std::optional<std::int64_t> BadBlocks;  // with -verify: what the read-back found, 0 until it has
  TDriveGauges Drive;
  TDriveWriteGauges DriveWrites;
  std::optional<TPassGauges> Passes;  // a repeated run's
  std::vector<TOpMetrics> Ops;        // every operation's latencies, in their order; empty: none
  // With -qos, once judged: each target's text and whether it was met.
  std::vector<std::pair<std::string, bool>> Qos;
};

// The kelvarin_run_finished value of an outcome.
int RunFinishedValue(TRunOutcome AOutcome);
// A label value as the format wants it: backslash, double quote and line
// feed escaped, and bytes that are no UTF-8 replaced by U+FFFD.
std::string EscapeLabelValue(const std::string& AValue);
// The whole file for a state: a HELP and a TYPE line before each family.
std::string RenderMetrics(const TMetricsLabels& ALabels, const TMetricsState& AState);

class TMetricsWriter {
 public:
  // Writes the first state (running, nothing written yet) in place of APath;
  // a path where that fails raises "EFCreateError" naming it. AStartTime is
  // in Unix seconds. ARecord, and AHealth (-health; none: no drive gauges),
  // are read on the calling thread at every update. AVerify: the file has
  // the bad-block gauge. AOpLatencies, read at every update: the file has the
  // operations' latency histogram.
  static std::unique_ptr<TMetricsWriter> Open(const std::string& APath, TMetricsLabels ALabels,
                                              double AStartTime, std::int64_t ATargetBytes,
                                              const TRunRecord& ARecord,
                                              const THealthRecord* AHealth = nullptr, bool AVerify = false,
                                              const TOpLatencies* AOpLatencies = nullptr);
  // After a chunk: where the loop stands and the workers that run. A
  // replacement that fails is counted and tried again with the next update.
  void Update(std::int64_t ABytesWritten, std::int32_t ALatencyMs, double ALoopSeconds,
              TWorkerCounts AWorkers);
  // The last update, with how the run ended and the bad blocks that -verify
  // found; the workers have stopped. Called again when the outcome changes.
  void Finish(TRunOutcome AOutcome, std::int64_t ABadBlocks = 0);
  // Where the loop ended, for the last update: the throughput is then the
  // run's average, as the closing line gives it, not the last chunk's.
  void LoopEnded(std::int64_t ABytesWritten, double ALoopSeconds);
  // The -qos verdicts, for the next update.
  void SetQos(std::vector<std::pair<std::string, bool>> AVerdicts);
  // A repeated run: the file gains the pass gauges, APassesTarget the count
  // asked for (0: none).
  void ShowPasses(std::int64_t APassesTarget);
  // The pass the run is in, for the next update.
  void SetPass(std::int64_t APass);
  // The write cliffs so far and whether the rate is low after one, for the
  // next update.
  void SetWriteRate(std::int64_t ACliffs, bool ALow);
  // The last round's rate and whether the rounds are steady, for the next update.
  void SetRound(double ABytesPerSecond, bool ASteady);
  // What the drive counted of the run's writes so far, for the next update.
  void SetDriveWrites(const TDriveWriteGauges& AGauges);
  // The phase the run enters; the file is replaced at once.
  void SetPhase(TRunPhase APhase);
  // From another thread, every second or so: outside the writing phase, the
  // file replaced when it is AQuietSeconds old, so that a phase without
  // chunks keeps it fresh.
  void Refresh(double AQuietSeconds);
  TRunOutcome Outcome() const { return FState.Outcome; }
  // The replacements tried, the first one at Open included, and those that failed.
  std::int64_t Updates() const { return FUpdates; }
  std::int64_t FailedUpdates() const { return FState.FailedUpdates; }
  const std::string& Path() const { return FPath; }

 private:
  TMetricsWriter(const std::string& APath, TMetricsLabels ALabels, const TRunRecord& ARecord,
                 const THealthRecord* AHealth);
  int Replace();

  std::string FPath;
  TMetricsLabels FLabels;
  const TRunRecord& FRecord;
  const THealthRecord* FHealth;
  const TOpLatencies* FOpLatencies = nullptr;
  std::unique_ptr<TOpHistogram> FScratch;  // an operation's copy at an update
  // Held by every public call: the refreshes come from another thread.
  mutable std::mutex FLock;
  TMetricsState FState;
  std::int64_t FUpdates = 0;
  std::int64_t FLastReplaceCount = 0;  // the high-resolution counter at the last replacement
};

// An update for each chunk the loop tells of, with the TRIM workers that run:
// the profile's and, from AAdaptive (none: no adaptive control), the adaptive
// ones as they are after the chunk's adaptive step.
class TMetricsUpdates final : public TLoopListener {
 public:
  TMetricsUpdates(TMetricsWriter& AWriter, std::int64_t ATrimWorkers, std::function<std::int64_t()> AAdaptive)
      : FWriter(AWriter), FTrimWorkers(ATrimWorkers), FAdaptive(std::move(AAdaptive)) {}
  void ChunkEnds(const TChunkDone& AChunk) override {
    const std::int64_t Adaptive = FAdaptive ? FAdaptive() : 0;
    FWriter.Update(AChunk.TotalWritten, AChunk.LatencyMs, AChunk.Seconds,
                   {FTrimWorkers + Adaptive, Adaptive});
  }
  void PhaseStarts(const TPhaseBegins& APhase) override;
  void PassStarts(const TPassBegins& APass) override { FWriter.SetPass(APass.Pass); }

 private:
  TMetricsWriter& FWriter;
  std::int64_t FTrimWorkers;
  std::function<std::int64_t()> FAdaptive;
};

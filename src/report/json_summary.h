// The JSON summary (-jsonpath): one document at the end of the run, for the
// scripts that compare runs. Its fields are described in docs/json-summary.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/op_latencies.h"
#include "platform/system.h"
#include "report/drive_counters.h"
#include "report/latency_stats.h"
#include "report/qos.h"
#include "report/run_record.h"
#include "report/summary_series.h"
#include "verify/read_back.h"

// A setting as given: null for a path that was not, a switch, a number or a text.
using TSettingValue = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;

// A repeated run's rounds and the steady-state verdict on them.
struct TRoundFigures {
  std::int64_t Count = 0;
  std::int64_t PerEntry = 1;  // the rounds each of MBps stands for (the last: at most as many)
  std::vector<double> MBps;   // in order, at most kSummaryEntries
  bool Steady = false;        // at the run's end
  int ReachedRound = 0;       // the round it was last reached at; 0: never
  int LeftRound = 0;          // the round it was left at since; 0: not left
};

struct TSummaryData {
  std::string Version;
  std::string Host;
  std::vector<std::pair<std::string, TSettingValue>> Settings;  // in this order
  std::string Profile;                                          // the profile line
  plat::TLocalTime StartTime;
  plat::TLocalTime EndTime;
  std::int64_t BytesWritten = 0;
  double LoopSeconds = 0;  // the write loop's time, over which the average is taken
  TLatencySummary Latency;
  // Every operation's latencies over the whole run; none: an empty op_latency.
  const TOpLatencies::THistograms* Ops = nullptr;
  TRunTally Tally;
  std::optional<TReadBackResult> Verify;            // -verify's read-back, once it has read
  std::optional<std::vector<TPassFigures>> Passes;  // a repeated run's, at most kSummaryEntries
  std::vector<TCliffEntry> Cliffs;                  // a repeated run's, with its passes
  TRoundFigures Rounds;                             // a repeated run's, with its passes
  std::optional<std::vector<TQosResult>> Qos;       // with -qos: each target's verdict
  TRunOutcome Outcome = TRunOutcome::roFinished;
  int ExitCode = 0;
  std::string ErrorKind;  // empty: no error
  std::string ErrorMessage;
  std::optional<TDriveSummary> Drive;  // with -health
};

// What -verifyonly found in the kept files, as its closing line tells it.
struct TKeptFigures {
  std::int64_t FileBytes = 0;  // the big file's length
  bool RunEnded = false;       // the journal's end record: no cut came during the run
  bool JournalTorn = false;    // its last record was torn and left out
  std::int64_t FlushedBytes = 0;
  std::int64_t FlushedBlocksIntact = 0;
  std::int64_t FlushedBlocksNotIntact = 0;
  bool FileEndsBeforeFlush = false;  // the flushes reach beyond the big file's end
  std::int64_t WrittenAfterBytes = 0;
  std::int64_t WrittenAfterBlocksIntact = 0;
  std::int64_t WrittenAfterBlocksNotIntact = 0;
  std::int64_t NeverWrittenBytes = -1;  // below zero: the check read on to the file's end
};

struct TVerifyOnlySummaryData {
  std::string Version;
  std::string Host;
  std::vector<std::pair<std::string, TSettingValue>> Settings;
  plat::TLocalTime StartTime;
  plat::TLocalTime EndTime;
  std::optional<TReadBackResult> Verify;  // once the check has read
  std::optional<TKeptFigures> Kept;       // once it has read to its end
  std::string Outcome;                    // "intact", "data_lost", "interrupted" or "failed"
  int ExitCode = 0;
  std::string ErrorKind;  // empty: no error
  std::string ErrorMessage;
};

// The outcome's name: "finished", "interrupted", "qos_missed", "failed" or "data_lost" ("running"
// for none yet).
const char* OutcomeName(TRunOutcome AOutcome);
// The summary as JSON, indented by two, UTF-8, ending with a line feed. Text that is
// no UTF-8 has its bad bytes replaced by U+FFFD.
std::string RenderJsonSummary(const TSummaryData& AData);
// -verifyonly's document, in the same form.
std::string RenderVerifyOnlySummary(const TVerifyOnlySummaryData& AData);

class TJsonSummaryFile {
 public:
  // Creates APath anew, empty until the end (raises "EFCreateError"), so a
  // run that never ends leaves no summary of an earlier one.
  static std::unique_ptr<TJsonSummaryFile> Open(const std::string& APath);
  // Replaces the file with ADocument through a temporary file beside it;
  // raises "EFCreateError" when that fails.
  void Write(const std::string& ADocument);

 private:
  explicit TJsonSummaryFile(std::string APath) : FPath(std::move(APath)) {}
  std::string FPath;
};

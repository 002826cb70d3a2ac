// What the run tells at its end beyond its lines: the chart, the JSON
// summary's document and the outcome that the summary and the metrics give.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "report/json_summary.h"
#include "report/qos.h"
#include "report/run_record.h"
#include "run/loop_record.h"
#include "run/profile.h"
#include "verify/read_back.h"

class THealthRecord;

// The latency picture (-qosplotpath) of AHistograms, with the targets
// judged; AFile is closed once it is written. A write that fails raises
// "EWriteError".
void WriteQosPlot(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                  const std::array<TOpHistogram, kOpKindCount>& AHistograms,
                  const std::optional<std::vector<TQosResult>>& AQos);

// The chart of what the run wrote, also after a stop or a failure; AFile is
// closed once it is written. A write that fails raises "EWriteError".
// AWritten: a repeated run's passes, cliffs and rounds, which the chart
// marks; none for a plain run.
void WriteChart(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                std::int64_t ATotalSize, const TRunRecord& ARecord, const THealthRecord* AHealth,
                const std::exception_ptr& AFailure, const TLoopTotals* AWritten = nullptr);

// How the run ended: blocks that -verify's read-back found lost (whatever
// else happened), a failure, a -qos target missed (AQosMissed), a stop
// before the whole size was written and read back, or the whole size.
TRunOutcome RunOutcome(const std::exception_ptr& AFailure, const TLoopTotals& AWritten,
                       const std::optional<TReadBackResult>& AReadBack, bool AQosMissed = false);

struct TSummaryInputs {
  const TTestProfile& Profile;
  const std::string& Host;
  const plat::TLocalTime& StartTime;
  const TRunRecord& Record;
  const TLoopTotals& Written;
  const std::optional<TReadBackResult>& ReadBack;     // -verify's, once it has read
  const std::optional<std::vector<TQosResult>>& Qos;  // with -qos, once judged
  const TDriveSummary* Drive = nullptr;               // with -health: what the drive counted
  const TOpLatencies* OpLatencies = nullptr;          // every operation's; none: not timed
};

// The JSON summary of the run as it ended, with the settings as given.
std::string SummaryDocument(const TSummaryInputs& AInputs, const std::exception_ptr& AFailure);

struct TVerifyOnlyInputs {
  const std::string& Host;
  const plat::TLocalTime& StartTime;
  const std::optional<TReadBackResult>& ReadBack;  // once the check has read
  const std::optional<TKeptFigures>& Kept;         // once it has read to its end
};

// -verifyonly's verdict and its exit code: "data_lost" (1) for flushed data
// lost or any bad block, whatever else happened; "failed" (1) for a failure;
// "interrupted" (2) for a check stopped before its end; "intact" (0).
const char* VerifyOnlyOutcome(const TVerifyOnlyInputs& AInputs, const std::exception_ptr& AFailure,
                              int& AExitCode);
// -verifyonly's JSON document, with the settings as given.
std::string VerifyOnlyDocument(const TVerifyOnlyInputs& AInputs, const std::exception_ptr& AFailure);

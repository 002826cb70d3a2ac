// Latency targets (-qos) and the verdict on each at the end of a run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/op_histogram.h"
#include "base/op_kinds.h"

// "<op>:p<percentile>=<time>" or "<op>:max=<time>": that percentile (or the
// maximum) of the operation's latencies at most that time.
struct TQosTarget {
  TOpKind Op = TOpKind::okWrite;
  bool Max = false;
  double Percent = 0;        // above 0 and below 100, when not Max
  std::string PercentText;   // as written: "99.99"
  std::int64_t LimitNs = 0;  // rounded to the nanosecond
  std::string LimitNumber;   // as written: "10", with its unit
  std::string LimitUnit;     // "us", "ms" or "s"
};

// Reads "<target>[,<target>...]", a time being a decimal number with us, ms
// or s (letters in any case). False for a text that is no such list.
bool ReadQosTargets(const std::string& AText, std::vector<TQosTarget>& ATargets);
// The target in the form it is read in, lower case: "trim_truncate:p99=10ms".
std::string QosTargetText(const TQosTarget& ATarget);

struct TQosVerdict {
  bool Met = false;
  // "QoS: trim_truncate p99 4.10 ms, target 10 ms: met" (or missed); a
  // percentile of too few operations "…: not enough operations (5120,
  // needs 10000)", which counts as missed.
  std::string Line;
  std::string Target;        // as QosTargetText gives it
  std::int64_t Count = 0;    // the operation's count
  std::int64_t Needed = 1;   // the count the percentile needs
  std::int64_t ValueNs = 0;  // the percentile (or maximum) judged; 0 with too few
};
TQosVerdict JudgeQos(const TQosTarget& ATarget, const TOpHistogram& AHistogram,
                     const std::string& ASeparator);
// The same with the console's decimal separator.
TQosVerdict JudgeQos(const TQosTarget& ATarget, const TOpHistogram& AHistogram);

// A target with the verdict on it.
struct TQosResult {
  TQosTarget Target;
  TQosVerdict Verdict;
};
// Each of ATargets, in order, judged on its operation's histogram.
std::vector<TQosResult> JudgeQosTargets(const std::vector<TQosTarget>& ATargets,
                                        const std::array<TOpHistogram, kOpKindCount>& AHistograms);
// Whether any of AResults was missed.
bool QosMissed(const std::vector<TQosResult>& AResults);

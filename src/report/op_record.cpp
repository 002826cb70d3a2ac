#include "report/op_record.h"

#include "report/op_latency.h"
#include "report/write_cliff.h"

namespace {

constexpr double kTailPercent = 99.99;

// The tail of AHistogram: -1 below the operations it needs.
std::int64_t TailOf(const TOpHistogram& AHistogram) {
  return AHistogram.Count() >= PercentileCountNeeded(kTailPercent) ? AHistogram.Percentile(kTailPercent) : -1;
}

std::int64_t MaxOf(const TOpHistogram& AHistogram) {
  return AHistogram.Empty() ? -1 : AHistogram.Max();
}

}  // namespace

std::vector<std::string> OpLatencyLines(const TOpLatencies::THistograms& AHistograms, bool ABuffered) {
  std::vector<std::string> Lines;
  for (int Op = 0; Op < kOpKindCount; ++Op) {
    if (AHistograms[Op].Empty()) continue;
    Lines.push_back(OpLatencyLine(kOpNames[Op], AHistograms[Op]));
    if (ABuffered && Op == static_cast<int>(TOpKind::okWrite)) Lines.back() += kBufferedNote;
  }
  return Lines;
}

TPassOpTails PassOpTails(const TOpLatencies::THistograms& AHistograms) {
  const TOpHistogram& Write = AHistograms[static_cast<int>(TOpKind::okWrite)];
  const TOpHistogram& Truncate = AHistograms[static_cast<int>(TOpKind::okTrimTruncate)];
  return {TailOf(Write), MaxOf(Write), TailOf(Truncate), MaxOf(Truncate)};
}

#include "base/op_histogram.h"

#include <algorithm>
#include <cmath>

#include "platform/system.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::int64_t kBillion = 1000000000;

static_assert(TOpHistogram::BucketOf(TOpHistogram::kTopNs) == TOpHistogram::kBucketCount - 2);
static_assert(TOpHistogram::UpperEdge(TOpHistogram::kBucketCount - 2) == TOpHistogram::kTopNs);
static_assert(sizeof(TOpHistogram) < 75 * 1024);

// A percentile in parts per billion of the values, rounded to that.
std::int64_t PartsPerBillion(double APercent) {
  const double Parts = std::round(APercent * 1e7);
  return Parts <= 0 ? 0 : Parts >= 1e9 ? kBillion : static_cast<std::int64_t>(Parts);
}

const std::int64_t Frequency = plat::PerfFrequency();
// Most counters tick in whole nanoseconds (Linux) or in 100 ns (Windows).
const std::int64_t NanosecondsPerCount = kBillion % Frequency == 0 ? kBillion / Frequency : 0;

}  // namespace

TOpHistogram& TOpHistogram::operator=(const TOpHistogram& AOther) {
  for (int I = 0; I < kBucketCount; ++I) {
    FBuckets[I].Count.store(AOther.FBuckets[I].Count.load(kRelaxed), kRelaxed);
    FBuckets[I].Sum.store(AOther.FBuckets[I].Sum.load(kRelaxed), kRelaxed);
  }
  FMin.store(AOther.FMin.load(kRelaxed), kRelaxed);
  FMax.store(AOther.FMax.load(kRelaxed), kRelaxed);
  return *this;
}

void TOpHistogram::Merge(const TOpHistogram& AOther) {
  for (int I = 0; I < kBucketCount; ++I)
    if (const std::int64_t Count = AOther.FBuckets[I].Count.load(kRelaxed)) {
      FBuckets[I].Count.fetch_add(Count, kRelaxed);
      FBuckets[I].Sum.fetch_add(AOther.FBuckets[I].Sum.load(kRelaxed), kRelaxed);
    }
  const std::int64_t Min = AOther.FMin.load(kRelaxed), Max = AOther.FMax.load(kRelaxed);
  std::int64_t Seen = FMin.load(kRelaxed);
  while (Min < Seen && !FMin.compare_exchange_weak(Seen, Min, kRelaxed)) {
  }
  Seen = FMax.load(kRelaxed);
  while (Max > Seen && !FMax.compare_exchange_weak(Seen, Max, kRelaxed)) {
  }
}

void TOpHistogram::Clear() {
  for (TCell& Cell : FBuckets) {
    Cell.Count.store(0, kRelaxed);
    Cell.Sum.store(0, kRelaxed);
  }
  FMin.store(std::numeric_limits<std::int64_t>::max(), kRelaxed);
  FMax.store(-1, kRelaxed);
}

std::int64_t TOpHistogram::Count() const {
  std::int64_t Result = 0;
  for (const TCell& Cell : FBuckets) Result += Cell.Count.load(kRelaxed);
  return Result;
}

std::int64_t TOpHistogram::Sum() const {
  std::int64_t Result = 0;
  for (const TCell& Cell : FBuckets) Result += Cell.Sum.load(kRelaxed);
  return Result;
}

std::int64_t TOpHistogram::Min() const {
  const std::int64_t Value = FMin.load(kRelaxed);
  return Value == std::numeric_limits<std::int64_t>::max() ? 0 : Value;
}

std::int64_t TOpHistogram::Max() const {
  return std::max<std::int64_t>(FMax.load(kRelaxed), 0);
}

std::int64_t TOpHistogram::AtRank(std::int64_t ARank) const {
  std::int64_t Below = 0;
  for (int I = 0; I < kBucketCount; ++I) {
    Below += FBuckets[I].Count.load(kRelaxed);
    if (Below >= ARank && Below > 0) return std::min(UpperEdge(I), Max());
  }
  return Max();
}

std::int64_t TOpHistogram::Percentile(double APercent) const {
  return AtRank(PercentileRank(Count(), APercent));
}

std::int64_t TOpHistogram::CountAtOrBelow(std::int64_t ANs) const {
  if (ANs < 0) return 0;
  std::int64_t Result = 0;
  for (int I = 0, Last = BucketOf(ANs); I <= Last; ++I) Result += FBuckets[I].Count.load(kRelaxed);
  return Result;
}

std::vector<TOpHistogram::TBucket> TOpHistogram::Buckets() const {
  std::vector<TBucket> Result;
  for (int I = 0; I < kBucketCount; ++I)
    if (const std::int64_t Count = FBuckets[I].Count.load(kRelaxed))
      Result.push_back({I == 0 ? -1 : UpperEdge(I - 1), UpperEdge(I), Count});
  return Result;
}

std::int64_t PercentileRank(std::int64_t ACount, double APercent) {
  if (ACount <= 0) return 0;
  // ACount x parts / 10^9 rounded up, in two parts so that nothing overflows.
  const std::int64_t Parts = PartsPerBillion(APercent);
  const std::int64_t Rank = ACount / kBillion * Parts + (ACount % kBillion * Parts + kBillion - 1) / kBillion;
  return std::clamp<std::int64_t>(Rank, 1, ACount);
}

std::int64_t PercentileCountNeeded(double APercent) {
  const std::int64_t Rest = kBillion - PartsPerBillion(APercent);
  if (Rest == 0) return std::numeric_limits<std::int64_t>::max();
  return (kBillion + Rest - 1) / Rest;
}

std::int64_t CountsToNanoseconds(std::int64_t ACounts, std::int64_t AFrequency) {
  return ACounts / AFrequency * kBillion + ACounts % AFrequency * kBillion / AFrequency;
}

TOpTiming::TOpTiming(TOpHistogram* AHistogram) : FHistogram(AHistogram), FStart(plat::PerfCounter()) {}

std::int64_t TOpTiming::Stop() {
  if (FElapsed >= 0) return FElapsed;
  const std::int64_t Counts = plat::PerfCounter() - FStart;
  FElapsed = NanosecondsPerCount ? Counts * NanosecondsPerCount : CountsToNanoseconds(Counts, Frequency);
  if (FHistogram) FHistogram->Record(FElapsed);
  return FElapsed;
}

// Every latency of one operation in constant memory: log-linear buckets of
// nanoseconds, each power of two split linearly in 128, so that a bucket's
// upper edge is less than 0.8% above every value in it. Up to 256 ns each
// nanosecond has a bucket of its own; the last edge is 2^42 ns (73 minutes)
// and one bucket takes what lies above. Count, minimum, maximum and sum are
// exact. Any number of threads record at once and no count is lost; it
// takes 74 KB.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

class TOpHistogram {
 public:
  static constexpr int kSubBits = 7;
  static constexpr std::int64_t kLinearNs = 2LL << kSubBits;  // 256
  static constexpr std::int64_t kTopNs = 1LL << 42;
  // Buckets 0 to 4608 end at or below kTopNs; 4609 holds the values above.
  static constexpr int kBucketCount = 4610;

  // A value is in bucket I when UpperEdge(I - 1) < value <= UpperEdge(I);
  // a negative value counts as 0.
  static constexpr int BucketOf(std::int64_t ANs) {
    if (ANs <= kLinearNs) return ANs < 0 ? 0 : static_cast<int>(ANs);
    if (ANs > kTopNs) return kBucketCount - 1;
    const std::uint64_t Below = static_cast<std::uint64_t>(ANs - 1);
    const int Shift = std::bit_width(Below) - (kSubBits + 1);
    return static_cast<int>((static_cast<std::uint64_t>(Shift) << kSubBits) + (Below >> Shift)) + 1;
  }
  // The largest value bucket ABucket holds, in nanoseconds.
  static constexpr std::int64_t UpperEdge(int ABucket) {
    if (ABucket <= kLinearNs) return ABucket;
    if (ABucket >= kBucketCount - 1) return std::numeric_limits<std::int64_t>::max();
    const int Below = ABucket - 1;
    const int Shift = (Below >> kSubBits) - 1;
    const std::int64_t Sub = Below - (Shift << kSubBits);
    return (Sub + 1) << Shift;
  }
  // The highest bucket edge at or below ANs (ANs >= 0).
  static constexpr std::int64_t EdgeAtOrBelow(std::int64_t ANs) {
    const int Bucket = BucketOf(ANs);
    return UpperEdge(Bucket) == ANs ? ANs : UpperEdge(Bucket - 1);
  }

  TOpHistogram() = default;
  TOpHistogram(const TOpHistogram& AOther) { *this = AOther; }
  TOpHistogram& operator=(const TOpHistogram& AOther);

  void Record(std::int64_t ANs) {
    const std::int64_t Ns = ANs < 0 ? 0 : ANs;
    const int Bucket = BucketOf(Ns);
    FBuckets[Bucket].Count.fetch_add(1, std::memory_order_relaxed);
    FBuckets[Bucket].Sum.fetch_add(Ns, std::memory_order_relaxed);
    std::int64_t Seen = FMin.load(std::memory_order_relaxed);
    while (Ns < Seen && !FMin.compare_exchange_weak(Seen, Ns, std::memory_order_relaxed)) {
    }
    Seen = FMax.load(std::memory_order_relaxed);
    while (Ns > Seen && !FMax.compare_exchange_weak(Seen, Ns, std::memory_order_relaxed)) {
    }
  }
  // Adds AOther's values to this one's, as if each had been recorded here.
  void Merge(const TOpHistogram& AOther);
  // Empty again (no thread may record meanwhile).
  void Clear();

  std::int64_t Count() const;
  bool Empty() const { return Count() == 0; }
  std::int64_t Sum() const;
  // 0 when empty.
  std::int64_t Min() const;
  std::int64_t Max() const;
  // The ARank-th smallest value (1 to Count()) as its bucket's upper edge, at
  // most the maximum; 0 when empty.
  std::int64_t AtRank(std::int64_t ARank) const;
  // The nearest-rank percentile APercent (0 to 100), as AtRank gives it.
  std::int64_t Percentile(double APercent) const;
  // The values at or below ANs: exact when ANs is a bucket edge, otherwise
  // with the whole bucket that holds ANs.
  std::int64_t CountAtOrBelow(std::int64_t ANs) const;

  struct TBucket {
    std::int64_t Lower;  // the edge below, not in the bucket (-1 for bucket 0)
    std::int64_t Upper;  // the largest value in it
    std::int64_t Count;
  };
  // The buckets that hold a value, from the lowest.
  std::vector<TBucket> Buckets() const;

 private:
  // Each bucket keeps the sum of its values beside its count, on the same
  // cache line: threads that record different latencies at once touch
  // different lines, where one sum for all would make them queue for one.
  struct TCell {
    std::atomic<std::int64_t> Count{0};
    std::atomic<std::int64_t> Sum{0};
  };
  alignas(64) std::atomic<std::int64_t> FMin{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> FMax{-1};
  alignas(64) TCell FBuckets[kBucketCount];
};

// The nearest rank of percentile APercent among ACount values: the smallest
// rank with at least APercent of them at or below it, from 1 (0 when ACount
// is 0). Exact for percentiles of up to seven decimals.
std::int64_t PercentileRank(std::int64_t ACount, double APercent);
// The fewest values from which percentile APercent says more than the
// maximum: 1 / (1 - APercent / 100), rounded up (p99.99: 10000).
std::int64_t PercentileCountNeeded(double APercent);

// Counter units to nanoseconds, truncated (AFrequency up to 9 GHz).
std::int64_t CountsToNanoseconds(std::int64_t ACounts, std::int64_t AFrequency);

// One operation's time on the high-resolution counter, from the timing's
// construction to Stop, recorded into AHistogram (none: only measured).
class TOpTiming {
 public:
  explicit TOpTiming(TOpHistogram* AHistogram);
  TOpTiming(const TOpTiming&) = delete;
  TOpTiming& operator=(const TOpTiming&) = delete;
  ~TOpTiming() { Stop(); }
  // Records the time once and returns it in nanoseconds; a later call
  // returns the same time.
  std::int64_t Stop();

 private:
  TOpHistogram* FHistogram;
  std::int64_t FStart;
  std::int64_t FElapsed = -1;
};

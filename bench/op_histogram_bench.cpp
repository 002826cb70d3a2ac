// What timing one operation costs the thread that runs it: two reads of the
// high-resolution counter and the insert into the operation's histogram,
// alone and with four threads recording into the same histogram.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/op_histogram.h"
#include "platform/system.h"

namespace {

// One histogram for every thread of a benchmark, as the TRIM workers share theirs.
TOpHistogram& Shared() {
  static const std::unique_ptr<TOpHistogram> Histogram = std::make_unique<TOpHistogram>();
  return *Histogram;
}

// Latencies from 1 us to 100 ms, evenly on a log scale, so that the inserts
// spread over the buckets as a drive's do.
const std::vector<std::int64_t>& Latencies() {
  static const std::vector<std::int64_t> Values = [] {
    std::mt19937_64 Random(1);
    std::uniform_real_distribution<double> Exponent(3, 8);
    std::vector<std::int64_t> Result(4096);
    for (std::int64_t& Value : Result) Value = std::llround(std::pow(10.0, Exponent(Random)));
    return Result;
  }();
  return Values;
}

// The whole cost: the timing's start and stop, each a counter read, and the
// insert. Every thread records the same few nanoseconds, so that with four
// threads all of them add to one bucket: the worst case.
void BM_TimeAndRecord(benchmark::State& AState) {
  TOpHistogram& Histogram = Shared();
  for (auto _ : AState) {
    TOpTiming Timing(&Histogram);
    benchmark::DoNotOptimize(Timing.Stop());
  }
}

// The same with latencies that spread over the buckets, as operations that
// take microseconds to seconds give them: the timing's own time plus one of
// Latencies().
void BM_TimeAndRecordSpread(benchmark::State& AState) {
  TOpHistogram& Histogram = Shared();
  const std::vector<std::int64_t>& Values = Latencies();
  std::size_t Next = static_cast<std::size_t>(AState.thread_index()) * 997;
  for (auto _ : AState) {
    TOpTiming Timing(nullptr);
    Histogram.Record(Timing.Stop() + Values[Next++ % Values.size()]);
  }
}

// The insert alone.
void BM_Record(benchmark::State& AState) {
  TOpHistogram& Histogram = Shared();
  const std::vector<std::int64_t>& Values = Latencies();
  std::size_t Next = static_cast<std::size_t>(AState.thread_index()) * 997;
  for (auto _ : AState) {
    Histogram.Record(Values[Next++ % Values.size()]);
    benchmark::ClobberMemory();
  }
}

// The two counter reads alone.
void BM_CounterReads(benchmark::State& AState) {
  for (auto _ : AState) {
    const std::int64_t Start = plat::PerfCounter();
    benchmark::DoNotOptimize(plat::PerfCounter() - Start);
  }
}

}  // namespace

BENCHMARK(BM_TimeAndRecord)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TimeAndRecordSpread)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Record)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_CounterReads)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();

// How fast the random fill of -maxentropy makes a chunk's data: FillRandom,
// which fills the first chunk before the loop, and TRandomFill on the few
// threads that fill the next chunk while the current one is written.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "base/page_buffer.h"
#include "base/random.h"

namespace {

void BM_Refill(benchmark::State& AState) {
  const auto Size = static_cast<std::size_t>(AState.range(0));
  // Pages from the system, as the write buffer gets them; filled once before
  // timing, so only refills are measured.
  TPageBuffer Buffer(Size);
  SeedRandom(1);
  FillRandom(Buffer.Data(), Size);
  for (auto _ : AState) {
    FillRandom(Buffer.Data(), Size);
    benchmark::DoNotOptimize(Buffer.Data());
    benchmark::ClobberMemory();
  }
  const double Bytes = static_cast<double>(AState.iterations()) * static_cast<double>(Size);
  AState.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
  // Decimal GB, as disk rates are quoted.
  AState.counters["GB"] = benchmark::Counter(Bytes / 1e9, benchmark::Counter::kIsRate);
}

void BM_FillAhead(benchmark::State& AState) {
  const auto Size = static_cast<std::size_t>(AState.range(0));
  const auto Threads = static_cast<unsigned>(AState.range(1));
  TPageBuffer Buffer(Size);
  SeedRandom(1);
  FillRandom(Buffer.Data(), Size);
  TRandomFill Fill;
  for (auto _ : AState) {
    Fill.Start(Buffer.Data(), Size, Threads);
    Fill.Wait();
    benchmark::DoNotOptimize(Buffer.Data());
    benchmark::ClobberMemory();
  }
  const double Bytes = static_cast<double>(AState.iterations()) * static_cast<double>(Size);
  AState.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
  AState.counters["GB"] = benchmark::Counter(Bytes / 1e9, benchmark::Counter::kIsRate);
}

}  // namespace

// 128 MiB is the chunk size of every mode; 4 MiB stays on one thread. Wall
// time, since the large fill runs on several threads.
BENCHMARK(BM_Refill)->Arg(128 << 20)->Arg(4 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
// A chunk on 1, 2, 4 and 8 threads; the write loop fills on 4.
BENCHMARK(BM_FillAhead)
    ->Args({128 << 20, 1})
    ->Args({128 << 20, 2})
    ->Args({128 << 20, 4})
    ->Args({128 << 20, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

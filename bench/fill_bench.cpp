// How fast FillRandom refills the write buffer that -maxentropy refills
// before every chunk.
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

}  // namespace

// 128 MiB is the chunk size of every mode; 4 MiB stays on one thread. Wall
// time, since the large fill runs on several threads.
BENCHMARK(BM_Refill)->Arg(128 << 20)->Arg(4 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

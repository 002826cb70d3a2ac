// What -verify's stamps cost a 128 MiB chunk before its write, and what the
// check of a chunk read back costs.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "base/page_buffer.h"
#include "base/random.h"
#include "run/block_stamp.h"

namespace {

constexpr std::size_t kChunk = 128u << 20;

// A chunk of random data in pages from the system, as the write buffer gets them.
TPageBuffer FilledChunk() {
  TPageBuffer Buffer(kChunk);
  SeedRandom(1);
  FillRandom(Buffer.Data(), kChunk);
  return Buffer;
}

void Report(benchmark::State& AState) {
  const double Bytes = static_cast<double>(AState.iterations()) * static_cast<double>(kChunk);
  AState.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
}

// The data after the stamps stays as it was (zeros, -randomdata): the data
// hashes of the first chunk serve every later one.
void BM_StampKept(benchmark::State& AState) {
  TPageBuffer Buffer = FilledChunk();
  TStampHashes Hashes;
  const TStampContext Context{0x1234, 0};
  StampChunk(Buffer.Data(), kChunk, 0, Context, &Hashes);
  std::int64_t Offset = 0;
  for (auto _ : AState) {
    Offset += static_cast<std::int64_t>(kChunk);
    StampChunk(Buffer.Data(), kChunk, Offset, Context, &Hashes);
    benchmark::ClobberMemory();
  }
  Report(AState);
}

// New data with no hashes made for it: every block hashed anew. The write
// loop's first chunk with -maxentropy, and every chunk before the fill made
// the hashes.
void BM_StampFresh(benchmark::State& AState) {
  TPageBuffer Buffer = FilledChunk();
  const TStampContext Context{0x1234, 0};
  std::int64_t Offset = 0;
  for (auto _ : AState) {
    StampChunk(Buffer.Data(), kChunk, Offset, Context, nullptr);
    Offset += static_cast<std::int64_t>(kChunk);
    benchmark::ClobberMemory();
  }
  Report(AState);
}

// The fill of the next chunk on the write loop's 4 threads, alone and with
// the data hashes of each piece made right after it: what -maxentropy
// -verify adds beside the write call.
void BM_FillAndHash(benchmark::State& AState) {
  const bool Hash = AState.range(0) != 0;
  TPageBuffer Buffer = FilledChunk();
  TStampHashes Hashes;
  Hashes.Hashes.resize(kChunk / kStampBlockSize);
  const TRandomFill::TPieceHook HashPiece = [&](std::size_t AOffset, std::size_t ASize) {
    HashBlocks(Buffer.Data(), AOffset, ASize, Hashes);
  };
  TRandomFill Fill;
  for (auto _ : AState) {
    Fill.Start(Buffer.Data(), kChunk, 4, Hash ? &HashPiece : nullptr);
    Fill.Wait();
    benchmark::ClobberMemory();
  }
  Report(AState);
}

// The read-back's check of one chunk of intact blocks, on one thread.
void BM_CheckChunk(benchmark::State& AState) {
  TPageBuffer Buffer = FilledChunk();
  StampChunk(Buffer.Data(), kChunk, 0, {0x1234, 0}, nullptr);
  for (auto _ : AState) {
    std::size_t Intact = 0;
    for (std::size_t At = 0; At < kChunk; At += kStampBlockSize) {
      const TBlockCheck Check = CheckBlock(Buffer.Data() + At, {0x1234, static_cast<std::int64_t>(At), 0, 0});
      Intact += Check.Kind == TBlockKind::bkIntact;
    }
    benchmark::DoNotOptimize(Intact);
  }
  Report(AState);
}

}  // namespace

// Wall time: the stamping runs on several threads.
BENCHMARK(BM_StampKept)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampFresh)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAndHash)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckChunk)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

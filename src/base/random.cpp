#include "base/random.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// splitmix64 spreads any seed over a whole generator state.
struct TSplitMix {
  std::uint64_t X;

  std::uint64_t Next() {
    X += kSplitMix64Step;
    return SplitMix64Finalise(X);
  }
};

// xoshiro256**: 64 good bits per step.
struct TXoshiro {
  std::uint64_t S[4];

  static std::uint64_t Rotl(std::uint64_t X, int K) { return (X << K) | (X >> (64 - K)); }

  void Seed(std::uint64_t ASeed) {
    TSplitMix Mix{ASeed};
    for (auto& Word : S) Word = Mix.Next();
  }

  std::uint64_t Next() {
    const std::uint64_t Result = Rotl(S[1] * 5, 7) * 9;
    const std::uint64_t T = S[1] << 17;
    S[2] ^= S[0];
    S[3] ^= S[1];
    S[1] ^= S[2];
    S[0] ^= S[3];
    S[2] ^= T;
    S[3] = Rotl(S[3], 45);
    return Result;
  }
};

// Two xoshiro256** generators stepped side by side. The loop over the pair,
// with its fixed count of two, is what the compiler turns into one SSE2
// operation per step, the state staying in registers; the multiplications
// by 5 and 9 are spelled as shifts because SSE2 has no 64-bit multiply.
struct TLanePair {
  std::uint64_t S0[2], S1[2], S2[2], S3[2];

  void Seed(TSplitMix& AMix) {
    for (int K = 0; K < 2; ++K) {
      S0[K] = AMix.Next();
      S1[K] = AMix.Next();
      S2[K] = AMix.Next();
      S3[K] = AMix.Next();
    }
  }

  // 16 bytes: one 64-bit result of each generator.
  void Step(unsigned char* AOut) {
    std::uint64_t Out[2];
    for (int K = 0; K < 2; ++K) {
      const std::uint64_t A = S1[K];
      const std::uint64_t Times5 = (A << 2) + A;
      const std::uint64_t Rotated = (Times5 << 7) | (Times5 >> 57);
      Out[K] = (Rotated << 3) + Rotated;
      const std::uint64_t T = A << 17;
      S2[K] ^= S0[K];
      S3[K] ^= A;
      S1[K] = A ^ S2[K];
      S0[K] ^= S3[K];
      S2[K] ^= T;
      S3[K] = (S3[K] << 45) | (S3[K] >> 19);
    }
    std::memcpy(AOut, Out, sizeof Out);
  }
};

constexpr std::size_t kBlock = 32;  // bytes made by one step of both pairs
constexpr int kSeedsPerPiece = 16;  // 4 generators of 4 words

// One piece of a fill, from generators of its own: piece I starts from the
// outputs 16 I + 1 .. 16 I + 16 of the call's splitmix64 stream, so no two
// generators of a call share a state. Two pairs interleaved hide the latency
// of each pair's dependency chain.
void FillPiece(std::uint64_t ASeed, std::size_t AIndex, unsigned char* P, std::size_t ASize) {
  TSplitMix Mix{ASeed + static_cast<std::uint64_t>(AIndex) * kSeedsPerPiece * kSplitMix64Step};
  TLanePair A;
  TLanePair B;
  A.Seed(Mix);
  B.Seed(Mix);
  const std::size_t Blocks = ASize / kBlock;
  for (std::size_t I = 0; I < Blocks; ++I, P += kBlock) {
    A.Step(P);
    B.Step(P + 16);
  }
  if (const std::size_t Rest = ASize % kBlock) {
    unsigned char Tail[kBlock];
    A.Step(Tail);
    B.Step(Tail + 16);
    std::memcpy(P, Tail, Rest);
  }
}

// Below this a fill stays on the calling thread: starting threads would cost
// more than it saves.
constexpr std::size_t kParallelFrom = 8u << 20;
constexpr std::size_t kMinPerThread = 2u << 20;
// Threads take pieces as they come free, so one thread the scheduler keeps
// waiting (the TRIM workers compete for the cores) does not hold up the fill.
constexpr std::size_t kPiece = 1u << 20;

unsigned ThreadCount(std::size_t ASize) {
  if (ASize < kParallelFrom) return 1;
  static const unsigned Hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::min<std::size_t>({Hardware, TRandomFill::kMaxThreads, ASize / kMinPerThread}));
}

std::mutex GeneratorLock;
TXoshiro Generator{{0x1, 0x2, 0x3, 0x4}};

std::uint64_t NextSeed() {
  std::lock_guard<std::mutex> Guard(GeneratorLock);
  return Generator.Next();
}

}  // namespace

void SeedRandom(std::uint64_t ASeed) {
  std::lock_guard<std::mutex> Guard(GeneratorLock);
  Generator.Seed(ASeed);
}

std::uint64_t RandomBelow(std::uint64_t ARange) {
  std::lock_guard<std::mutex> Guard(GeneratorLock);
  // Rejection keeps the draw exactly uniform.
  const std::uint64_t Limit = ~std::uint64_t{0} - (~std::uint64_t{0} % ARange);
  std::uint64_t Value;
  do Value = Generator.Next();
  while (Value >= Limit);
  return Value % ARange;
}

void FillRandom(void* ABuffer, std::size_t ASize) {
  const unsigned Threads = ThreadCount(ASize);
  if (Threads == 1) {
    FillPiece(NextSeed(), 0, static_cast<unsigned char*>(ABuffer), ASize);
    return;
  }
  // The calling thread is one of the fill's.
  TRandomFill Fill;
  Fill.Begin(ABuffer, ASize, Threads - 1);
  Fill.Work();
  Fill.Wait();
}

void TRandomFill::Start(void* ABuffer, std::size_t ASize, unsigned AThreads, const TPieceHook* AAfterPiece) {
  Wait();
  FAfterPiece = AAfterPiece;
  if (Begin(ABuffer, ASize, std::max(1u, std::min(AThreads, ThreadCount(ASize)))) == 0) Work();
}

void TRandomFill::Wait() {
  // A thread's writes happen before its join returns: the buffer is the
  // caller's again, all of it.
  for (unsigned I = 0; I < FRunning; ++I) FThreads[I].join();
  FRunning = 0;
}

unsigned TRandomFill::Begin(void* ABuffer, std::size_t ASize, unsigned AThreads) {
  FData = static_cast<unsigned char*>(ABuffer);
  FSize = ASize;
  FSeed = NextSeed();
  FNextPiece.store(0, std::memory_order_relaxed);
  // What is set above happens before each thread starts.
  for (; FRunning < std::min(AThreads, kMaxThreads); ++FRunning) {
    try {
      FThreads[FRunning] = std::thread(&TRandomFill::Work, this);
    } catch (...) {
      // No more threads to be had: the ones there are share the pieces.
      break;
    }
  }
  return FRunning;
}

void TRandomFill::Work() {
  const std::size_t Pieces = (FSize + kPiece - 1) / kPiece;
  for (;;) {
    const std::size_t Index = FNextPiece.fetch_add(1, std::memory_order_relaxed);
    if (Index >= Pieces) return;
    const std::size_t Start = Index * kPiece;
    const std::size_t Size = std::min(kPiece, FSize - Start);
    FillPiece(FSeed, Index, FData + Start, Size);
    if (FAfterPiece) (*FAfterPiece)(Start, Size);
  }
}

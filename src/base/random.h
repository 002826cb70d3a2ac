// The process's pseudo-random generator: uniform draws, safe to use from
// several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

// splitmix64's step: what each of its outputs adds to the state.
inline constexpr std::uint64_t kSplitMix64Step = 0x9E3779B97F4A7C15ULL;

// splitmix64's finaliser: a bijection in which every bit of AValue reaches
// every bit of the result. Inline: the block stamps call it for every block.
inline std::uint64_t SplitMix64Finalise(std::uint64_t AValue) {
  AValue = (AValue ^ (AValue >> 30)) * 0xBF58476D1CE4E5B9ULL;
  AValue = (AValue ^ (AValue >> 27)) * 0x94D049BB133111EBULL;
  return AValue ^ (AValue >> 31);
}

void SeedRandom(std::uint64_t ASeed);
// Uniform over [0, ARange); ARange > 0.
std::uint64_t RandomBelow(std::uint64_t ARange);
// Fills every byte with an independent uniform draw in 0..255. A large buffer
// is filled by a few threads, in pieces that each have generators of their own.
void FillRandom(void* ABuffer, std::size_t ASize);

// A fill like FillRandom's that runs on threads of its own while the caller
// does something else. Start hands the buffer over to the fill and Wait hands
// it back filled; in between, the caller must not touch it. The destructor
// waits too, so the buffer must outlive the object.
class TRandomFill {
 public:
  // A few threads already reach the memory's write bandwidth.
  static constexpr unsigned kMaxThreads = 8;

  // Called on a fill thread right after it filled the bytes AOffset ..
  // AOffset + ASize of the buffer, while they are still in its cache; pieces
  // never overlap, and a piece starts at a multiple of 1 MiB. Must not throw.
  using TPieceHook = std::function<void(std::size_t AOffset, std::size_t ASize)>;

  TRandomFill() = default;
  TRandomFill(const TRandomFill&) = delete;
  TRandomFill& operator=(const TRandomFill&) = delete;
  ~TRandomFill() { Wait(); }

  // Fills ABuffer on up to AThreads threads (at least one); a fill still
  // running is waited for first. When the system has no thread to give, the
  // fill is done here, before Start returns. AAfterPiece, when given, must
  // outlive the fill.
  void Start(void* ABuffer, std::size_t ASize, unsigned AThreads, const TPieceHook* AAfterPiece = nullptr);
  // Returns once the fill has ended; at once when none runs.
  void Wait();

 private:
  friend void FillRandom(void* ABuffer, std::size_t ASize);
  // Takes a seed and starts up to AThreads threads on the buffer; returns
  // how many the system gave.
  unsigned Begin(void* ABuffer, std::size_t ASize, unsigned AThreads);
  // Fills pieces until none is left: what each thread of the fill runs.
  void Work();

  unsigned char* FData = nullptr;
  std::size_t FSize = 0;
  std::uint64_t FSeed = 0;
  const TPieceHook* FAfterPiece = nullptr;
  std::atomic<std::size_t> FNextPiece{0};
  std::thread FThreads[kMaxThreads];
  unsigned FRunning = 0;
};

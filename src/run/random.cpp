#include "run/random.h"

#include <cstring>
#include <mutex>

namespace {

// xoshiro256**: 64 good bits per step.
struct TXoshiro {
  std::uint64_t S[4];

  static std::uint64_t Rotl(std::uint64_t X, int K) { return (X << K) | (X >> (64 - K)); }

  void Seed(std::uint64_t ASeed) {
    // splitmix64 spreads any seed over the whole state.
    for (auto& Word : S) {
      ASeed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t Z = ASeed;
      Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
      Word = Z ^ (Z >> 31);
    }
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

std::mutex GeneratorLock;
TXoshiro Generator{{0x1, 0x2, 0x3, 0x4}};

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
  TXoshiro Local;
  {
    std::lock_guard<std::mutex> Guard(GeneratorLock);
    Local.Seed(Generator.Next());
  }
  auto* P = static_cast<unsigned char*>(ABuffer);
  std::size_t I = 0;
  for (; I + 8 <= ASize; I += 8) {
    const std::uint64_t Word = Local.Next();
    std::memcpy(P + I, &Word, 8);
  }
  if (I < ASize) {
    const std::uint64_t Word = Local.Next();
    std::memcpy(P + I, &Word, ASize - I);
  }
}

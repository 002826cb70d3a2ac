#include "verify/block_stamp.h"

#include <cstring>

#include "base/parallel.h"
#include "base/random.h"

namespace {

constexpr std::size_t kWords = kStampBlockSize / 8;
constexpr std::size_t kStampWords = kStampSize / 8;
constexpr std::size_t kChecksumWord = 4;
constexpr std::size_t kLanes = 4;
// "KLVSTMP1" read as a little-endian word.
constexpr std::uint64_t kMarker = 0x31504D5453564C4BULL;
// The flush count's bits in the fourth word; the pass less one above them.
constexpr int kPassShift = 40;
constexpr std::uint64_t kFlushMask = (std::uint64_t{1} << kPassShift) - 1;
constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25ULL;  // odd: each step is a bijection
constexpr std::uint64_t kLaneSeeds[kLanes] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL,
                                              0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};

// A thread takes 256 blocks (1 MiB) at a time; a few threads reach the
// memory's bandwidth.
constexpr std::size_t kPieceBlocks = 256;
constexpr unsigned kMaxThreads = 8;

std::uint64_t Rotl(std::uint64_t X, int K) {
  return (X << K) | (X >> (64 - K));
}

// xor, multiply by an odd number, rotate: every step is a bijection of the
// state for a given word, so a change of any one word always changes the
// result; the rotation carries the high bits that the multiplication makes
// into the low ones of the next step.
std::uint64_t Step(std::uint64_t AState, std::uint64_t AWord) {
  return Rotl((AState ^ AWord) * kMultiplier, 29);
}

std::uint64_t Word(const unsigned char* ABlock, std::size_t AIndex) {
  std::uint64_t Value;
  std::memcpy(&Value, ABlock + AIndex * 8, 8);
  return Value;
}

void PutWord(unsigned char* ABlock, std::size_t AIndex, std::uint64_t AValue) {
  std::memcpy(ABlock + AIndex * 8, &AValue, 8);
}

// The hash of the data after the stamp: four independent lanes, so the
// multiplications overlap. The lanes are spelled out so that they stay in
// registers.
std::uint64_t DataHash(const unsigned char* ABlock) {
  std::uint64_t L0 = kLaneSeeds[0], L1 = kLaneSeeds[1], L2 = kLaneSeeds[2], L3 = kLaneSeeds[3];
  std::size_t I = kStampWords;
  for (; I + kLanes <= kWords; I += kLanes) {
    L0 = Step(L0, Word(ABlock, I));
    L1 = Step(L1, Word(ABlock, I + 1));
    L2 = Step(L2, Word(ABlock, I + 2));
    L3 = Step(L3, Word(ABlock, I + 3));
  }
  // The 507 data words leave three for the first lanes.
  static_assert((kWords - kStampWords) % kLanes == 3);
  L0 = Step(L0, Word(ABlock, I));
  L1 = Step(L1, Word(ABlock, I + 1));
  L2 = Step(L2, Word(ABlock, I + 2));
  return Step(Step(Step(Step(0, SplitMix64Finalise(L0)), SplitMix64Finalise(L1)), SplitMix64Finalise(L2)),
              SplitMix64Finalise(L3));
}

// The checksum of a block: its data hash and the stamp's other words.
std::uint64_t Checksum(std::uint64_t ADataHash, const std::uint64_t (&AFields)[4]) {
  std::uint64_t Hash = Step(0, ADataHash);
  for (std::uint64_t Field : AFields) Hash = Step(Hash, Field);
  return SplitMix64Finalise(Hash);
}

void PutStamp(unsigned char* ABlock, const std::uint64_t (&AFields)[4], std::uint64_t ADataHash) {
  for (std::size_t K = 0; K < 4; ++K) PutWord(ABlock, K, AFields[K]);
  PutWord(ABlock, kChecksumWord, Checksum(ADataHash, AFields));
}

// The fourth word: the flush count, and above it the pass less one.
std::uint64_t StampedCount(const TStampContext& AContext) {
  const std::uint64_t Pass = (AContext.Pass - std::uint64_t{1}) % kStampPasses;
  return (AContext.Flushes & kFlushMask) | Pass << kPassShift;
}

// The pass a stamp's fourth word holds: of the passes it may stand for (they
// are kStampPasses apart), the one nearest to AFrom.
std::int64_t StampedPass(std::uint64_t AWord, std::uint32_t AFrom) {
  const std::uint64_t Ahead = ((AWord >> kPassShift) - (AFrom - std::uint64_t{1})) % kStampPasses;
  const auto Signed = static_cast<std::int64_t>(Ahead);
  return static_cast<std::int64_t>(AFrom) + (Signed >= static_cast<std::int64_t>(kStampPasses / 2)
                                                 ? Signed - static_cast<std::int64_t>(kStampPasses)
                                                 : Signed);
}

bool AllZero(const unsigned char* ABlock) {
  std::uint64_t Any = 0;
  for (std::size_t I = 0; I < kWords; ++I) Any |= Word(ABlock, I);
  return Any == 0;
}

}  // namespace

void StampChunk(unsigned char* ABuffer, std::size_t ASize, std::int64_t AOffset,
                const TStampContext& AContext, TStampHashes* AHashes) {
  const std::size_t Blocks = ASize / kStampBlockSize;
  const bool UseKept = AHashes && AHashes->Valid && AHashes->Hashes.size() == Blocks;
  const bool Keep = AHashes && !UseKept;
  if (Keep) AHashes->Hashes.resize(Blocks);
  RunInPieces(Blocks, kPieceBlocks, kMaxThreads, [&](std::size_t AFirst, std::size_t ACount) {
    for (std::size_t B = AFirst; B < AFirst + ACount; ++B) {
      unsigned char* const Block = ABuffer + B * kStampBlockSize;
      const std::uint64_t Fields[4] = {kMarker, AContext.RunId,
                                       static_cast<std::uint64_t>(AOffset) + B * kStampBlockSize,
                                       StampedCount(AContext)};
      std::uint64_t Hash;
      if (UseKept) {
        Hash = AHashes->Hashes[B];
      } else {
        Hash = DataHash(Block);
        if (Keep) AHashes->Hashes[B] = Hash;
      }
      PutStamp(Block, Fields, Hash);
    }
  });
  if (Keep) AHashes->Valid = true;
}

void HashBlocks(const unsigned char* AChunk, std::size_t AFirst, std::size_t ASize, TStampHashes& AHashes) {
  for (std::size_t At = AFirst; At < AFirst + ASize; At += kStampBlockSize)
    AHashes.Hashes[At / kStampBlockSize] = DataHash(AChunk + At);
}

TBlockCheck CheckBlock(const unsigned char* ABlock, const TBlockExpectation& AExpected) {
  const std::uint64_t Fields[4] = {Word(ABlock, 0), Word(ABlock, 1), Word(ABlock, 2), Word(ABlock, 3)};
  if (Fields[0] != kMarker) return {AllZero(ABlock) ? TBlockKind::bkZeroed : TBlockKind::bkNoStamp, 0};
  // A block that does not match its own checksum says nothing about where it came from.
  if (Checksum(DataHash(ABlock), Fields) != Word(ABlock, kChecksumWord)) return {TBlockKind::bkChecksum, 0};
  if (Fields[1] != AExpected.RunId) return {TBlockKind::bkStale, 0};
  const auto Source = static_cast<std::int64_t>(Fields[2]);
  if (Source != AExpected.Offset) return {TBlockKind::bkMisdirected, Source};
  const std::int64_t Pass = StampedPass(Fields[3], AExpected.PassFrom);
  if (Pass >= 1 && Pass < AExpected.PassFrom) return {TBlockKind::bkLostOverwrite, Pass};
  if (Pass < AExpected.PassFrom || Pass > AExpected.PassTo) return {TBlockKind::bkStale, 0};
  const std::uint64_t Flushes = Fields[3] & kFlushMask;
  if (Flushes < AExpected.FlushesFrom || Flushes > AExpected.FlushesTo) return {TBlockKind::bkStale, 0};
  return {TBlockKind::bkIntact, 0};
}

#include "verify/block_stamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/random.h"

namespace {

constexpr std::uint64_t kRun = 0x5EEDC0FFEE;
constexpr std::int64_t kLastBlock = (50LL << 30) - 4096;  // the last block of a 50 GiB file

using TBlock = std::vector<unsigned char>;

// Four blocks of random data stamped for AOffset, after AFlushes flushes, in APass.
TBlock Stamped(std::int64_t AOffset, std::uint64_t ARun = kRun, std::uint64_t AFlushes = 2,
               std::uint32_t APass = 1) {
  TBlock Chunk(4 * kStampBlockSize);
  SeedRandom(static_cast<std::uint64_t>(AOffset) + ARun);
  FillRandom(Chunk.data(), Chunk.size());
  StampChunk(Chunk.data(), Chunk.size(), AOffset, {ARun, AFlushes, APass}, nullptr);
  return Chunk;
}

TBlock BlockOf(const TBlock& AChunk, std::size_t AIndex) {
  return TBlock(AChunk.begin() + AIndex * kStampBlockSize, AChunk.begin() + (AIndex + 1) * kStampBlockSize);
}

struct TStampCase {
  const char* Name;
  std::int64_t Offset;  // where the block is checked
  std::function<TBlock()> Block;
  TBlockKind Kind;
  std::int64_t Source = 0;
  std::uint64_t FlushesFrom = 2, FlushesTo = 2;
  std::uint32_t PassFrom = 1, PassTo = 1;
};

void PrintTo(const TStampCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class StampCheckTest : public testing::TestWithParam<TStampCase> {};

TEST_P(StampCheckTest, TellsWhatCameBack) {
  const TStampCase& Case = GetParam();
  const TBlock Block = Case.Block();
  ASSERT_EQ(Block.size(), kStampBlockSize);
  const TBlockCheck Check = CheckBlock(
      Block.data(), {kRun, Case.Offset, Case.FlushesFrom, Case.FlushesTo, Case.PassFrom, Case.PassTo});
  EXPECT_EQ(static_cast<int>(Check.Kind), static_cast<int>(Case.Kind));
  if (Case.Kind == TBlockKind::bkMisdirected || Case.Kind == TBlockKind::bkLostOverwrite) {
    EXPECT_EQ(Check.Source, Case.Source);
  }
}

TBlock Flipped(TBlock ABlock, std::size_t AAt) {
  ABlock[AAt] ^= 0x01;
  return ABlock;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StampCheckTest,
    testing::Values(
        TStampCase{"FirstBlock", 0, [] { return BlockOf(Stamped(0), 0); }, TBlockKind::bkIntact},
        TStampCase{"LastBlockOfTheChunk", 3 * 4096, [] { return BlockOf(Stamped(0), 3); },
                   TBlockKind::bkIntact},
        TStampCase{"LastBlockOfTheFile", kLastBlock,
                   [] { return BlockOf(Stamped(kLastBlock - 3 * 4096), 3); }, TBlockKind::bkIntact},
        TStampCase{"ZeroDataStamped", 4096,
                   [] {
                     TBlock Chunk(2 * kStampBlockSize);
                     StampChunk(Chunk.data(), Chunk.size(), 0, {kRun, 2}, nullptr);
                     return BlockOf(Chunk, 1);
                   },
                   TBlockKind::bkIntact},
        TStampCase{"ADataByteFlipped", 0, [] { return Flipped(BlockOf(Stamped(0), 0), 2000); },
                   TBlockKind::bkChecksum},
        TStampCase{"TheLastByteFlipped", kLastBlock,
                   [] { return Flipped(BlockOf(Stamped(kLastBlock - 3 * 4096), 3), 4095); },
                   TBlockKind::bkChecksum},
        TStampCase{"TheStampsOffsetChanged", 0, [] { return Flipped(BlockOf(Stamped(0), 0), 17); },
                   TBlockKind::bkChecksum},
        TStampCase{"TheMarkerChanged", 0, [] { return Flipped(BlockOf(Stamped(0), 0), 3); },
                   TBlockKind::bkNoStamp},
        TStampCase{"AllZeros", 8192, [] { return TBlock(kStampBlockSize); }, TBlockKind::bkZeroed},
        TStampCase{"AnotherPlacesBlock", 8192, [] { return BlockOf(Stamped(1 << 20), 1); },
                   TBlockKind::bkMisdirected, (1 << 20) + 4096},
        TStampCase{"AnotherRunsBlock", 4096, [] { return BlockOf(Stamped(0, kRun + 1), 1); },
                   TBlockKind::bkStale},
        TStampCase{"AnOlderFlushCount", 0, [] { return BlockOf(Stamped(0, kRun, 1), 0); },
                   TBlockKind::bkStale},
        TStampCase{"AFlushCountThatMayBeOneMore", 0, [] { return BlockOf(Stamped(0, kRun, 3), 0); },
                   TBlockKind::bkIntact, 0, 2, 3},
        // The pass: a later one differs from the first by it alone.
        TStampCase{"TheLastPass", 4096, [] { return BlockOf(Stamped(0, kRun, 2, 2), 1); },
                   TBlockKind::bkIntact, 0, 2, 2, 2, 2},
        TStampCase{"ThePassBefore", 4096, [] { return BlockOf(Stamped(0, kRun, 2, 1), 1); },
                   TBlockKind::bkLostOverwrite, 1, 2, 2, 2, 2},
        TStampCase{"TwoPassesBefore", 4096, [] { return BlockOf(Stamped(0, kRun, 2, 3), 1); },
                   TBlockKind::bkLostOverwrite, 3, 2, 2, 5, 5},
        TStampCase{"ALaterPass", 4096, [] { return BlockOf(Stamped(0, kRun, 2, 3), 1); }, TBlockKind::bkStale,
                   0, 2, 2, 2, 2},
        TStampCase{"ALaterPassAfterACut", 4096, [] { return BlockOf(Stamped(0, kRun, 2, 3), 1); },
                   TBlockKind::bkIntact, 0, 2, 2, 2, UINT32_MAX},
        TStampCase{"AnOlderFlushCountInALaterPass", 0, [] { return BlockOf(Stamped(0, kRun, 1, 2), 0); },
                   TBlockKind::bkStale, 0, 2, 2, 2, 2},
        TStampCase{"ThePassBeforeOfAnotherRun", 4096, [] { return BlockOf(Stamped(0, kRun + 1, 2, 1), 1); },
                   TBlockKind::bkStale, 0, 2, 2, 2, 2},
        // The stamp keeps the pass in 24 bits: the passes around a wrap stay apart.
        TStampCase{"ThePassBeforeAWrap", 0, [] { return BlockOf(Stamped(0, kRun, 2, 1 << 24), 0); },
                   TBlockKind::bkLostOverwrite, 1 << 24, 2, 2, (1 << 24) + 1, (1 << 24) + 1},
        TStampCase{"ThePassAfterAWrap", 0, [] { return BlockOf(Stamped(0, kRun, 2, (1 << 24) + 1), 0); },
                   TBlockKind::bkIntact, 0, 2, 2, (1 << 24) + 1, (1 << 24) + 1},
        // Torn: the first half of the new block over the old one of another run.
        TStampCase{"TornOverAnotherRunsBlock", 4096,
                   [] {
                     TBlock Block = BlockOf(Stamped(0, kRun + 7), 1);
                     const TBlock New = BlockOf(Stamped(0), 1);
                     std::memcpy(Block.data(), New.data(), kStampBlockSize / 2);
                     return Block;
                   },
                   TBlockKind::bkChecksum},
        // Torn: the sector that holds the stamp never arrived.
        TStampCase{"TornWithoutItsFirstSector", 4096,
                   [] {
                     TBlock Block = BlockOf(Stamped(0), 1);
                     std::memset(Block.data(), 0, 512);
                     return Block;
                   },
                   TBlockKind::bkNoStamp},
        TStampCase{"ForeignData", 0,
                   [] {
                     TBlock Block(kStampBlockSize);
                     FillRandom(Block.data(), Block.size());
                     return Block;
                   },
                   TBlockKind::bkNoStamp}),
    [](const testing::TestParamInfo<TStampCase>& AInfo) { return std::string(AInfo.param.Name); });

// Pass 1 stamps as a run of one pass always did, so that kept files of
// either read alike; a later pass changes the flush word's high bits alone.
TEST(StampChunkTest, ThePassGoesIntoTheHighBitsOfTheFlushWord) {
  TBlock Plain(kStampBlockSize), First(kStampBlockSize), Second(kStampBlockSize);
  StampChunk(Plain.data(), Plain.size(), 8192, {kRun, 5}, nullptr);
  StampChunk(First.data(), First.size(), 8192, {kRun, 5, 1}, nullptr);
  StampChunk(Second.data(), Second.size(), 8192, {kRun, 5, 3}, nullptr);
  EXPECT_EQ(Plain, First);
  const std::uint64_t Words[4] = {0x31504D5453564C4BULL, kRun, 8192, 5};
  EXPECT_EQ(std::memcmp(Plain.data(), Words, sizeof Words), 0);
  std::uint64_t Flushes = 0;
  std::memcpy(&Flushes, Second.data() + 24, 8);
  EXPECT_EQ(Flushes, 5 | std::uint64_t{2} << 40);
  EXPECT_EQ(std::memcmp(Plain.data(), Second.data(), 24), 0);
  EXPECT_EQ(std::memcmp(Plain.data() + 40, Second.data() + 40, kStampBlockSize - 40), 0);
}

TBlock RandomBlocks(std::size_t ACount, std::uint64_t ASeed) {
  TBlock Chunk(ACount * kStampBlockSize);
  SeedRandom(ASeed);
  FillRandom(Chunk.data(), Chunk.size());
  return Chunk;
}

TEST(StampChunkTest, KeptDataHashesGiveTheSameBytesAsHashingAnew) {
  TBlock Kept = RandomBlocks(64, 3);
  TBlock Fresh = Kept;
  TStampHashes Hashes;
  // The first chunk fills the hashes; the second, elsewhere and after a flush, uses them.
  StampChunk(Kept.data(), Kept.size(), 0, {kRun, 0}, &Hashes);
  EXPECT_TRUE(Hashes.Valid);
  StampChunk(Kept.data(), Kept.size(), 1 << 30, {kRun, 1}, &Hashes);
  StampChunk(Fresh.data(), Fresh.size(), 1 << 30, {kRun, 1}, nullptr);
  EXPECT_EQ(Kept, Fresh);
}

TEST(StampChunkTest, HashesMadePieceByPieceGiveTheSameBytesAsHashingAnew) {
  TBlock Pieces = RandomBlocks(64, 4);
  TBlock Fresh = Pieces;
  TStampHashes Hashes;
  Hashes.Hashes.resize(64);
  // As a fill hands them over: out of order, in pieces of different sizes.
  HashBlocks(Pieces.data(), 40 * kStampBlockSize, 24 * kStampBlockSize, Hashes);
  HashBlocks(Pieces.data(), 0, kStampBlockSize, Hashes);
  HashBlocks(Pieces.data(), kStampBlockSize, 39 * kStampBlockSize, Hashes);
  Hashes.Valid = true;
  StampChunk(Pieces.data(), Pieces.size(), 1 << 20, {kRun, 5}, &Hashes);
  StampChunk(Fresh.data(), Fresh.size(), 1 << 20, {kRun, 5}, nullptr);
  EXPECT_EQ(Pieces, Fresh);
}

TEST(StampChunkTest, HashesNoLongerValidAreMadeAnew) {
  TBlock Chunk(8 * kStampBlockSize);
  TStampHashes Hashes;
  StampChunk(Chunk.data(), Chunk.size(), 0, {kRun, 0}, &Hashes);
  FillRandom(Chunk.data(), Chunk.size());
  Hashes.Valid = false;
  StampChunk(Chunk.data(), Chunk.size(), 0, {kRun, 0}, &Hashes);
  for (std::size_t B = 0; B < 8; ++B)
    EXPECT_EQ(static_cast<int>(CheckBlock(Chunk.data() + B * kStampBlockSize,
                                          {kRun, static_cast<std::int64_t>(B) * 4096, 0, 0})
                                   .Kind),
              static_cast<int>(TBlockKind::bkIntact))
        << B;
}

}  // namespace

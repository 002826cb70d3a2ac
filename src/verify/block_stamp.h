// The stamp at the head of every 4096-byte block that -verify writes, and the
// check of a block read back against the place it was written to.
//
// A stamp is five little-endian 64-bit words: the marker, the run's id, the
// block's byte offset in the big file, the number of flushes completed before
// its chunk was written (its low 40 bits) with the pass less one (its high 24),
// and a checksum over the whole block (the stamp's other words and the data
// after it). The data after the stamp is what the run writes anyway. Pass 1
// leaves the high bits zero: its stamps are those of a run of one pass, and a
// file kept by a version without passes reads as pass 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t kStampBlockSize = 4096;
inline constexpr std::size_t kStampSize = 40;

// The data hashes of one buffer's blocks, kept while the data after the
// stamps stays as it is (zeros, or the buffer filled once), or made by the
// fill that wrote it (-maxentropy), so that stamping a chunk reads 40 bytes a
// block instead of all of them. Whoever changes the data clears Valid.
struct TStampHashes {
  std::vector<std::uint64_t> Hashes;
  bool Valid = false;
};

struct TStampContext {
  std::uint64_t RunId = 0;
  std::uint64_t Flushes = 0;  // completed before the chunk is written
  std::uint32_t Pass = 1;     // from 1; a stamp keeps it modulo kStampPasses
};

// The passes a stamp tells apart: a lost overwrite is one pass behind.
inline constexpr std::uint64_t kStampPasses = std::uint64_t{1} << 24;

// Stamps the blocks of ABuffer, which goes to AOffset of the big file. ASize
// and AOffset are whole blocks. AHashes, when given, are used if Valid and
// made for ASize bytes, else made and kept; without them every block is
// hashed anew. The same inputs give the same bytes either way.
void StampChunk(unsigned char* ABuffer, std::size_t ASize, std::int64_t AOffset,
                const TStampContext& AContext, TStampHashes* AHashes);

// Makes the data hashes of the blocks at AFirst .. AFirst + ASize of a chunk
// (whole blocks) into AHashes, which already has a place for every block of
// it; calls on ranges that do not overlap may run at the same time.
void HashBlocks(const unsigned char* AChunk, std::size_t AFirst, std::size_t ASize, TStampHashes& AHashes);

// What came back in place of a block.
enum class TBlockKind : std::uint8_t {
  bkIntact,
  bkChecksum,       // the stamp is there, the block does not match its checksum
  bkNoStamp,        // neither zeros nor a stamped block
  bkZeroed,         // all zeros: the write never arrived
  bkMisdirected,    // an intact block of this run that belongs to another place
  bkStale,          // an intact block of another run, or an older write of its place
  bkLostOverwrite,  // an intact block of this place from a pass before the one it must hold
  bkMissing,        // the file ends before the block
};

struct TBlockExpectation {
  std::uint64_t RunId;
  std::int64_t Offset;
  // The flush counts that the block's stamp may hold.
  std::uint64_t FlushesFrom;
  std::uint64_t FlushesTo;
  // The passes it may hold.
  std::uint32_t PassFrom = 1;
  std::uint32_t PassTo = 1;
};

struct TBlockCheck {
  TBlockKind Kind;
  // With bkMisdirected: the place the block was written for; with
  // bkLostOverwrite: the pass it holds.
  std::int64_t Source;
};

// Checks one whole block read back from AExpected.Offset.
TBlockCheck CheckBlock(const unsigned char* ABlock, const TBlockExpectation& AExpected);

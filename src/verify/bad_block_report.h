// The [VERIFY] lines for the blocks that did not come back as written: one
// a run of adjacent blocks of one kind, up to a limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "verify/block_stamp.h"

// At most this many [VERIFY] lines; one more counts the blocks left off.
inline constexpr int kMaxBadBlockLines = 20;

// The bad blocks of each kind, indexed by the kind (bkIntact stays 0).
using TBadBlockKinds = std::array<std::int64_t, static_cast<std::size_t>(TBlockKind::bkMissing) + 1>;

struct TBadBlock {
  std::int64_t Offset;
  TBlockKind Kind;
  std::int64_t Source;  // with bkMisdirected: where the block belongs; with bkLostOverwrite: its pass
  bool Flushed;         // after a cut: a block the drive had promised to keep
};

// Prints a line for each run of adjacent bad blocks of one kind (a
// misdirected run also from adjacent places, a lost overwrite of one pass),
// up to kMaxBadBlockLines.
class TBadBlockReport {
 public:
  void Add(const TBadBlock& ABlock);
  // The line still open, and the count of the blocks that got none.
  void Finish();
  std::int64_t Count() const { return FCount; }
  const TBadBlockKinds& Kinds() const { return FKinds; }

 private:
  void PrintOpen();

  TBadBlock FFirst{};
  std::int64_t FBlocks = 0;  // in the open run; 0: none open
  int FLines = 0;
  std::int64_t FCount = 0;
  TBadBlockKinds FKinds{};
  std::int64_t FLeftOff = 0;
};

// Where a block stands, as the [VERIFY] lines give it: "0.1250GB".
std::string BlockPlace(std::int64_t AOffset);
// "[VERIFY] Flushed data lost at <GB>GB: the file ends before <GB>GB": the
// flushed bytes from AFileEnd to AFlushed, which the file does not hold.
std::string LostBeyondEndLine(std::int64_t AFileEnd, std::int64_t AFlushed);

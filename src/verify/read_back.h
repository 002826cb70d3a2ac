// The read-back: the big file read again from the drive in chunks, timed like
// the writes, with every block checked against its stamp; and the [VERIFY]
// lines for the blocks that did not come back as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/op_latencies.h"
#include "platform/files.h"
#include "verify/bad_block_report.h"
#include "verify/block_stamp.h"

struct TReadBackFeed;

// How the reads reach the drive rather than the system's cache.
enum class TReadBackPath : std::uint8_t {
  rpUnbuffered,    // reads that bypass the cache
  rpCacheDropped,  // the file system refuses them: the file flushed and seen to leave the cache first
  rpCached,        // its pages stay in memory (or the system cannot drop them): reads through the cache
};

struct TReadBackFile {
  plat::TFile File;
  TReadBackPath How = TReadBackPath::rpUnbuffered;
  bool Flushed = false;  // dropping the cache made the file's data durable
  std::int64_t Length = 0;
};

// Opens the big file in the test folder for the read-back. Raises the
// refusal for a name that is no regular file, "EFOpenError" when it cannot be
// opened, "EOSError" when the flush before a cache drop fails.
TReadBackFile OpenReadBack(const plat::TFolder& AFolder, const std::string& AName);

struct TReadBackPlan {
  std::int64_t Length;    // bytes from the start, whole blocks
  std::size_t ChunkSize;  // whole blocks
  unsigned char* Buffer;  // ChunkSize bytes, page-aligned; the read-back adds a second of its own
  std::uint64_t RunId;
  std::vector<std::int64_t> FlushEnds;  // the bytes written before each flush, ascending
  // After a cut: the blocks from here on were written after the last flush,
  // so only a block of another place is a fault there. Length for a run's own
  // read-back, where every block must be intact.
  std::int64_t LastFlush;
  bool AfterCut;  // the blocks before LastFlush are reported as flushed data lost
  // The stops asked for (StopRequests) that this read-back does not answer:
  // those that ended the write loop before it. Any later one ends it.
  unsigned StopsBefore;
  // Where it stands, for the status line, once a chunk; none: not published.
  TReadBackFeed* Progress = nullptr;
  // The pass each block must hold: Pass before PassEnd, EarlierPass from
  // there on. After a cut also any later one up to LatestPass (0: none),
  // written after the last flush; an earlier one is a lost overwrite, also
  // after LastFlush.
  std::uint32_t Pass = 1;
  std::int64_t PassEnd = INT64_MAX;
  std::uint32_t EarlierPass = 1;
  std::uint32_t LatestPass = 0;
  // Where each chunk's read call is timed; none: not timed.
  TOpLatencies* OpLatencies = nullptr;
};

struct TReadBackResult {
  std::int64_t Checked = 0;  // bytes read back and checked: what the reads returned
  double Seconds = 0;
  std::int64_t BadBlocks = 0;
  TBadBlockKinds Kinds{};  // BadBlocks by their kind
  TReadBackPath How = TReadBackPath::rpUnbuffered;
  bool Stopped = false;           // by a Ctrl+C during the read-back
  std::int64_t IntactBefore = 0;  // intact blocks before LastFlush
  // After LastFlush, up to the end of the last chunk with an intact block:
  // what the file shows was written after the last flush.
  std::int64_t WrittenAfter = 0;  // bytes
  std::int64_t IntactAfter = 0;   // blocks
  // After a cut: where the first chunk past the last flush with no intact
  // block begins, the file never written from there on; it is read no
  // further. Below zero: the reads went on to the end (or a stop).
  std::int64_t UnwrittenFrom = -1;
};

// Reads and checks APlan.Length bytes, printing the [STALL] Read and
// [VERIFY] lines; ends early, after the chunk being read, on a Ctrl+C that
// comes after its start, and after a cut at the first chunk past the last
// flush that holds no intact block. With Progress, the status line shows it
// until its last chunk has been read. A failed read raises "EOSError" once the lines of
// the chunks before it are out.
TReadBackResult ReadBack(const TReadBackFile& AFile, const TReadBackPlan& APlan);

// "Verify: stopped after <GB> of <GB> GB, <n> bad blocks in what was read":
// the closing line of a read-back that a stop ended before APlanned bytes.
std::string StoppedReadBackLine(const TReadBackResult& AResult, std::int64_t APlanned);
// "Verify: <GB> GB read back <how> in <s.ss> s (<MB/s> MB/s), <n> bad blocks"
std::string ReadBackLine(const TReadBackResult& AResult, TReadBackPath AHow);
// The line's <how>: "unbuffered", "after a cache drop" or "through the cache".
const char* ReadBackPathName(TReadBackPath AHow);
// The line's <MB/s>: MiB over the seconds, rounded; 0 without time.
std::int32_t ReadBackMBps(const TReadBackResult& AResult);

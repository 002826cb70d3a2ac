// What the write loop and the read-back publish for the status line, read by
// the line's thread: a record of its own, below its writers and its reader.
#pragma once

#include <atomic>
#include <cstdint>

// What a read-back publishes for the status line, once a chunk.
struct TReadBackFeed {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at its start; 0: none running
  std::atomic<std::int64_t> Read{0};        // bytes
  std::atomic<std::int64_t> Total{0};       // bytes
  std::atomic<unsigned> StopsBefore{0};     // StopRequests that it does not answer
};

// What the write loop publishes for the status line, and the read-back after it.
struct TStatusFeed {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at the loop's start; 0: no loop running
  std::atomic<std::int64_t> Written{0};     // bytes
  std::atomic<std::int32_t> LongestChunkMs{-1};  // -1: no chunk yet
  std::atomic<std::int32_t> AdaptiveWorkers{0};
  TReadBackFeed ReadBack;
  // A repeated run's: the pass it is in (0: a plain run, which shows none)
  // and that pass's bytes.
  std::atomic<std::int32_t> Pass{0};
  std::atomic<std::int64_t> PassWritten{0};
  std::atomic<std::int64_t> PassesTarget{0};     // 0: no count
  std::atomic<std::int64_t> DurationSeconds{0};  // 0: no time limit
};

// Ends the line of the loop or of the read-back and erases it, before the
// lines that close the phase: it never stands below them with old figures.
void EndStatusLine(TStatusFeed& AFeed);
void EndStatusLine(TReadBackFeed& AFeed);

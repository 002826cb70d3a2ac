// What the write loop tells its listeners, between chunks: plain figures,
// and one interface that every room below the run can implement.
#pragma once

#include <cstdint>

// A chunk about to be written at At of its pass (before its timed write).
struct TChunkStarting {
  std::uint32_t Pass;
  std::int64_t At;
  std::uint32_t Size;
};

// A chunk written (and flushed, where Flushed), with its figures.
struct TChunkDone {
  std::int64_t TotalWritten;    // the run's, this chunk included
  std::int32_t LatencyMs;       // the write call's
  std::int32_t ThroughputMBps;  // the run's average up to this chunk
  double Seconds;               // the run's writing time
  bool Flushed;
  std::int32_t Pass;
  std::int64_t PassWritten;  // this pass's bytes
  double PassSeconds;        // this pass's writing time
};

// The big file flushed after a chunk: FlushedTo bytes of the pass are durable.
struct TFlushDone {
  std::int64_t FlushedTo;
};

// A pass after the first begins, after IdleSeconds of rest (0: none).
struct TPassBegins {
  std::int32_t Pass;
  double IdleSeconds;
  double WallSeconds;  // since the first pass began
};

// A pass has written its last chunk.
struct TPassEnds {
  std::int32_t Pass;
  std::int64_t Bytes;
  double Seconds;  // its writing time
};

// The loop has written its last chunk.
struct TLoopEnds {
  std::int64_t TotalWritten;
  double Seconds;  // the writing time of all passes
  bool Done;       // all it was asked: no stop, no failure
};

// One who listens to the loop. The loop calls each in the order of its list,
// always between two chunks, never inside a chunk's timed write. A listener
// records, publishes and prints what it is told, and changes nothing of the
// loop's. One that may do more (act beside the run, as by starting workers,
// or ask the run to end) says so where it is declared.
class TLoopListener {
 public:
  virtual void ChunkStarts(const TChunkStarting&) {}
  virtual void ChunkEnds(const TChunkDone&) {}
  virtual void FlushEnds(const TFlushDone&) {}
  virtual void PassStarts(const TPassBegins&) {}
  virtual void PassFinishes(const TPassEnds&) {}
  virtual void LoopFinishes(const TLoopEnds&) {}

 protected:
  ~TLoopListener() = default;
};

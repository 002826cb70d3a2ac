// What the write loop tells its listeners, between chunks: plain figures,
// and one interface that every room below the run can implement.
#pragma once

#include <cstdint>

// The loop begins its first pass: its clock runs from here.
struct TLoopBegins {};

// A chunk about to be written at At of its pass (before its timed write).
// Data holds its Size bytes, which a listener may still change (stamp).
struct TChunkStarting {
  std::uint32_t Pass;
  std::int64_t At;
  std::uint32_t Size;
  unsigned char* Data;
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
  std::uint32_t Size;
  double ChunkSeconds;  // its write call's and its flush's: the drive's part of it
  bool Last;            // the run writes no more: its lines close the loop
};

// The big file flushed after a chunk: FlushedTo bytes of the pass are durable.
struct TFlushDone {
  std::int64_t FlushedTo;
};

// What the loop is doing, from its first pass to its end.
enum class TLoopPhase { lpWriting, lpIdle, lpDeleting, lpPreallocating, lpEnded };

struct TPhaseBegins {
  TLoopPhase Phase;
};

// A pass after the first begins, after IdleSeconds of rest (0: none),
// before its file is rewound or deleted and made anew.
struct TPassBegins {
  std::int32_t Pass;
  double IdleSeconds;
  double WallSeconds;  // since the first pass began
};

// The big file deleted for pass Pass, which makes it anew; Gone: a stop came
// during the deletion, and no file is made.
struct TFileDeleted {
  std::int32_t Pass;
  std::int64_t Ms;
  bool Gone;
};

// A pass has written its last chunk (and its last flush is done).
struct TPassEnds {
  std::int32_t Pass;
  std::int64_t Bytes;
  double Seconds;  // its writing time
  // More passes were asked for, but this is the last that the plan's limit
  // (-verify's stamps) allows: the run ends here.
  bool AtPassLimit;
};

// The loop has written its last chunk.
struct TLoopEnds {
  std::int64_t TotalWritten;
  double Seconds;  // the writing time of all passes
  bool Done;       // all it was asked: no stop, no failure
};

// One who listens to the loop. The loop calls each in the order of its list,
// always between two chunks, never inside a chunk's timed write; ChunkStarts
// and FlushEnds with the loop's clock stopped, so that what a listener does
// there (-verify's stamps and journal) is no part of the run's rates. A
// listener records, publishes and prints what it is told, and changes
// nothing of the loop's. One that may do more (act beside the run, as by
// starting workers, or ask the run to end) says so where it is declared.
class TLoopListener {
 public:
  virtual void LoopStarts(const TLoopBegins&) {}
  virtual void ChunkStarts(const TChunkStarting&) {}
  // Asked of every listener, in order, once a chunk, before ChunkEnds (and
  // before the status line ends with the run's last chunk): true asks the
  // run to end after this chunk.
  virtual bool EndsTheRun(const TChunkDone&) { return false; }
  virtual void ChunkEnds(const TChunkDone&) {}
  virtual void FlushEnds(const TFlushDone&) {}
  virtual void PhaseStarts(const TPhaseBegins&) {}
  virtual void PassStarts(const TPassBegins&) {}
  virtual void FileDeleted(const TFileDeleted&) {}
  virtual void PassFinishes(const TPassEnds&) {}
  virtual void LoopFinishes(const TLoopEnds&) {}

 protected:
  ~TLoopListener() = default;
};

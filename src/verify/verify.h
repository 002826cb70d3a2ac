// -verify and -verifyonly: what the run keeps while it writes, the read-back
// after its loop, and the check of a file kept through a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/loop_events.h"
#include "platform/files.h"
#include "verify/block_stamp.h"
#include "verify/read_back.h"

class TFlushJournal;

// What -verify keeps while the loop writes.
struct TWriteLedger {
  TStampContext Stamp;  // its Pass: the pass being written
  // The data hashes of the loop's buffer, and with -maxentropy of its spare.
  TStampHashes Hashes;
  TStampHashes SpareHashes;
  std::vector<std::int64_t> FlushEnds;  // the first pass's: the bytes written before each flush
  std::int64_t PassFlushed = 0;         // the bytes before the last flush of the pass being written
  std::int64_t PassEnd = 0;             // the end of the last chunk stamped in it
  TFlushJournal* Journal = nullptr;     // with -keepfiles

  // Before the loop's clock starts: the first chunk in ABuffer stamped as the
  // loop will stamp it, its pages written and its data hashes kept, so that
  // stamping it there costs what stamping any chunk does.
  void Prepare(unsigned char* ABuffer, std::size_t ASize);
  // After a flush of the big file that the drive acknowledged: counted for
  // the stamps that follow, and journaled with its pass before the loop goes on.
  void Flushed(std::int64_t ABytes);
  // Before the chunk of ASize bytes at AOffset of pass APass is stamped. The
  // stamp counts the flushes that came before that block in the first pass,
  // so that a later pass differs from it by its pass alone.
  void Stamping(std::uint32_t APass, std::int64_t AOffset, std::int64_t ASize);
  // Before the next pass begins: where the pass being written ended,
  // journaled; the next one starts at the file's start.
  void PassEnded();
  // Before the big file is deleted for the next pass, which makes it anew
  // (after PassEnded): journaled, as nothing flushed before is in the file
  // that follows.
  void Recreating();
  // After a loop that ended as it was asked to, with AFileBytes of the run's
  // data from the file's start: with a journal, the big file flushed (unless
  // the last flush took all of it), the last pass's end and the journal's
  // end recorded, so that -verifyonly knows no cut came.
  void Ended(plat::TFileHandle ABigFile, std::int64_t AFileBytes);
};

// -verify's part in the loop: each chunk stamped before its write (in its
// buffer, with that buffer's data hashes), each flush and each pass's end
// recorded. AFirst: the loop's first buffer, whose hashes are Hashes; the
// other's are SpareHashes.
class TLedgerStamps final : public TLoopListener {
 public:
  TLedgerStamps(TWriteLedger& ALedger, const unsigned char* AFirst) : FLedger(ALedger), FFirst(AFirst) {}
  void ChunkStarts(const TChunkStarting& AChunk) override;
  void FlushEnds(const TFlushDone& AFlush) override { FLedger.Flushed(AFlush.FlushedTo); }
  void PassStarts(const TPassBegins&) override { FLedger.PassEnded(); }

 private:
  TWriteLedger& FLedger;
  const unsigned char* FFirst;
};

// A run's id: another run, also after a reboot, has another one.
std::uint64_t NewRunId();

// Reads back the AWritten bytes of the big file after the loop and prints
// the read-back's lines and its closing line; returns what it found, for
// the run's outcome and its summary. AStopsBefore: the stops that ended the
// loop (StopRequests then); the check says how to stop it too, and any
// later stop ends it at its next chunk. AProgress: where the status line
// reads its progress, or none. AOpLatencies: where each read is timed, or none.
TReadBackResult VerifyWrittenFile(const plat::TFolder& AFolder, std::int64_t AWritten, std::size_t AChunkSize,
                                  TWriteLedger& ALedger, unsigned char* ABuffer, unsigned AStopsBefore,
                                  TReadBackFeed* AProgress, TOpLatencies* AOpLatencies = nullptr);

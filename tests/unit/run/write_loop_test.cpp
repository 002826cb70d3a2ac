#include "run/write_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/file_create.h"
#include "base/page_buffer.h"
#include "base/random.h"
#include "base/stopwatch.h"
#include "report/run_record.h"
#include "run/loop_record.h"
#include "run/pass_lines.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "verify/flush_journal.h"
#include "verify/verify.h"
#include "workers/watchdog_thread.h"

namespace {

// Chunks small enough for a quick test, large enough for several fill threads.
constexpr std::int64_t kChunk = 16 << 20;

class WriteLoopTest : public testing::Test {
 protected:
  // Writes ATotalSize bytes from the buffers into the test's file and scans it.
  TChunkScan Write(std::int64_t ATotalSize, bool AMaxEntropy, unsigned char* ASpare,
                   TWriteLedger* AVerify = nullptr, TFlushMode AFlushMode = flNever) {
    TWaitInFlight InFlight;
    {
      plat::TFile File = CreateFileOrRaise(Path(), plat::TSharing::shNone);
      std::optional<TLedgerStamps> Stamps;
      TLoopRecord Totals(Record, Written);
      std::vector<TLoopListener*> Listeners;
      if (AVerify) {
        AVerify->Prepare(Buffer.Data(), kChunk);
        Listeners.push_back(&Stamps.emplace(*AVerify, Buffer.Data()));
      }
      Listeners.push_back(&Totals);
      const TChunkData Data{Buffer.Data(), AMaxEntropy ? ASpare : nullptr,
                            AVerify ? &AVerify->Hashes : nullptr, AVerify ? &AVerify->SpareHashes : nullptr};
      RunWriteLoop({File.Handle(), ATotalSize, kChunk, AFlushMode, Data, InFlight}, nullptr, Listeners);
    }
    EXPECT_EQ(Capture.Lines().size(), 1u);
    return ScanChunks(Path(), kChunk);
  }
  std::string Path() const { return Dir.Sub("big.bin"); }

  TRunFixtureState State;
  TRunRecord Record;
  TLoopTotals Written;
  TTempDir Dir;
  TConsoleCapture Capture;
  TPageBuffer Buffer{kChunk};
};

TEST_F(WriteLoopTest, MaxEntropyWritesTheBufferFirstThenNewDataFromTheSpareAndBackInTurn) {
  FillRandom(Buffer.Data(), kChunk);
  const std::string First(reinterpret_cast<const char*>(Buffer.Data()), kChunk);
  TPageBuffer Spare(kChunk);
  // Seven chunks, the last one for the byte past six.
  const TChunkScan Scan = Write(6 * kChunk + 1, true, Spare.Data());
  EXPECT_EQ(Scan.Chunks, 7u);
  EXPECT_EQ(Scan.SameAsBefore, 0u);
  EXPECT_EQ(Scan.RepeatedBlocks, 0u);
  const std::string File = ReadFileBytes(Path());
  EXPECT_EQ(File.substr(0, kChunk), First);
  // The last chunk came from the first buffer, the one before from the spare.
  EXPECT_EQ(File.substr(6 * kChunk, kChunk),
            std::string(reinterpret_cast<const char*>(Buffer.Data()), kChunk));
  EXPECT_EQ(File.substr(5 * kChunk, kChunk),
            std::string(reinterpret_cast<const char*>(Spare.Data()), kChunk));
}

TEST_F(WriteLoopTest, WithoutMaxEntropyEveryChunkIsTheBufferAndNoSpareIsNeeded) {
  FillRandom(Buffer.Data(), kChunk);
  const TChunkScan Scan = Write(3 * kChunk, false, nullptr);
  EXPECT_EQ(Scan.Chunks, 3u);
  EXPECT_EQ(Scan.SameAsBefore, 2u);
  EXPECT_EQ(Scan.RepeatedBlocks, 2u * kChunk / 4096);
}

// The file that the passes after the first rewind.
class TRewoundFile final : public TPassFile {
 public:
  explicit TRewoundFile(plat::TFileHandle AFile) : FFile(AFile) {}
  plat::TFileHandle Rewind() override {
    EXPECT_EQ(plat::SeekFile(FFile, 0), 0);
    return FFile;
  }
  std::int64_t Delete() override { return 0; }
  plat::TFileHandle Create() override { return FFile; }

 private:
  plat::TFileHandle FFile;
};

struct TPassLimitCase {
  const char* Name;
  std::int64_t Passes;  // asked for; 0: for a day
  std::int64_t Limit;
  std::size_t PassesWritten;
  bool LimitLine;
};

void PrintTo(const TPassLimitCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class WriteLoopPassLimitTest : public WriteLoopTest, public testing::WithParamInterface<TPassLimitCase> {};

// A run that reaches the last pass its stamps tell apart ends there, as when
// its time is up, and says why; one that asked for no more says nothing.
TEST_P(WriteLoopPassLimitTest, TheLastPassTheStampsTellApartEndsTheRun) {
  const TPassLimitCase& Case = GetParam();
  TPassPlan Plan;
  Plan.Shown = true;
  Plan.Passes = Case.Passes;
  Plan.DurationSeconds = Case.Passes == 0 ? 86400 : 0;
  Plan.PassLimit = Case.Limit;
  TRunRecord Record;
  TWaitInFlight InFlight;
  TLoopTotals Written;
  TWriteLedger Ledger;
  Ledger.Stamp = {0xC0FFEE, 0};
  {
    // Closed before it is read: a file open without sharing cannot be read on Windows.
    TFlushJournal Journal(CreateFileOrRaise(Dir.Sub("big.journal"), plat::TSharing::shNone), 0xC0FFEE, kChunk,
                          true);
    Ledger.Journal = &Journal;
    plat::TFile File = CreateFileOrRaise(Path(), plat::TSharing::shNone);
    TRewoundFile Passes(File.Handle());
    Ledger.Prepare(Buffer.Data(), kChunk);
    TLedgerStamps Stamps(Ledger, Buffer.Data());
    TLoopRecord Totals(Record, Written);
    TPassLines PassLines(Plan, Written.Passes, Written.PassCount);
    TLoopListener* const Listeners[] = {&Stamps, &Totals, &PassLines};
    const TPassTurns Turns{Plan, Passes, nullptr, nullptr};
    RunWriteLoop(
        {File.Handle(), 2 * kChunk, kChunk, flNever, {Buffer.Data(), nullptr, &Ledger.Hashes}, InFlight},
        &Turns, Listeners);
  }
  EXPECT_TRUE(Written.Done);
  EXPECT_EQ(Written.PassCount, static_cast<std::int64_t>(Case.PassesWritten));
  const auto Lines = Capture.Lines();
  const auto Complete = std::find_if(Lines.begin(), Lines.end(), [](const std::string& ALine) {
    return ALine.rfind("Complete. Avg: ", 0) == 0;
  });
  ASSERT_NE(Complete, Lines.begin());
  EXPECT_EQ(*(Complete - 1) == "[PASS] Pass " + std::to_string(Case.PassesWritten) +
                                   " is the last that -verify's stamps tell apart: the run ends here",
            Case.LimitLine)
      << testing::PrintToString(Lines);
  // Each pass but the last has its end journaled before the next begins.
  const std::string Kept = ReadFileBytes(Dir.Sub("big.journal"));
  EXPECT_NE(Kept.find("passend " + std::to_string(2 * kChunk) + " pass " +
                      std::to_string(Case.PassesWritten - 1) + "\n"),
            std::string::npos)
      << Kept;
  EXPECT_EQ(Kept.find("pass " + std::to_string(Case.PassesWritten + 1)), std::string::npos) << Kept;
}

INSTANTIATE_TEST_SUITE_P(Table, WriteLoopPassLimitTest,
                         testing::Values(TPassLimitCase{"ForADay", 0, 3, 3, true},
                                         TPassLimitCase{"MorePassesThanTheLimit", 5, 3, 3, true},
                                         TPassLimitCase{"AsManyPassesAsTheLimit", 3, 3, 3, false},
                                         TPassLimitCase{"FewerPasses", 2, 3, 2, false}),
                         [](const testing::TestParamInfo<TPassLimitCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// The stamps of every chunk match its data, whether the hashes were kept
// from the first chunk or made by the fill of each new one.
class WriteLoopStampTest : public WriteLoopTest, public testing::WithParamInterface<bool> {};

TEST_P(WriteLoopStampTest, EveryStampedBlockChecksIntact) {
  const bool MaxEntropy = GetParam();
  FillRandom(Buffer.Data(), kChunk);
  TPageBuffer Spare(MaxEntropy ? kChunk : 0);
  TWriteLedger Ledger;
  Ledger.Stamp = {0xC0FFEE, 0};
  Write(5 * kChunk, MaxEntropy, Spare.Data(), &Ledger);
  const std::string File = ReadFileBytes(Path());
  ASSERT_EQ(File.size(), 5u * kChunk);
  std::size_t Bad = 0;
  for (std::size_t At = 0; At < File.size(); At += kStampBlockSize) {
    const auto* Block = reinterpret_cast<const unsigned char*>(File.data() + At);
    Bad += CheckBlock(Block, {0xC0FFEE, static_cast<std::int64_t>(At), 0, 0}).Kind != TBlockKind::bkIntact;
  }
  EXPECT_EQ(Bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Data, WriteLoopStampTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return std::string(AInfo.param ? "NewEveryChunk" : "KeptFromTheFirst");
                         });

// The stopwatches' counter, a millisecond a read, that jumps by an hour at
// the first read after the ledger's work: the first chunk's data hashes
// made, a chunk's stamps, a flush's record, as if each took that long.
struct TLedgerClock {
  static inline const TWriteLedger* Ledger = nullptr;
  static inline std::int64_t Now = 0;
  static inline std::int64_t SeenEnd = 0;
  static inline std::int64_t SeenFlushed = 0;
  static inline bool Hashed = false;
  static std::int64_t Read() {
    Now += 1;
    const bool FirstHashes = Ledger->Hashes.Valid && !Hashed;
    if (Ledger->PassEnd != SeenEnd || Ledger->PassFlushed != SeenFlushed || FirstHashes) Now += 3600 * 1000;
    SeenEnd = Ledger->PassEnd;
    SeenFlushed = Ledger->PassFlushed;
    Hashed = Hashed || FirstHashes;
    return Now;
  }
};

// Nothing of -verify's own runs on the loop's clock: not the first chunk's
// hashes, nor a chunk's stamps, nor the record of a flush. Its time and every
// chunk's running rate are a plain run's, however long they take.
TEST_P(WriteLoopStampTest, TheLedgersWorkIsOffTheLoopsClock) {
  const bool MaxEntropy = GetParam();
  FillRandom(Buffer.Data(), kChunk);
  TPageBuffer Spare(MaxEntropy ? kChunk : 0);
  TWriteLedger Ledger;
  Ledger.Stamp = {0xC0FFEE, 0};
  TLedgerClock::Ledger = &Ledger;
  TLedgerClock::Hashed = false;
  TLedgerClock::SeenEnd = TLedgerClock::SeenFlushed = 0;
  struct TCounterScope {
    TCounterScope() { TStopwatch::SetCounter(&TLedgerClock::Read, 1000); }
    ~TCounterScope() { TStopwatch::SetCounter(nullptr, 0); }
  };
  {
    const TCounterScope Counter;
    Write(3 * kChunk, MaxEntropy, Spare.Data(), &Ledger, flAlways);
  }
  EXPECT_LT(Written.Seconds, 60);
  const std::vector<TChunkRecord> Marks = Record.ChartMarks();
  ASSERT_EQ(Marks.size(), 3u);
  for (const TChunkRecord& Mark : Marks) EXPECT_GT(Mark.ThroughputMBps, 100) << Mark.GBWritten;
  EXPECT_EQ(Ledger.FlushEnds.size(), 3u);
}

}  // namespace

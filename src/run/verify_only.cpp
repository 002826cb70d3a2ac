#include "run/verify_only.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/format.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/run_files.h"
#include "base/stop_signal.h"
#include "platform/system.h"
#include "report/json_summary.h"
#include "report/op_record.h"
#include "run/preparation.h"
#include "run/run_reports.h"
#include "verify/flush_journal.h"
#include "verify/read_back.h"
#include "workers/status_line_thread.h"

namespace {

// What -verifyonly reads of the big file: all it holds, in whole blocks; when
// the flushes reach beyond that, the whole blocks before the missing stretch,
// which gets one line rather than one a block.
std::int64_t KeptReadLength(std::int64_t AFileLength, std::int64_t ALastFlush) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  const std::int64_t Held = (AFileLength + Block - 1) / Block * Block;
  return ALastFlush <= Held ? Held : AFileLength / Block * Block;
}

// " (<n> blocks not)" when some flushed block is not intact: one lost block
// may not show in the gigabytes.
std::string NotIntact(std::int64_t AFlushed, std::int64_t AIntactBlocks) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  const std::int64_t Not = AFlushed / Block + (AFlushed % Block != 0) - AIntactBlocks;
  return Not > 0 ? " (" + Counted(Not, "block", "blocks") + " not)" : "";
}

// After a cut: what the file shows was written after the last flush, and
// where it was never written, which the check did not read.
std::string AfterTheFlush(const TReadBackResult& AResult, std::int64_t AFileLength) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  std::string Text = FormatGigabytes(AResult.WrittenAfter) + " GB written after the last flush (" +
                     Counted(AResult.IntactAfter, "block", "blocks") + " intact, " +
                     std::to_string(AResult.WrittenAfter / Block - AResult.IntactAfter) + " not)";
  if (AResult.UnwrittenFrom >= 0)
    Text += "; " + FormatGigabytes(std::max<std::int64_t>(0, AFileLength - AResult.UnwrittenFrom)) +
            " GB never written";
  return Text;
}

// The closing line: what the drive kept of what it had promised, after a run
// that ended or one that a cut may have ended.
std::string KeptLine(const TReadBackResult& AResult, const TJournal& AJournal, std::int64_t AFileLength) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  const std::int64_t Flushed = AJournal.LastFlushed;
  const std::string Intact = FormatGigabytes(AResult.IntactBefore * Block) + " GB intact";
  const std::string Not = NotIntact(Flushed, AResult.IntactBefore);
  if (AJournal.Ended)
    return "Verify: the run ended cleanly; " + FormatGigabytes(Flushed) + " GB flushed" +
           (Not.empty() ? " and intact" : ", " + Intact + Not);
  return "Verify: " + FormatGigabytes(Flushed) + " GB flushed before the cut, " + Intact + Not + "; " +
         AfterTheFlush(AResult, AFileLength) + (AJournal.Torn ? "; the journal's last record was torn" : "");
}

// What the check found, for its exit code and the JSON document.
struct TKeptCheck {
  std::optional<TReadBackResult> Result;
  std::optional<TKeptFigures> Figures;  // once it has read to its end
};

TKeptFigures FiguresOf(const TReadBackResult& AResult, const TJournal& AJournal, std::int64_t AFileLength,
                       bool ALost) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  const std::int64_t Flushed = AJournal.LastFlushed;
  TKeptFigures Figures;
  Figures.FileBytes = AFileLength;
  Figures.RunEnded = AJournal.Ended;
  Figures.JournalTorn = AJournal.Torn;
  Figures.FlushedBytes = Flushed;
  Figures.FlushedBlocksIntact = AResult.IntactBefore;
  Figures.FlushedBlocksNotIntact = Flushed / Block + (Flushed % Block != 0) - AResult.IntactBefore;
  Figures.FileEndsBeforeFlush = ALost;
  Figures.WrittenAfterBytes = AResult.WrittenAfter;
  Figures.WrittenAfterBlocksIntact = AResult.IntactAfter;
  Figures.WrittenAfterBlocksNotIntact = AResult.WrittenAfter / Block - AResult.IntactAfter;
  if (AResult.UnwrittenFrom >= 0)
    Figures.NeverWrittenBytes = std::max<std::int64_t>(0, AFileLength - AResult.UnwrittenFrom);
  return Figures;
}

// Opens and reads the kept files, checks the big file and prints the lines.
void CheckKeptFiles(const plat::TFolder& AFolder, void (*AInstallCtrlHandler)(), bool AStatusLine,
                    TOpLatencies* AOpLatencies, TKeptCheck& ACheck) {
  const std::string& TestPath = AFolder.Path();
  // Looked at before either is opened: a FIFO would block the read, a link
  // lead elsewhere.
  // Only read: a file that has other names too is evidence all the same.
  RefuseIrregularFiles(AFolder, {kJournalFileName, kBigFileName}, false);
  const plat::TFile JournalFile = OpenJournal(AFolder, kJournalFileName);
  const TReadBackFile File = OpenReadBack(AFolder, kBigFileName);
  const TJournal Journal = ReadJournal(JournalFile, CombinePath(TestPath, kJournalFileName), File.Length);
  // Taken before the handler is there: every Ctrl+C it takes stops the check.
  const unsigned StopsBefore = StopRequests.load();
  if (AInstallCtrlHandler) AInstallCtrlHandler();

  const std::int64_t LastFlush = Journal.LastFlushed;
  const std::int64_t Length = KeptReadLength(File.Length, LastFlush);
  const auto ChunkSize = static_cast<std::size_t>(Journal.ChunkSize);
  TPageBuffer Buffer(ChunkSize);
  Buffer.FaultInForWriting();
  TStatusFeed Progress;
  TThreadPtr<TStatusLineThread> StatusLine;
  if (AStatusLine) StatusLine = StartThread<TStatusLineThread>(Progress, Length, 0);
  const TReadBackResult& Result =
      ACheck.Result.emplace(ReadBack(File, {.Length = Length,
                                            .ChunkSize = ChunkSize,
                                            .Buffer = Buffer.Data(),
                                            .RunId = Journal.RunId,
                                            .FlushEnds = Journal.Flushed,
                                            .LastFlush = LastFlush,
                                            .AfterCut = true,
                                            .StopsBefore = StopsBefore,
                                            .Progress = StatusLine ? &Progress.ReadBack : nullptr,
                                            .Pass = Journal.Pass,
                                            .PassEnd = Journal.PassFlushed,
                                            .EarlierPass = Journal.EarlierPass,
                                            .LatestPass = Journal.LatestPass,
                                            .OpLatencies = AOpLatencies}));
  StatusLine.reset();
  // A read-back stopped early has not seen all that was flushed.
  const bool Lost = LastFlush > Length && !Result.Stopped;
  if (Lost) WriteLine(LostBeyondEndLine(Length, LastFlush));
  if (Result.Stopped) {
    WriteLine(StoppedReadBackLine(Result, Length));
    return;
  }
  ACheck.Figures = FiguresOf(Result, Journal, File.Length, Lost);
  WriteLine(ReadBackLine(Result, File.How));
  WriteLine(KeptLine(Result, Journal, File.Length));
}

}  // namespace

int VerifyKeptFiles(const TVerifyOnlySetup& ASetup, void (*AInstallCtrlHandler)()) {
  plat::TFolder Folder;
  if (int Error = Folder.Open(ASetup.TestPath))
    RaiseOpenError(CombinePath(ASetup.TestPath, kJournalFileName), Error);
  // Held to the end, so that no run writes here while the files are read.
  plat::TFolderLock Lock;
  HoldFolder(Folder, Lock);
  std::unique_ptr<TJsonSummaryFile> Summary;
  if (!ASetup.JsonPath.empty()) Summary = TJsonSummaryFile::Open(ASetup.JsonPath);
  TKeptCheck Check;
  std::exception_ptr Failure;
  try {
    CheckKeptFiles(Folder, AInstallCtrlHandler, ASetup.StatusLine, ASetup.OpLatencies, Check);
    if (ASetup.LatencyStats)
      for (const std::string& Line : OpLatencyLines(ASetup.OpLatencies->Run(), false)) WriteLine(Line);
    // The document comes after the last line, so that a line that cannot
    // be written out is in it too.
    if (Summary)
      if (int Error = ConsoleFlush()) RaiseConsoleError(Error);
  } catch (...) {
    Failure = std::current_exception();
  }
  const TVerifyOnlyInputs Inputs{Summary ? plat::HostName() : std::string(), ASetup.StartTime, Check.Result,
                                 Check.Figures};
  try {
    if (Summary) Summary->Write(VerifyOnlyDocument(Inputs, Failure));
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
  // A power-cut loop must tell them apart: intact, data lost, or not all checked.
  int ExitCode = 0;
  VerifyOnlyOutcome(Inputs, Failure, ExitCode);
  return ExitCode;
}

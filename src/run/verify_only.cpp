#include "run/verify_only.h"

#include <algorithm>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/format.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/run_files.h"
#include "base/stop_signal.h"
#include "run/preparation.h"
#include "verify/flush_journal.h"
#include "verify/read_back.h"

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

}  // namespace

int VerifyKeptFiles(const std::string& ATestPath, void (*AInstallCtrlHandler)()) {
  // Held to the end, so that no run writes here while the files are read.
  plat::TFolderLock Lock;
  if (plat::FolderExists(ATestPath)) HoldFolder(ATestPath, Lock);
  plat::TFolder Folder;
  if (int Error = Folder.Open(ATestPath)) RaiseOpenError(CombinePath(ATestPath, kJournalFileName), Error);
  // Looked at before either is opened: a FIFO would block the read, a link
  // lead elsewhere.
  RefuseIrregularFiles(Folder, {kJournalFileName, kBigFileName});
  const plat::TFile JournalFile = OpenJournal(Folder, kJournalFileName);
  const TReadBackFile File = OpenReadBack(Folder, kBigFileName);
  const TJournal Journal = ReadJournal(JournalFile, CombinePath(ATestPath, kJournalFileName), File.Length);
  if (AInstallCtrlHandler) AInstallCtrlHandler();

  const std::int64_t LastFlush = Journal.LastFlushed;
  const std::int64_t Length = KeptReadLength(File.Length, LastFlush);
  const auto ChunkSize = static_cast<std::size_t>(Journal.ChunkSize);
  TPageBuffer Buffer(ChunkSize);
  Buffer.FaultInForWriting();
  const TReadBackResult Result = ReadBack(File, {Length, ChunkSize, Buffer.Data(), Journal.RunId,
                                                 Journal.Flushed, LastFlush, true, StopRequests.load()});
  // A read-back stopped early has not seen all that was flushed.
  const bool Lost = LastFlush > Length && !Result.Stopped;
  if (Lost) WriteLine(LostBeyondEndLine(Length, LastFlush));
  if (Result.Stopped) {
    WriteLine(StoppedReadBackLine(Result, Length));
  } else {
    WriteLine(ReadBackLine(Result, File.How));
    WriteLine(KeptLine(Result, Journal, File.Length));
  }
  // A power-cut loop must tell them apart: intact, data lost, or not all checked.
  if (Result.BadBlocks > 0 || Lost) return 1;
  return Result.Stopped ? 2 : 0;
}

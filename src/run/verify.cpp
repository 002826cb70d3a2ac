#include "run/verify.h"

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/format.h"
#include "base/page_buffer.h"
#include "base/paths.h"
#include "base/units.h"
#include "platform/system.h"
#include "run/flush_journal.h"
#include "run/preparation.h"
#include "run/read_back.h"

namespace {

std::string Gigabytes(std::int64_t ABytes) {
  return FormatFixed(static_cast<double>(ABytes) / kBytesPerGB, 2) + " GB";
}

std::string Blocks(std::int64_t ACount, const char* AWhat) {
  return std::to_string(ACount) + (ACount == 1 ? " block " : " blocks ") + AWhat;
}

// splitmix64's finaliser.
std::uint64_t Mix(std::uint64_t Z) {
  Z += 0x9E3779B97F4A7C15ULL;
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

// What -verifyonly reads of the big file: all it holds, in whole blocks; when
// the flushes reach beyond that, the whole blocks before the missing stretch,
// which gets one line rather than one a block.
std::int64_t KeptReadLength(std::int64_t AFileLength, std::int64_t ALastFlush) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  const std::int64_t Held = (AFileLength + Block - 1) / Block * Block;
  return ALastFlush <= Held ? Held : AFileLength / Block * Block;
}

std::string AfterCutLine(const TReadBackResult& AResult, std::int64_t ALastFlush, bool ATorn) {
  const auto Block = static_cast<std::int64_t>(kStampBlockSize);
  return "Verify: " + Gigabytes(ALastFlush) + " flushed before the cut; " +
         Gigabytes(AResult.IntactBefore * Block) + " intact, " + Gigabytes(AResult.WrittenAfter) +
         " written after the last flush (" + Blocks(AResult.IntactAfter, "intact") + ", " +
         std::to_string(AResult.WrittenAfter / Block - AResult.IntactAfter) + " not)" +
         (ATorn ? "; the journal's last record was torn" : "");
}

}  // namespace

void TVerifyTrack::Flushed(std::int64_t ABytes) {
  FlushEnds.push_back(ABytes);
  Stamp.Flushes = FlushEnds.size();
  if (Journal) Journal->Record(ABytes);
}

std::uint64_t NewRunId() {
  // The counter starts again at a reboot; the clock does not.
  const plat::TLocalTime Now = plat::LocalTimeNow();
  std::uint64_t Id = Mix(static_cast<std::uint64_t>(plat::PerfCounter()));
  for (int Part : {Now.Year, Now.Month, Now.Day, Now.Hour, Now.Minute, Now.Second, Now.Millisecond})
    Id = Mix(Id ^ static_cast<std::uint64_t>(Part));
  return Id;
}

std::int64_t VerifyWrittenFile(const plat::TFolder& AFolder, std::int64_t AWritten, std::size_t AChunkSize,
                               TVerifyTrack& ATrack, unsigned char* ABuffer) {
  const TReadBackFile File = OpenReadBack(AFolder, kBigFileName);
  // The flush before a cache drop is one the drive acknowledged like the others.
  const bool New = ATrack.FlushEnds.empty() ? AWritten > 0 : ATrack.FlushEnds.back() < AWritten;
  if (File.Flushed && ATrack.Journal && New) ATrack.Journal->Record(AWritten);
  const TReadBackResult Result =
      ReadBack(File, {AWritten, AChunkSize, ABuffer, ATrack.Stamp.RunId, ATrack.FlushEnds, AWritten, false});
  WriteLine(ReadBackLine(Result, File.How));
  return Result.BadBlocks;
}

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
  const TReadBackResult Result =
      ReadBack(File, {Length, ChunkSize, Buffer.Data(), Journal.RunId, Journal.Flushed, LastFlush, true});
  // A read-back stopped early has not seen all that was flushed.
  const bool Lost = LastFlush > Length && !Result.Stopped;
  if (Lost) WriteLine(LostBeyondEndLine(Length, LastFlush));
  WriteLine(ReadBackLine(Result, File.How));
  if (!Result.Stopped) WriteLine(AfterCutLine(Result, LastFlush, Journal.Torn));
  return Result.BadBlocks > 0 || Lost ? 1 : 0;
}

#include "verify/flush_journal.h"

#include <cinttypes>
#include <cstdio>

#include "base/errors.h"
#include "base/number.h"
#include "base/paths.h"

namespace {

constexpr const char* kHeadLine = "Kelvarin flush journal ";
constexpr std::int64_t kBlock = 4096;
// Longer than any line a run writes ("flushed 9223372036854775807").
constexpr std::size_t kMaxLine = 64;
// A torn record with the zeros a file system may have put after it.
constexpr std::size_t kMaxTornLine = 4096;

// A field's digits alone, with no sign, space or prefix, as ReadInt64 reads them.
bool ReadField(const std::string& ALine, const std::string& AName, bool AHex, std::int64_t& AValue) {
  if (ALine.compare(0, AName.size() + 1, AName + " ") != 0) return false;
  const std::string Digits = ALine.substr(AName.size() + 1);
  if (Digits.empty() ||
      Digits.find_first_not_of(AHex ? "0123456789abcdef" : "0123456789") != std::string::npos)
    return false;
  return ReadInt64(AHex ? "x" + Digits : Digits, AValue);
}

}  // namespace

std::string JournalHead(std::uint64_t ARunId, std::int64_t AChunkSize, int AVersion) {
  char Run[17];
  std::snprintf(Run, sizeof Run, "%016" PRIx64, ARunId);
  return std::string(kHeadLine) + std::to_string(AVersion) + "\nrun " + Run + "\nchunk " +
         std::to_string(AChunkSize) + "\n";
}

TJournalReader::TJournalReader(std::int64_t ABigFileLength)
    : FFileEnd((ABigFileLength / kBlock + (ABigFileLength % kBlock != 0)) * kBlock) {}

bool TJournalReader::Feed(const char* AData, std::size_t ASize) {
  for (std::size_t I = 0; I < ASize && !FDone; ++I) {
    if (AData[I] == '\n') {
      EndLine();
      continue;
    }
    if (FLine.size() < kMaxLine) FLine.push_back(AData[I]);
    if (++FLineSize > kMaxTornLine) {
      FVerdict = TJournalVerdict::jvNotAJournal;
      FDone = true;
    }
  }
  return !FDone;
}

TJournalVerdict TJournalReader::Finish(TJournal& AJournal) {
  if (FDone) return FVerdict;
  // Only the last line may be no record; a head is never torn, nor anything
  // written after the end.
  if (FLines < 3 || ((FPendingTorn || FJournal.Ended) && FLineSize > 0))
    return TJournalVerdict::jvNotAJournal;
  FJournal.Torn = FPendingTorn || FLineSize > 0;
  AJournal = std::move(FJournal);
  FDone = true;
  return TJournalVerdict::jvJournal;
}

void TJournalReader::EndLine() {
  // A line after one that is no record: that one was not torn but garbage;
  // and none comes after the end.
  const bool Whole = FLine.size() == FLineSize;
  if (FPendingTorn || FJournal.Ended || (FLines < 3 && !(Whole && TakeHead(FLine)))) {
    FVerdict = TJournalVerdict::jvNotAJournal;
    FDone = true;
  } else if (FLines >= 3 && !(Whole && TakeRecord(FLine))) {
    FPendingTorn = true;
  }
  ++FLines;
  FLine.clear();
  FLineSize = 0;
}

bool TJournalReader::TakeHead(const std::string& ALine) {
  std::int64_t Value = 0;
  if (FLines == 0) {
    // Version 1 is what a run of one pass writes, and what older versions wrote.
    for (int Version : {1, 2})
      if (ALine == kHeadLine + std::to_string(Version)) FVersion = Version;
    return FVersion != 0;
  }
  if (FLines == 1) {
    if (!ReadField(ALine, "run", true, Value)) return false;
    FJournal.RunId = static_cast<std::uint64_t>(Value);
    return true;
  }
  // A chunk is read back into a buffer of its size: no more than a gigabyte.
  if (!ReadField(ALine, "chunk", false, Value) || Value == 0 || Value % kBlock != 0 || Value > (1 << 30))
    return false;
  FJournal.ChunkSize = Value;
  FMaxRecords = FFileEnd / Value + (FFileEnd % Value != 0) + 1;
  return true;
}

bool TJournalReader::TakeRecord(const std::string& ALine) {
  std::int64_t Value = 0;
  // The end repeats the flush just before it, of all the run wrote.
  if (ReadField(ALine, "ended", false, Value)) {
    FJournal.Ended = Value > 0 && Value == FJournal.LastFlushed;
    return FJournal.Ended;
  }
  if (FVersion == 2) return TakePassRecord(ALine);
  return ReadField(ALine, "flushed", false, Value) && TakeFlush(Value, 1);
}

bool TJournalReader::TakePassRecord(const std::string& ALine) {
  std::int64_t Value = 0;
  std::int64_t Pass = 0;
  if (ReadField(ALine, "recreated", false, Pass)) {
    if (Pass <= FJournal.Pass || Pass > UINT32_MAX) return false;
    FJournal.Pass = static_cast<std::uint32_t>(Pass);
    FJournal.LastFlushed = 0;
    FJournal.Recreated = true;
    FRecords = 0;
    return true;
  }
  const std::size_t At = ALine.find(" pass ");
  if (At == std::string::npos || !ReadField(ALine.substr(0, At), "flushed", false, Value) ||
      !ReadField(ALine.substr(At + 1), "pass", false, Pass) || Pass < 1 || Pass > UINT32_MAX)
    return false;
  return TakeFlush(Value, static_cast<std::uint32_t>(Pass));
}

bool TJournalReader::TakeFlush(std::int64_t ABytes, std::uint32_t APass) {
  // Each flush of a pass comes after more bytes were written; a later pass
  // without a record of its own overwrites the file from its start.
  const bool NewPass = APass > FJournal.Pass;
  if (APass < FJournal.Pass || ABytes <= (NewPass ? 0 : FJournal.LastFlushed)) return false;
  if (NewPass) {
    FJournal.Pass = APass;
    FJournal.Recreated = false;
    FRecords = 0;
  }
  if (++FRecords > FMaxRecords) {
    FVerdict = TJournalVerdict::jvTooManyRecords;
    FDone = true;
    return true;
  }
  // The read-back needs no flush beyond the file's end, only that there was one.
  if (APass == 1 && ABytes <= FFileEnd) FJournal.Flushed.push_back(ABytes);
  FJournal.LastFlushed = ABytes;
  return true;
}

plat::TFile OpenJournal(const plat::TFolder& AFolder, const std::string& AName) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = AFolder.OpenRead(AName, Handle)) {
    if (Error == plat::kNotRegularError) RaiseNotRegular(AName, AFolder.Path());
    RaiseOpenError(CombinePath(AFolder.Path(), AName), Error);
  }
  return plat::TFile(Handle);
}

TJournal ReadJournal(const plat::TFile& AFile, const std::string& APath, std::int64_t ABigFileLength) {
  TJournalReader Reader(ABigFileLength);
  char Block[kBlock];
  for (bool More = true; More;) {
    std::size_t Read = 0;
    if (int Error = plat::ReadAll(AFile.Handle(), Block, sizeof Block, Read)) RaiseOSError(Error);
    More = Reader.Feed(Block, Read) && Read == sizeof Block;
  }
  TJournal Journal;
  switch (Reader.Finish(Journal)) {
    case TJournalVerdict::jvJournal:
      break;
    case TJournalVerdict::jvNotAJournal:
      RaiseNotAJournal(APath);
    case TJournalVerdict::jvTooManyRecords:
      RaiseJournalTooLong(APath);
  }
  return Journal;
}

TFlushJournal::TFlushJournal(plat::TFile AFile, std::uint64_t ARunId, std::int64_t AChunkSize, bool APasses)
    : FFile(std::move(AFile)), FPasses(APasses) {
  Append(JournalHead(ARunId, AChunkSize, APasses ? 2 : 1));
}

void TFlushJournal::Record(std::int64_t AFlushedBytes, std::uint32_t APass) {
  Append("flushed " + std::to_string(AFlushedBytes) + (FPasses ? " pass " + std::to_string(APass) : "") +
         "\n");
}

void TFlushJournal::Recreating(std::uint32_t APass) {
  Append("recreated " + std::to_string(APass) + "\n");
}

void TFlushJournal::End(std::int64_t AWrittenBytes) {
  Append("ended " + std::to_string(AWrittenBytes) + "\n");
}

void TFlushJournal::Append(const std::string& AText) {
  if (int Error = plat::WriteAll(FFile.Handle(), AText.data(), AText.size())) RaiseOSError(Error);
  if (int Error = plat::FlushFile(FFile.Handle())) RaiseOSError(Error);
}

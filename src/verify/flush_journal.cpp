#include "verify/flush_journal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/errors.h"
#include "base/number.h"
#include "base/paths.h"
#include "verify/block_stamp.h"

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

// The version 3 journal's: the bytes of the file's data, as its end states them.
std::int64_t DataEnd(std::int64_t AEarlierEnd, std::int64_t APassEnd) {
  return std::max(AEarlierEnd, APassEnd);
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
  Settle();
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
    for (int Version : {1, 2, 3})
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
  // Version 3 adds the pass's end.
  FMaxRecords = FFileEnd / Value + (FFileEnd % Value != 0) + (FVersion == 3 ? 2 : 1);
  return true;
}

bool TJournalReader::TakeRecord(const std::string& ALine) {
  std::int64_t Value = 0;
  if (ReadField(ALine, "ended", false, Value)) return TakeEnd(Value);
  if (FVersion >= 2) return TakePassRecord(ALine);
  return ReadField(ALine, "flushed", false, Value) && TakeFlush(Value, 1);
}

bool TJournalReader::TakeEnd(std::int64_t ABytes) {
  // Versions 1 and 2: the end repeats the flush just before it, of all the
  // run wrote; version 3: the file's data, once its last pass has ended.
  if (FVersion == 3)
    FJournal.Ended = FPassEnded && ABytes == DataEnd(FEarlierEnd, FPassEnd);
  else
    FJournal.Ended = ABytes > 0 && ABytes == FJournal.LastFlushed;
  return FJournal.Ended;
}

bool TJournalReader::TakePassRecord(const std::string& ALine) {
  std::int64_t Value = 0;
  std::uint32_t Pass = 0;
  if (ALine.rfind("recreated ", 0) == 0) return KnownPass(ALine.substr(10), Pass) && TakeRecreated(Pass);
  const std::size_t At = ALine.find(" pass ");
  if (At == std::string::npos || !KnownPass(ALine.substr(At + 6), Pass)) return false;
  const std::string Record = ALine.substr(0, At);
  if (ReadField(Record, "flushed", false, Value)) return TakeFlush(Value, Pass);
  return FVersion == 3 && ReadField(Record, "passend", false, Value) && TakePassEnd(Value, Pass);
}

bool TJournalReader::KnownPass(const std::string& ADigits, std::uint32_t& APass) {
  std::int64_t Pass = 0;
  if (ADigits.empty() || ADigits.find_first_not_of("0123456789") != std::string::npos) return false;
  // A pass that the stamps cannot tell apart from an earlier one could only
  // be compared wrapped: no run writes it.
  if (!ReadInt64(ADigits, Pass) || Pass > static_cast<std::int64_t>(kStampPasses)) {
    FVerdict = TJournalVerdict::jvNotAJournal;
    FDone = true;
    return false;
  }
  APass = static_cast<std::uint32_t>(Pass);
  return Pass >= 1;
}

bool TJournalReader::TakeRecreated(std::uint32_t APass) {
  if (FVersion == 3) {
    if (!FPassEnded || APass != FJournal.Pass + 1 || EndedShort()) return false;
    FPassEnded = false;
    FPassEnd = FEarlierEnd = 0;
    FFilePass = APass;
    FPromisePass = 0;
  } else if (APass <= FJournal.Pass) {
    return false;
  }
  FJournal.Pass = APass;
  FJournal.LastFlushed = 0;
  FJournal.Recreated = true;
  FRecords = 0;
  return true;
}

bool TJournalReader::TakeFlush(std::int64_t ABytes, std::uint32_t APass) {
  if (FVersion == 3) {
    if (!MayClaim(APass, ABytes, true)) return false;
    if (APass != FJournal.Pass) NextPass(APass);
  } else {
    // Each flush of a pass comes after more bytes were written; a later pass
    // without a record of its own overwrites the file from its start.
    const bool NewPass = APass > FJournal.Pass;
    if (APass < FJournal.Pass || ABytes <= (NewPass ? 0 : FJournal.LastFlushed)) return false;
    if (NewPass) {
      FJournal.Pass = APass;
      FJournal.Recreated = false;
      FRecords = 0;
    }
  }
  if (!CountRecord()) return true;
  // The read-back needs no flush beyond the file's end, only that there was one.
  if (APass == 1 && ABytes <= FFileEnd) FJournal.Flushed.push_back(ABytes);
  FJournal.LastFlushed = ABytes;
  FPromisePass = APass;
  FPromiseBytes = ABytes;
  FPromiseEarlier = FEarlierEnd;
  return true;
}

bool TJournalReader::TakePassEnd(std::int64_t ABytes, std::uint32_t APass) {
  if (!MayClaim(APass, ABytes, false)) return false;
  if (APass != FJournal.Pass) NextPass(APass);
  if (!CountRecord()) return true;
  FPassEnded = true;
  FPassEnd = ABytes;
  return true;
}

// Version 3: whether a record of APass may claim ABytes now (above its
// pass's last flush for a flush, at least as far for its end): a record of
// the pass being read, or once that has ended of the next one, and never
// more than the passes before it wrote of the file.
bool TJournalReader::MayClaim(std::uint32_t APass, std::int64_t ABytes, bool AFlush) const {
  const bool Same = APass == FJournal.Pass && !FPassEnded;
  const bool Next = FPassEnded && APass == FJournal.Pass + 1 && !EndedShort();
  if (!Same && !Next) return false;
  const std::int64_t Before = Same ? FJournal.LastFlushed : 0;
  if (AFlush ? ABytes <= Before : ABytes < Before) return false;
  if (Next) return ABytes <= FPassEnd;
  return FJournal.Pass == FFilePass || ABytes <= FEarlierEnd;
}

// Version 3: the pass that ended wrote less than those before it; only the
// last pass does.
bool TJournalReader::EndedShort() const {
  return FJournal.Pass > FFilePass && FPassEnd != FEarlierEnd;
}

// Version 3: pass APass begins, once the one before it has ended.
void TJournalReader::NextPass(std::uint32_t APass) {
  FEarlierEnd = FPassEnd;
  FPassEnded = false;
  FPassEnd = 0;
  FJournal.Pass = APass;
  FJournal.LastFlushed = 0;
  FJournal.Recreated = false;
  FRecords = 0;
}

// False once the pass has more records than the file explains: the verdict is in.
bool TJournalReader::CountRecord() {
  if (++FRecords <= FMaxRecords) return true;
  FVerdict = TJournalVerdict::jvTooManyRecords;
  FDone = true;
  return false;
}

// What the blocks must hold, from the records read.
void TJournalReader::Settle() {
  TJournal& Journal = FJournal;
  if (FVersion < 3) {
    // The last record's pass before its flush; after an overwrite the pass before it from there on.
    Journal.PassFlushed = Journal.LastFlushed;
    Journal.EarlierPass = Journal.Pass > 1 && !Journal.Recreated ? Journal.Pass - 1 : Journal.Pass;
    Journal.LatestPass = UINT32_MAX;
    return;
  }
  if (Journal.Ended) {
    // All of it flushed, each block of the pass that wrote it last.
    Journal.PassFlushed = FPassEnd;
    Journal.EarlierPass = FEarlierEnd > FPassEnd ? Journal.Pass - 1 : Journal.Pass;
    Journal.LastFlushed = DataEnd(FEarlierEnd, FPassEnd);
    Journal.LatestPass = 0;
    return;
  }
  // After a cut: the next pass may have begun once the last one ended.
  Journal.LatestPass = FPassEnded ? std::min<std::uint32_t>(Journal.Pass + 1, kStampPasses) : Journal.Pass;
  if (FPromisePass == 0) {
    // Nothing flushed of the file as it is: any of its passes may be there.
    Journal.Pass = Journal.EarlierPass = FFilePass;
    Journal.PassFlushed = Journal.LastFlushed = 0;
    return;
  }
  Journal.Pass = FPromisePass;
  Journal.PassFlushed = FPromiseBytes;
  Journal.EarlierPass = FPromiseEarlier > FPromiseBytes ? FPromisePass - 1 : FPromisePass;
  Journal.LastFlushed = DataEnd(FPromiseEarlier, FPromiseBytes);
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
  Append(JournalHead(ARunId, AChunkSize, APasses ? 3 : 1));
}

void TFlushJournal::Record(std::int64_t AFlushedBytes, std::uint32_t APass) {
  Append("flushed " + std::to_string(AFlushedBytes) + (FPasses ? " pass " + std::to_string(APass) : "") +
         "\n");
}

void TFlushJournal::Recreating(std::uint32_t APass) {
  Append("recreated " + std::to_string(APass) + "\n");
}

void TFlushJournal::PassEnded(std::int64_t AWrittenBytes, std::uint32_t APass) {
  if (FPasses) Append("passend " + std::to_string(AWrittenBytes) + " pass " + std::to_string(APass) + "\n");
}

void TFlushJournal::End(std::int64_t AFileBytes) {
  Append("ended " + std::to_string(AFileBytes) + "\n");
}

void TFlushJournal::Append(const std::string& AText) {
  if (int Error = plat::WriteAll(FFile.Handle(), AText.data(), AText.size())) RaiseOSError(Error);
  if (int Error = plat::FlushFile(FFile.Handle())) RaiseOSError(Error);
}

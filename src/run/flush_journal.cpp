#include "run/flush_journal.h"

#include <cinttypes>
#include <cstdio>

#include "base/errors.h"

namespace {

constexpr const char* kHeadLine = "Kelvarin flush journal 1";

// A decimal or hexadecimal number that is the whole of AText.
bool ReadNumber(const std::string& AText, int ABase, std::uint64_t& AValue) {
  if (AText.empty() || AText.size() > 20) return false;
  std::uint64_t Value = 0;
  for (char C : AText) {
    int Digit;
    if (C >= '0' && C <= '9')
      Digit = C - '0';
    else if (ABase == 16 && C >= 'a' && C <= 'f')
      Digit = C - 'a' + 10;
    else
      return false;
    if (Digit >= ABase || Value > (UINT64_MAX - static_cast<std::uint64_t>(Digit)) / ABase) return false;
    Value = Value * ABase + static_cast<std::uint64_t>(Digit);
  }
  AValue = Value;
  return true;
}

bool ReadField(const std::string& ALine, const std::string& AName, int ABase, std::uint64_t& AValue) {
  return ALine.compare(0, AName.size() + 1, AName + " ") == 0 &&
         ReadNumber(ALine.substr(AName.size() + 1), ABase, AValue);
}

}  // namespace

std::string JournalHead(std::uint64_t ARunId, std::int64_t AChunkSize) {
  char Run[17];
  std::snprintf(Run, sizeof Run, "%016" PRIx64, ARunId);
  return std::string(kHeadLine) + "\nrun " + Run + "\nchunk " + std::to_string(AChunkSize) + "\n";
}

bool ParseJournal(const std::string& AText, TJournal& AJournal) {
  TJournal Journal;
  std::size_t Start = 0;
  int Line = 0;
  for (std::size_t End; (End = AText.find('\n', Start)) != std::string::npos; Start = End + 1, ++Line) {
    const std::string Text = AText.substr(Start, End - Start);
    std::uint64_t Value = 0;
    if (Line == 0) {
      if (Text != kHeadLine) return false;
    } else if (Line == 1) {
      if (!ReadField(Text, "run", 16, Journal.RunId)) return false;
    } else if (Line == 2) {
      // A chunk is read back into a buffer of its size: no more than a gigabyte.
      if (!ReadField(Text, "chunk", 10, Value) || Value == 0 || Value % 4096 != 0 || Value > (1u << 30))
        return false;
      Journal.ChunkSize = static_cast<std::int64_t>(Value);
    } else {
      if (!ReadField(Text, "flushed", 10, Value) || Value > INT64_MAX) return false;
      const auto Bytes = static_cast<std::int64_t>(Value);
      if (!Journal.Flushed.empty() && Bytes < Journal.Flushed.back()) return false;
      Journal.Flushed.push_back(Bytes);
    }
  }
  if (Line < 3) return false;
  AJournal = std::move(Journal);
  return true;
}

TJournal ReadJournal(const std::string& APath) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = plat::OpenFileRead(APath, Handle)) RaiseOpenError(APath, Error);
  plat::TFile File(Handle);
  std::string Text;
  char Block[4096];
  for (;;) {
    std::size_t Read = 0;
    if (int Error = plat::ReadAll(File.Handle(), Block, sizeof Block, Read)) RaiseOSError(Error);
    Text.append(Block, Read);
    if (Read < sizeof Block) break;
  }
  TJournal Journal;
  if (!ParseJournal(Text, Journal)) RaiseNotAJournal(APath);
  return Journal;
}

TFlushJournal::TFlushJournal(plat::TFile AFile, std::uint64_t ARunId, std::int64_t AChunkSize)
    : FFile(std::move(AFile)) {
  Append(JournalHead(ARunId, AChunkSize));
}

void TFlushJournal::Record(std::int64_t AFlushedBytes) {
  Append("flushed " + std::to_string(AFlushedBytes) + "\n");
}

void TFlushJournal::Append(const std::string& AText) {
  if (int Error = plat::WriteAll(FFile.Handle(), AText.data(), AText.size())) RaiseOSError(Error);
  if (int Error = plat::FlushFile(FFile.Handle())) RaiseOSError(Error);
}

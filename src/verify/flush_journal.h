// The journal that -verify -keepfiles keeps beside the big file: after every
// flush that the drive acknowledged, how many bytes were written before it,
// and in a run of passes in which pass and where each pass's writing ended.
// After a power cut, -verifyonly reads it to know what the drive had
// promised to keep.
//
// A text file with LF line ends:
//   Kelvarin flush journal <version: 1, or 3 in a run of passes (2 from earlier builds)>
//   run <the run's id, 16 hex digits>
//   chunk <bytes a chunk>
//   flushed <bytes written before the flush>  (version 1; one line a flush, ascending)
//   flushed <bytes> pass <n>                  (versions 2 and 3; ascending within a pass, passes ascending)
//   passend <bytes> pass <n>                  (version 3: the bytes pass n wrote, before the next pass
//                                              begins and before the end; every pass has one, in turn)
//   recreated <n>                             (versions 2 and 3: before pass n deletes the big file and
//                                              makes it anew; the flushes before promise nothing of it)
//   ended <bytes>                             (last, after a run that ended as it was asked to and
//                                              flushed all it wrote: versions 1 and 2 the bytes of the
//                                              flush just before, version 3 those of the file's data)
// A journal without the end is a run that did not end (a cut, a failure, a
// Ctrl+C). Nothing follows it. A last line that is no record (one without its
// end, or the zeros of a file system that had extended the file) is a record
// the cut tore: it never counted. A record is flushed before the next one is
// written, so only the last can be torn. A flush of pass n promises its bytes
// of pass n, and after an overwrite what the passes before it wrote beyond
// them, which it flushed too. Only the last pass ends short of the others.
// A pass above the stamps' kStampPasses makes the journal unusable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

struct TJournal {
  std::uint64_t RunId = 0;
  std::int64_t ChunkSize = 0;
  // The first pass's records up to the big file's length (rounded up to
  // whole blocks), ascending: the flush counts of every pass's stamps.
  std::vector<std::int64_t> Flushed;
  // The bytes from the file's start that the drive promised to keep: those
  // of the last flush, in version 3 also what the passes before it wrote
  // beyond them, and after the end all the run's data. Also beyond the
  // file's end; 0: nothing promised.
  std::int64_t LastFlushed = 0;
  // The pass each block must hold: Pass before PassFlushed, EarlierPass
  // from there on, or any later one up to LatestPass (0: none), which may
  // have been written after the last flush.
  std::uint32_t Pass = 1;
  std::int64_t PassFlushed = 0;
  std::uint32_t EarlierPass = 1;
  std::uint32_t LatestPass = 0;
  bool Recreated = false;  // the last record's pass made the big file anew
  bool Torn = false;       // a torn last record was left out
  bool Ended = false;      // the run ended as asked and flushed all it wrote
};

class TFlushJournal {
 public:
  // Writes the head into AFile (just created, empty) and flushes it; with
  // APasses, of version 3.
  TFlushJournal(plat::TFile AFile, std::uint64_t ARunId, std::int64_t AChunkSize, bool APasses = false);
  // One record, flushed before it returns; a failure raises "EOSError", as a
  // failed flush of the big file does.
  void Record(std::int64_t AFlushedBytes, std::uint32_t APass = 1);
  // The record that pass APass makes the big file anew.
  void Recreating(std::uint32_t APass);
  // In a run of passes, where pass APass's writing ended; a run of one pass
  // has no such record.
  void PassEnded(std::int64_t AWrittenBytes, std::uint32_t APass);
  // The last record, once the big file's data, AFileBytes from its start, is flushed.
  void End(std::int64_t AFileBytes);

 private:
  void Append(const std::string& AText);
  plat::TFile FFile;
  bool FPasses;
};

// The text a journal of AVersion starts with.
std::string JournalHead(std::uint64_t ARunId, std::int64_t AChunkSize, int AVersion = 1);

enum class TJournalVerdict : std::uint8_t {
  jvJournal,
  jvNotAJournal,
  // More records in a pass than a run that wrote the big file could have
  // made: one a flush, at most one a chunk and one at the end.
  jvTooManyRecords,
};

// Reads a journal a piece at a time in bounded memory: a line is at most a
// block long, the records at most as many as the big file's length explains,
// so any text, however long, has its verdict after a bounded read.
class TJournalReader {
 public:
  explicit TJournalReader(std::int64_t ABigFileLength);
  // The next piece of the text. False once the verdict is in: the rest need not be read.
  bool Feed(const char* AData, std::size_t ASize);
  // After the last piece; AJournal is set for a jvJournal.
  TJournalVerdict Finish(TJournal& AJournal);

 private:
  void EndLine();
  bool TakeHead(const std::string& ALine);
  bool TakeRecord(const std::string& ALine);
  bool TakeEnd(std::int64_t ABytes);
  bool TakePassRecord(const std::string& ALine);
  bool KnownPass(const std::string& ADigits, std::uint32_t& APass);
  bool TakeRecreated(std::uint32_t APass);
  bool TakeFlush(std::int64_t ABytes, std::uint32_t APass);
  bool TakePassEnd(std::int64_t ABytes, std::uint32_t APass);
  bool MayClaim(std::uint32_t APass, std::int64_t ABytes, bool AFlush) const;
  bool EndedShort() const;
  void NextPass(std::uint32_t APass);
  bool CountRecord();
  void Settle();

  std::int64_t FFileEnd;  // the big file's length in whole blocks, rounded up
  TJournal FJournal;      // its Pass and LastFlushed those of the last record while it is read
  TJournalVerdict FVerdict = TJournalVerdict::jvJournal;
  int FVersion = 0;  // known once the head line is read
  bool FDone = false;
  int FLines = 0;                // complete lines taken
  std::int64_t FRecords = 0;     // in the last record's pass
  std::int64_t FMaxRecords = 0;  // known once the chunk line is read
  std::string FLine;             // the line being read, up to its first bytes
  std::size_t FLineSize = 0;     // all of its bytes
  bool FPendingTorn = false;     // a complete line that is no record: the last one, or garbage
  // Version 3: where the last record's pass ended, and what the passes
  // before it wrote of the file as it now is (0: none), whose first pass
  // FFilePass is.
  bool FPassEnded = false;
  std::int64_t FPassEnd = 0;
  std::int64_t FEarlierEnd = 0;
  std::uint32_t FFilePass = 1;
  // Version 3: the last flush of that file, and what the passes before its
  // pass had written then; FPromisePass 0: none.
  std::uint32_t FPromisePass = 0;
  std::int64_t FPromiseBytes = 0;
  std::int64_t FPromiseEarlier = 0;
};

// Opens the journal AName in the test folder for ReadJournal: the refusal for
// a name that is no regular file, "EFOpenError" when it cannot be opened.
plat::TFile OpenJournal(const plat::TFolder& AFolder, const std::string& AName);
// Reads the journal open in AFile (its path APath) for the big file of
// ABigFileLength bytes: "Exception: Not a Kelvarin flush journal: <path>" when
// it is not one, "Exception: The flush journal has more records than the big
// file's length can explain: <path>" when it does not fit the file.
TJournal ReadJournal(const plat::TFile& AFile, const std::string& APath, std::int64_t ABigFileLength);

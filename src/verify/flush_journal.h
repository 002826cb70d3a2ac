// The journal that -verify -keepfiles keeps beside the big file: after every
// flush that the drive acknowledged, how many bytes were written before it,
// and in a run of passes in which pass. After a power cut, -verifyonly reads
// it to know what the drive had promised to keep.
//
// A text file with LF line ends:
//   Kelvarin flush journal <version: 1, or 2 in a run of passes>
//   run <the run's id, 16 hex digits>
//   chunk <bytes a chunk>
//   flushed <bytes written before the flush>     (version 1; one line a flush, ascending)
//   flushed <bytes> pass <n>                     (version 2; ascending within a pass, passes ascending)
//   recreated <n>                                (version 2: before pass n deletes the big file and
//                                                 makes it anew; the flushes before promise nothing of it)
//   ended <bytes written>                        (last, after a run that wrote all it set out to)
// A run that wrote its whole size flushes the big file, journals that flush,
// and ends the journal with the same bytes; a journal without that line is a
// run that did not end (a cut, a failure, a Ctrl+C). Nothing follows it.
// A last line that is no record (one without its end, or the zeros of a file
// system that had extended the file) is a record the cut tore: it never
// counted. A record is flushed before the next one is written, so only the
// last can be torn. A flush of pass n promises its bytes of pass n, and
// after an overwrite all of pass n - 1 beyond them, which it flushed too.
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
  // The last record's, also beyond the file's end; 0: none in its pass.
  std::int64_t LastFlushed = 0;
  std::uint32_t Pass = 1;  // of the last record
  bool Recreated = false;  // its pass made the big file anew
  bool Torn = false;       // a torn last record was left out
  bool Ended = false;      // the run wrote its whole size and flushed it (LastFlushed)
};

class TFlushJournal {
 public:
  // Writes the head into AFile (just created, empty) and flushes it; with
  // APasses, of version 2.
  TFlushJournal(plat::TFile AFile, std::uint64_t ARunId, std::int64_t AChunkSize, bool APasses = false);
  // One record, flushed before it returns; a failure raises "EOSError", as a
  // failed flush of the big file does.
  void Record(std::int64_t AFlushedBytes, std::uint32_t APass = 1);
  // The record that pass APass makes the big file anew (version 2).
  void Recreating(std::uint32_t APass);
  // The last record, after the record of the flush of all AWrittenBytes.
  void End(std::int64_t AWrittenBytes);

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
  bool TakeFlush(std::int64_t ABytes, std::uint32_t APass);
  bool TakePassRecord(const std::string& ALine);

  std::int64_t FFileEnd;  // the big file's length in whole blocks, rounded up
  TJournal FJournal;
  TJournalVerdict FVerdict = TJournalVerdict::jvJournal;
  int FVersion = 0;  // known once the head line is read
  bool FDone = false;
  int FLines = 0;                // complete lines taken
  std::int64_t FRecords = 0;     // in the last record's pass
  std::int64_t FMaxRecords = 0;  // known once the chunk line is read
  std::string FLine;             // the line being read, up to its first bytes
  std::size_t FLineSize = 0;     // all of its bytes
  bool FPendingTorn = false;     // a complete line that is no record: the last one, or garbage
};

// Opens the journal AName in the test folder for ReadJournal: the refusal for
// a name that is no regular file, "EFOpenError" when it cannot be opened.
plat::TFile OpenJournal(const plat::TFolder& AFolder, const std::string& AName);
// Reads the journal open in AFile (its path APath) for the big file of
// ABigFileLength bytes: "Exception: Not a Kelvarin flush journal: <path>" when
// it is not one, "Exception: The flush journal has more records than the big
// file's length can explain: <path>" when it does not fit the file.
TJournal ReadJournal(const plat::TFile& AFile, const std::string& APath, std::int64_t ABigFileLength);

// The journal that -verify -keepfiles keeps beside the big file: after every
// flush that the drive acknowledged, how many bytes were written before it.
// After a power cut, -verifyonly reads it to know what the drive had promised
// to keep.
//
// A text file with LF line ends:
//   Kelvarin flush journal 1
//   run <the run's id, 16 hex digits>
//   chunk <bytes a chunk>
//   flushed <bytes written before the flush>     (one line a flush)
// A last line without its end is a record the cut tore: it never counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

struct TJournal {
  std::uint64_t RunId = 0;
  std::int64_t ChunkSize = 0;
  std::vector<std::int64_t> Flushed;  // ascending
};

class TFlushJournal {
 public:
  // Writes the head into AFile (just created, empty) and flushes it.
  TFlushJournal(plat::TFile AFile, std::uint64_t ARunId, std::int64_t AChunkSize);
  // One record, flushed before it returns; a failure raises "EOSError", as a
  // failed flush of the big file does.
  void Record(std::int64_t AFlushedBytes);

 private:
  void Append(const std::string& AText);
  plat::TFile FFile;
};

// The text a journal starts with.
std::string JournalHead(std::uint64_t ARunId, std::int64_t AChunkSize);
// False when AText is not a journal.
bool ParseJournal(const std::string& AText, TJournal& AJournal);
// Reads the journal at APath: "EFOpenError" when it cannot be opened,
// "Exception: Not a Kelvarin flush journal: <path>" when it is not one.
TJournal ReadJournal(const std::string& APath);

// The telemetry CSV: byte-order mark, header, one row per chunk, each line
// handed to the system as soon as it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/loop_events.h"
#include "platform/files.h"
#include "platform/system.h"

struct TSmartReadings;
class THealthRecord;

class TTelemetryWriter {
 public:
  // Creates the file anew (no sharing) and writes the mark and the header.
  // Raises "EFCreateError" or "EWriteError".
  static std::unique_ptr<TTelemetryWriter> Open(const std::string& APath);

  // The temperature and media errors come from AHealth where given (an
  // empty cell for what the drive does not tell), else from ASmart (none: zeros).
  void WriteRow(std::int64_t ATotalWritten, std::int32_t ALatencyMs, std::int32_t AThroughputMBps,
                const TSmartReadings* ASmart, const THealthRecord* AHealth = nullptr);
  // Writes anything still buffered and closes the file.
  void Close();
  ~TTelemetryWriter();

  // One data line, without its line end; the numbers do not follow the
  // locale, and a value not given is an empty cell.
  static std::string FormatRow(const plat::TLocalTime& ATime, std::int64_t ATotalWritten,
                               std::int32_t ALatencyMs, std::int32_t AThroughputMBps,
                               std::optional<std::int64_t> ATempC, std::optional<std::uint64_t> AMediaErrors);

 private:
  TTelemetryWriter() = default;
  void Append(const std::string& AText);
  void WriteLine(const std::string& AText);
  void WriteOut();

  plat::TFile FFile;
  char FBuffer[4096];
  std::size_t FUsed = 0;
};

// A row for each chunk the loop tells of, with the readings it was built with.
class TTelemetryRows final : public TLoopListener {
 public:
  TTelemetryRows(TTelemetryWriter& AWriter, const TSmartReadings* ASmart, const THealthRecord* AHealth)
      : FWriter(AWriter), FSmart(ASmart), FHealth(AHealth) {}
  void ChunkEnds(const TChunkDone& AChunk) override {
    FWriter.WriteRow(AChunk.TotalWritten, AChunk.LatencyMs, AChunk.ThroughputMBps, FSmart, FHealth);
  }

 private:
  TTelemetryWriter& FWriter;
  const TSmartReadings* FSmart;
  const THealthRecord* FHealth;
};

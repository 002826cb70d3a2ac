#include "report/telemetry.h"

#include <cstdio>

#include "base/errors.h"
#include "base/file_create.h"
#include "base/format.h"
#include "workers/health_record.h"
#include "workers/smart_readings.h"

std::unique_ptr<TTelemetryWriter> TTelemetryWriter::Open(const std::string& APath) {
  std::unique_ptr<TTelemetryWriter> Writer(new TTelemetryWriter);
  Writer->FFile = CreateFileOrRaise(APath, plat::TSharing::shNone);
  Writer->Append("\xEF\xBB\xBF");
  Writer->WriteLine("Timestamp,GBWritten,WriteLatencyMs,ThroughputMBps,TempC,MediaErrors");
  return Writer;
}

TTelemetryWriter::~TTelemetryWriter() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TTelemetryWriter::FormatRow(const plat::TLocalTime& ATime, std::int64_t ATotalWritten,
                                        std::int32_t ALatencyMs, std::int32_t AThroughputMBps,
                                        std::optional<std::int64_t> ATempC,
                                        std::optional<std::uint64_t> AMediaErrors) {
  char Stamp[40];
  std::snprintf(Stamp, sizeof Stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", ATime.Year, ATime.Month, ATime.Day,
                ATime.Hour, ATime.Minute, ATime.Second, ATime.Millisecond);
  return std::string(Stamp) + "," + FormatGigabytes(ATotalWritten, 3, ".") + "," +
         std::to_string(ALatencyMs) + "," + std::to_string(AThroughputMBps) + "," +
         (ATempC ? std::to_string(*ATempC) : "") + "," + (AMediaErrors ? std::to_string(*AMediaErrors) : "");
}

void TTelemetryWriter::WriteRow(std::int64_t ATotalWritten, std::int32_t ALatencyMs,
                                std::int32_t AThroughputMBps, const TSmartReadings* ASmart,
                                const THealthRecord* AHealth) {
  std::optional<std::int64_t> TempC;
  std::optional<std::uint64_t> MediaErrors;
  if (AHealth) {
    const plat::THealthSample Latest = AHealth->Latest();
    TempC = Latest.TempC;
    if (Latest.Log) MediaErrors = Latest.Log->MediaErrors;
  } else {
    TempC = ASmart ? ASmart->LastTemp.load() : 0;
    MediaErrors = ASmart ? ASmart->Errors.load() : 0;
  }
  WriteLine(FormatRow(plat::LocalTimeNow(), ATotalWritten, ALatencyMs, AThroughputMBps, TempC, MediaErrors));
}

void TTelemetryWriter::Close() {
  if (!FFile.IsOpen()) return;
  try {
    WriteOut();
  } catch (...) {
    FFile.Close();
    throw;
  }
  FFile.Close();
}

void TTelemetryWriter::Append(const std::string& AText) {
  for (char C : AText) {
    if (FUsed == sizeof FBuffer) WriteOut();
    FBuffer[FUsed++] = C;
  }
}

void TTelemetryWriter::WriteLine(const std::string& AText) {
  // The file's own format: CR LF on every system.
  Append(AText + "\r\n");
  WriteOut();
}

void TTelemetryWriter::WriteOut() {
  const std::size_t Used = FUsed;
  FUsed = 0;
  if (plat::WriteAll(FFile.Handle(), FBuffer, Used) != 0) RaiseWriteError();
}

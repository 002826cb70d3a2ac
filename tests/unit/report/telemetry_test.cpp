#include "report/telemetry.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace {

TEST(TelemetryTest, RowsKeepTheirFormatWhateverTheLocale) {
  SetDecimalSeparator(",");
  const plat::TLocalTime Time{2025, 1, 31, 9, 15, 2, 46};
  EXPECT_EQ(TTelemetryWriter::FormatRow(Time, 1LL << 27, 412, 310, 0, 0),
            "2025-01-31T09:15:02.046,0.125,412,310,0,0");
  EXPECT_EQ(TTelemetryWriter::FormatRow({2026, 12, 1, 23, 5, 9, 999}, 50LL << 30, 2001, 7, 0, 0),
            "2026-12-01T23:05:09.999,50.000,2001,7,0,0");
  SetDecimalSeparator(".");
}

TEST(TelemetryTest, ReplacesTheFileWithMarkHeaderAndRows) {
  TTempDir Dir;
  const std::string Path = Dir.Sub("t.csv");
  WriteFileBytes(Path, "old content that must go");
  auto Writer = TTelemetryWriter::Open(Path);
  Writer->WriteRow(1LL << 28, 5, 6, nullptr);
  Writer->Close();
  const std::string Header =
      "\xEF\xBB\xBFTimestamp,GBWritten,WriteLatencyMs,ThroughputMBps,TempC,MediaErrors\r\n";
  const std::string Bytes = ReadFileBytes(Path);
  ASSERT_EQ(Bytes.size(), Header.size() + 39);
  EXPECT_EQ(Bytes.substr(0, Header.size()), Header);
  EXPECT_EQ(Bytes.substr(Header.size() + 23), ",0.250,5,6,0,0\r\n");
}

}  // namespace

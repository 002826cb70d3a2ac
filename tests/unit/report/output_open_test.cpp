#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "platform/files.h"
#include "report/json_summary.h"
#include "report/metrics.h"
#include "report/run_record.h"
#include "report/telemetry.h"
#include "support/temp_dir.h"

namespace {

// Each output file that cannot be created raises the error that names its full path.
TEST(OutputOpenTest, AnUnusablePathRaisesNamingIt) {
  TTempDir Dir;
  TRunRecord Record;
  const std::pair<const char*, std::function<void(const std::string&)>> Outputs[] = {
      {"t.csv", [](const std::string& APath) { TTelemetryWriter::Open(APath); }},
      {"summary.json", [](const std::string& APath) { TJsonSummaryFile::Open(APath); }},
      {"kelvarin.prom",
       [&](const std::string& APath) {
         TMetricsWriter::Open(APath, {"safe", "run", "host"}, 0, 0, Record);
       }},
  };
  for (const auto& [Name, Open] : Outputs) {
    const std::string Path = Dir.Sub("missing") + plat::kPathSeparator + Name;
    try {
      Open(Path);
      ADD_FAILURE() << "no error for " << Name;
    } catch (const EKelvarin& E) {
      EXPECT_EQ(E.Kind(), "EFCreateError") << Name;
      EXPECT_EQ(E.Message().rfind("Cannot create file \"" + plat::FullPath(Path) + "\". ", 0), 0u)
          << E.Message();
    }
  }
}

}  // namespace

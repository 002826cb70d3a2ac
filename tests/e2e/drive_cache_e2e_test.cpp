// The slow file system's drive cache: fast for its budget, slow after, and
// refilled by a pause, as a drive's fast cache is.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/units.h"
#include "e2e/target.h"
#include "support/slow_fs.h"

namespace fs = std::filesystem;

namespace {

// Appends AMiB MiB to APath, a MiB a write, as a program writing a big file does.
void Append(const fs::path& APath, int AMiB) {
  const int Fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(Fd, 0);
  const std::string Block(static_cast<std::size_t>(kMiB), 'k');
  for (int I = 0; I < AMiB; ++I) ASSERT_EQ(::write(Fd, Block.data(), Block.size()), ssize_t(Block.size()));
  ASSERT_EQ(::close(Fd), 0);
}

TEST(DriveCacheTest, APauseRefillsTheFastBudget) {
  TTempDir Dir;
  TSlowFs Fs(Dir.Path().string(),
             {.CacheFastMiB = 32, .CacheSlowMBps = 256, .CacheIdleMs = 500, .CacheRefillMBps = 1024});
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const fs::path Big = fs::path(Fs.MountPoint()) / "bigfile.bin";
  Append(Big, 64);
  // Three times the idle time and the 31 ms a full refill takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Append(Big, 64);
  Append(fs::path(Fs.MountPoint()) / "other.bin", 64);  // not the cache's file
  EXPECT_EQ(Fs.LogLines("cache: "),
            "cache: full after 33554432 bytes\n"
            "cache: refilled to 33554432 bytes\n"
            "cache: full after 100663296 bytes\n");
  EXPECT_EQ(fs::file_size(Big), static_cast<std::uintmax_t>(128 * kMiB));
}

// The chunks' write latencies from a telemetry file, in order.
std::vector<int> Latencies(const std::string& ACsv) {
  std::vector<int> Result;
  std::istringstream Lines(ACsv);
  std::string Line;
  std::getline(Lines, Line);  // the header
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Field;
    for (int I = 0; I < 3; ++I) std::getline(Fields, Field, ',');
    Result.push_back(std::stoi(Field));
  }
  return Result;
}

int Median(std::vector<int> AValues) {
  std::nth_element(AValues.begin(), AValues.begin() + AValues.size() / 2, AValues.end());
  return AValues[AValues.size() / 2];
}

class DriveCacheE2E : public TargetTest {};

TEST_P(DriveCacheE2E, TheChunksPastTheBudgetGoAtTheSlowRate) {
  TSlowFs Fs(FDir.Path().string(), {.CacheFastMiB = 512, .CacheSlowMBps = 64});
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const fs::path Csv = FDir.Path() / "telemetry.csv";
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(fs::path(Fs.MountPoint()) / "run"),
                                                "-totalsize", "768M", "-telemetrypath", HostPath(Csv)}),
                                       Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Fs.LogLines("cache: "), "cache: full after 536870912 bytes\n");
  const std::vector<int> Ms = Latencies(ReadFileBytes(Csv.string()));
  ASSERT_EQ(Ms.size(), 6u) << ReadFileBytes(Csv.string());
  const std::vector<int> Fast(Ms.begin(), Ms.begin() + 4), Slow(Ms.begin() + 4, Ms.end());
  // 128 MiB at 64 MiB/s: two seconds at least; the fast chunks far less.
  for (int Chunk : Slow) EXPECT_GE(Chunk, 1900) << ReadFileBytes(Csv.string());
  EXPECT_LT(2 * Median(Fast), Median(Slow)) << ReadFileBytes(Csv.string());
}

INSTANTIATE_FOR_BOTH_BUILDS(DriveCacheE2E);

}  // namespace

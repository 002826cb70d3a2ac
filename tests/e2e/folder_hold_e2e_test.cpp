#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/target.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

class FolderHoldE2E : public TargetTest {};

// A fresh tmpfs numbers its files from the same start, so the first folder
// made on each of two has the same number: the hold must tell them apart.
TEST_P(FolderHoldE2E, FoldersOfOneNumberOnTwoFileSystemsAreHeldApart) {
  TTmpfs First(FDir.Sub("a"), 1536LL << 20);
  if (!First.Available()) GTEST_SKIP() << First.Reason();
  TTmpfs Second(FDir.Sub("b"), 64LL << 20);
  ASSERT_TRUE(Second.Available()) << Second.Reason();
  const fs::path FirstRun = fs::path(First.Path()) / "run";
  const fs::path SecondRun = fs::path(Second.Path()) / "run";
  fs::create_directory(FirstRun);
  fs::create_directory(SecondRun);
  struct stat A, B;
  ASSERT_EQ(::stat(FirstRun.c_str(), &A), 0);
  ASSERT_EQ(::stat(SecondRun.c_str(), &B), 0);
  if (A.st_ino != B.st_ino) GTEST_SKIP() << "this kernel numbers the files of two tmpfs apart";

  // The first run holds its folder, stopped mid-loop for as long as the test needs.
  TChild Holder(Command({"-testpath", HostPath(FirstRun), "-totalsize", "1G", "-nopreallocate"}), Options());
  while (Holder.Running() && !fs::exists(FirstRun / "bigfile.bin"))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Holder.Signal(SIGSTOP);
  ASSERT_TRUE(Holder.Running()) << "the first run ended before it could be held";

  const TChildResult Other = Run({"-testpath", HostPath(SecondRun), "-totalsize", "0"}, 120);
  EXPECT_EQ(Other.ExitCode, 0) << Other.Out;
  const auto Lines = SplitLinesWithoutStalls(Other.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.back(), "Complete. Avg: 0.00 MB/s") << Other.Out;
  // The held folder still refuses a second run, by a link as well.
  const fs::path Link = FDir.Path() / "link";
  fs::create_directory_symlink(FirstRun, Link);
  const TChildResult Same = Run({"-testpath", HostPath(Link), "-totalsize", "0"}, 120);
  EXPECT_EQ(Same.Out,
            Text({"EInOutError: Another Kelvarin run is using this folder", "[" + HostPath(Link) + "]"}));
  EXPECT_EQ(Same.ExitCode, 1);

  Holder.Signal(SIGCONT);
  Holder.Signal(SIGINT);
  EXPECT_EQ(Holder.Wait(120).ExitCode, 0);
}

INSTANTIATE_FOR_BOTH_BUILDS(FolderHoldE2E);

}  // namespace

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/target.h"
#include "support/slow_fs.h"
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

  // The first run holds its folder, stopped mid-loop for as long as the test
  // needs; its passes go on until it is stopped, however late the test looks.
  TChild Holder(
      Command({"-testpath", HostPath(FirstRun), "-totalsize", "1G", "-nopreallocate", "-duration", "1h"}),
      Options());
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

// A file system that will not open the folder itself, as for a reader who may
// not list it: the hold cannot be had, and the run and -verifyonly say so
// first and go on. Wine cannot open such a folder at all, and the hold is
// taken through the open folder: there the start fails on the folder alone.
TEST_P(FolderHoldE2E, AFolderTheSystemCannotHoldIsUsedAfterAWarning) {
  TSlowFsOptions Unlisted;
  Unlisted.OpendirErrorMatch = "unlisted";
  TSlowFs Fs(FDir.Path().string(), Unlisted);
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const fs::path Folder = fs::path(Fs.MountPoint()) / "unlisted";
  const std::string Denied = Target().Windows ? "Access denied" : "Permission denied";
  const std::string Warning =
      "[WARNING] This folder cannot be held (" + Denied + "): a second run here would not be refused";

  TChildResult Result = Run({"-testpath", HostPath(Folder), "-totalsize", "0"}, 120);
  if (Target().Windows) {
    // Wine cannot open such a folder at all: the run cannot name its files from it.
    EXPECT_EQ(Result.Out, Text({"EInOutError: " + Denied, "[" + HostPath(Folder) + "]"}));
    EXPECT_EQ(Result.ExitCode, 1);
  } else {
    EXPECT_EQ(Result.Out,
              Text({Warning, "Safe: Low pressure. 1x TRIM thread. Prealloc.", "Path: " + HostPath(Folder),
                    "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False",
                    "Pre-allocating 0 GB...", "Complete. Avg: 0.00 MB/s"}));
    EXPECT_EQ(Result.ExitCode, 0);
  }

  fs::create_directories(fs::path(Fs.BackingDir()) / "unlisted");
  Result = Run({"-testpath", HostPath(Folder), "-verifyonly"}, 120);
  const std::string OpenError = "EFOpenError: Cannot open file \"" + HostPath(Folder / "bigfile.journal") +
                                "\". " + (Target().Windows ? Denied : "No such file or directory");
  EXPECT_EQ(Result.Out, Target().Windows ? Text({OpenError}) : Text({Warning, OpenError}));
  EXPECT_EQ(Result.ExitCode, 1);
}

INSTANTIATE_FOR_BOTH_BUILDS(FolderHoldE2E);

}  // namespace

/*
 * Runs the built program as a child process, signals it in the middle of a long torture run and
 * checks that it stops in an orderly way. The tests share one path: the fixture starts the child
 * and waits until its big file has grown, then the test signals it, waits for its exit and
 * examines the output lines and the folder. Signalling before the file has grown would test the
 * start of the run instead of its write loop.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class InterruptE2E : public TargetTest {
 protected:
  // Starts a long torture run and waits until its loop has written two chunks.
  std::unique_ptr<TChild> StartLongRun(const std::vector<std::string>& AExtra = {}) {
    TChildOptions Options = this->Options();
    std::vector<std::string> Args = {"-testpath",      HostPath(FolderPath()), "-mode",
                                     "torture",        "-totalsize",           "64G",
                                     "-nopreallocate", "-flushmode",           "always"};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    auto Child = std::make_unique<TChild>(Command(Args), Options);
    // 256u << 20 is 268435456 bytes, two chunks of 128 MiB. The size stands for written data only
    // because of -nopreallocate above.
    WaitUntilFileHolds(*Child, (FolderPath() / "bigfile.bin").string(), 256u << 20);
    return Child;
  }
  fs::path FolderPath() const { return FDir.Path() / "run"; }
};

TEST_P(InterruptE2E, CtrlCEndsTheLoopAfterItsChunkAndCleansUp) {
  auto Child = StartLongRun({"-keepfiles"});
  Child->Signal(SIGINT);
  const TChildResult Result = Child->Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  auto Warning = std::find(Lines.begin(), Lines.end(), "[WARNING] Graceful shutdown...");
  // This has to be an ASSERT, because the next check steps back from Warning and reads through it.
  ASSERT_NE(Warning, Lines.end()) << Result.Out;
  EXPECT_EQ(*(Warning - 1), "");
  // The handler prints on its own thread, so its warning may also follow the closing line.
  EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                          [](const std::string& L) { return L.rfind("Complete. Avg: ", 0) == 0; }),
            1)
      << Result.Out;
  EXPECT_EQ(Lines.back(), "Files kept: " + HostPath(FolderPath()));
  // Whole chunks only, far short of the target; the workers took their files with them.
  const auto Size = fs::file_size(FolderPath() / "bigfile.bin");
  EXPECT_EQ(Size % (128u << 20), 0u);
  // The ull suffix matters: 64 << 30 is 2 to the power of 36 and does not fit in 32 bits.
  EXPECT_LT(Size, 64ull << 30);
  std::vector<std::string> Left;
  for (const auto& Entry : fs::directory_iterator(FolderPath()))
    Left.push_back(Entry.path().filename().string());
  EXPECT_EQ(Left, std::vector<std::string>{"bigfile.bin"});
}

TEST_P(InterruptE2E, TwoInterruptsWarnTwiceAndStopOnce) {
  if (Target().Windows)
    GTEST_SKIP() << "wine does not deliver a second SIGINT reliably while it handles the first";
  auto Child = StartLongRun();
  Child->Signal(SIGINT);
  // Apart enough that the system does not merge them into one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The second signal needs a live process, so the chunk in progress at the first one has to
  // outlast the pause.
  ASSERT_TRUE(Child->Running());
  Child->Signal(SIGINT);
  const TChildResult Result = Child->Wait(300);
  EXPECT_EQ(Result.ExitCode, 0);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "[WARNING] Graceful shutdown..."), 2) << Result.Out;
  EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                          [](const std::string& L) { return L.rfind("Complete. Avg: ", 0) == 0; }),
            1);
  // This run has no -keepfiles, so the whole folder must go.
  EXPECT_FALSE(fs::exists(FolderPath()));
}

TEST_P(InterruptE2E, TermAndHangupStopTheLinuxRunLikeCtrlC) {
  if (Target().Windows) GTEST_SKIP() << "console control events only";
  // Both rounds use the same folder. A bigfile.bin left by the first could satisfy the second's
  // wait before its child has written anything.
  for (int Signal : {SIGTERM, SIGHUP}) {
    auto Child = StartLongRun();
    Child->Signal(Signal);
    const TChildResult Result = Child->Wait(300);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_NE(Result.Out.find("[WARNING] Graceful shutdown..."), std::string::npos);
    EXPECT_FALSE(fs::exists(FolderPath()));
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(InterruptE2E);

}  // namespace

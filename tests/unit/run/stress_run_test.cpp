#include "run/stress_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.h"
#include "base/paths.h"
#include "base/stop_signal.h"
#include "platform/files.h"
#include "platform/system.h"
#include "run/settings.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "workers/thread_base.h"

namespace {

// The system's temporary folder; where that lies on the system drive, which a
// run refuses however it is spelt, the current folder (under wine, on Z:).
std::filesystem::path RunBase() {
  const std::filesystem::path Temp = std::filesystem::temp_directory_path();
  return plat::OnSystemDrive(Temp.string()) ? std::filesystem::current_path() : Temp;
}

class RunTestTest : public testing::Test {
 protected:
  void SetUp() override {
    TestPath = Dir.Sub("run");
    if (plat::OnSystemDrive(TestPath)) GTEST_SKIP() << "no folder off the system drive for the run";
    // A terminal that the tests run in gets no status line.
    Quiet = true;
  }
  TRunFixtureState State;
  TTempDir Dir{RunBase()};
  TConsoleCapture Capture;
};

TEST_F(RunTestTest, AThreadRefusedAtTrimWorkerKStopsTheOthersAndCleansUp) {
  TestMode = tmTorture;
  TotalSize = 1LL << 27;
  const int Code = 11;
  SetThreadCreationFailure(3, Code);
  try {
    RunTest();
    FAIL() << "no error";
  } catch (const EKelvarin& E) {
    EXPECT_EQ(E.Kind(), "EThread");
    EXPECT_EQ(E.Message(), "Thread creation error: " + plat::SystemErrorText(Code));
  }
  SetThreadCreationFailure(-1, 0);
  // Workers 0 to 2 were joined and deleted their files; the folder went with them.
  EXPECT_FALSE(std::filesystem::exists(TestPath));
  const auto Lines = Capture.Lines();
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "Torture: Max pressure. 8x TRIM @ 32MB/1ms. Prealloc.");
}

TEST_F(RunTestTest, AFailureBeforeTheWorkersStartReleasesTheStopEventAndUndoesTheStart) {
  // The telemetry file would stand where the new folder stands: it fails
  // once the folder is made and the stop event exists.
  TestPath = CombinePath(Dir.Sub("new"), "run");
  TelemetryPath = TestPath;
  try {
    RunTest();
    FAIL() << "no error";
  } catch (const EKelvarin& E) {
    EXPECT_EQ(E.Kind(), "EFCreateError");
  }
  EXPECT_EQ(StopEvent, nullptr);
  // No worker ran, and nothing of the start is left: no probe, no folder.
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("new")));
}

}  // namespace

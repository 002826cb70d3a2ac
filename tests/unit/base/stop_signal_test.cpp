#include "base/stop_signal.h"

#include <gtest/gtest.h>

namespace {

// A leaked event shows under the leak checker of the sanitizer build.
TEST(StopSignalTest, ASecondCreationReleasesTheFirstAndTheScopeEmptiesTheSlot) {
  CreateStopEvent();
  ASSERT_NE(StopEvent, nullptr);
  {
    TStopEventScope Scope;
    EXPECT_EQ(&Scope.Event(), StopEvent);
    SignalStopEvent();
    EXPECT_EQ(Scope.Event().Wait(0), plat::TWaitResult::wrSignaled);
  }
  EXPECT_EQ(StopEvent, nullptr);
  // Signalling an empty slot is harmless.
  SignalStopEvent();
}

TEST(StopSignalTest, AnEarlyReleaseIsTheOnlyOne) {
  TStopEventScope Scope;
  Scope.Release();
  EXPECT_EQ(StopEvent, nullptr);
  // The next run's event is not the scope's to release.
  CreateStopEvent();
  Scope.Release();
  EXPECT_NE(StopEvent, nullptr);
  ReleaseStopEvent();
}

}  // namespace

#include "support/run_capture.h"

#include <mutex>

#include "base/console.h"
#include "base/stop_signal.h"
#include "run/settings.h"

struct TConsoleCapture::TState {
  mutable std::mutex Lock;
  std::vector<std::string> Lines;
};

TConsoleCapture::TConsoleCapture() : FState(new TState) {
  SetConsoleCapture([State = FState](const std::string& ALine) {
    std::lock_guard<std::mutex> Guard(State->Lock);
    State->Lines.push_back(ALine);
  });
}

TConsoleCapture::~TConsoleCapture() {
  SetConsoleCapture(nullptr);
  delete FState;
}

std::vector<std::string> TConsoleCapture::Lines() const {
  std::lock_guard<std::mutex> Guard(FState->Lock);
  return FState->Lines;
}

TRunFixtureState::TRunFixtureState() {
  ResetSettings();
  StopRequested = false;
}

TRunFixtureState::~TRunFixtureState() {
  ResetSettings();
  StopRequested = false;
  ReleaseStopEvent();
}

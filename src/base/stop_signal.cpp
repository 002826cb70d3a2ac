#include "base/stop_signal.h"

#include <mutex>

#include "base/console.h"
#include "base/errors.h"

std::atomic<bool> StopRequested{false};
plat::TEvent* StopEvent = nullptr;
bool CtrlHandlerInstalled = false;

namespace {
std::mutex StopEventLock;
}

void CreateStopEvent() {
  int Error = 0;
  std::unique_ptr<plat::TEvent> Event = plat::TEvent::Create(Error);
  if (!Event) RaiseOSError(Error);
  std::lock_guard<std::mutex> Guard(StopEventLock);
  StopEvent = Event.release();
}

void ReleaseStopEvent() {
  plat::TEvent* Event;
  {
    std::lock_guard<std::mutex> Guard(StopEventLock);
    Event = StopEvent;
    StopEvent = nullptr;
  }
  delete Event;
}

void SignalStopEvent() {
  std::lock_guard<std::mutex> Guard(StopEventLock);
  if (StopEvent) StopEvent->Set();
}

void ConsoleCtrlHandler() {
  StopRequested = true;
  SignalStopEvent();
  try {
    WriteLine(std::string(plat::kLineBreak) + "[WARNING] Graceful shutdown...");
  } catch (...) {
    // The flag and the event are set; a line that cannot be written changes nothing.
  }
}

void InstallCtrlHandler() {
  if (CtrlHandlerInstalled) return;
  plat::InstallConsoleCtrlHandler(&ConsoleCtrlHandler);
  CtrlHandlerInstalled = true;
}

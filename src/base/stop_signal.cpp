#include "base/stop_signal.h"

#include <memory>
#include <mutex>

#include "base/errors.h"

std::atomic<bool> StopRequested{false};
std::atomic<unsigned> StopRequests{0};
plat::TEvent* StopEvent = nullptr;

namespace {
std::mutex StopEventLock;

// Empties the slot under the lock and hands back what it held.
std::unique_ptr<plat::TEvent> TakeStopEvent() {
  std::lock_guard<std::mutex> Guard(StopEventLock);
  std::unique_ptr<plat::TEvent> Event(StopEvent);
  StopEvent = nullptr;
  return Event;
}
}  // namespace

void CreateStopEvent() {
  int Error = 0;
  std::unique_ptr<plat::TEvent> Event = plat::TEvent::Create(Error);
  if (!Event) RaiseOSError(Error);
  std::unique_ptr<plat::TEvent> Previous = TakeStopEvent();
  std::lock_guard<std::mutex> Guard(StopEventLock);
  StopEvent = Event.release();
}

void ReleaseStopEvent() {
  TakeStopEvent();
}

void SignalStopEvent() {
  std::lock_guard<std::mutex> Guard(StopEventLock);
  if (StopEvent) StopEvent->Set();
}

TStopEventScope::TStopEventScope() {
  CreateStopEvent();
  FEvent = StopEvent;
}

void TStopEventScope::Release() {
  if (!FEvent) return;
  FEvent = nullptr;
  ReleaseStopEvent();
}

// The stop signal: the flag the write loop tests and the event the workers
// wait on. Both are set by the console control handler and by the run's stop
// sequence.
#pragma once

#include <atomic>

#include "platform/system.h"

extern std::atomic<bool> StopRequested;
// Every stop asked for from outside (each Ctrl+C), counted: a phase that runs
// after the loop's stop (the read-back) ends on a request newer than its start.
extern std::atomic<unsigned> StopRequests;
// The slot through which the handler reaches the run's event. Filled while a
// run owns an event, empty otherwise; the handler reads it under a lock.
extern plat::TEvent* StopEvent;

// Creates the event and fills the slot (raises "EOSError" when the system
// refuses it). An event that was still in the slot is released first.
void CreateStopEvent();
// Clears the slot, then releases the event, never while the handler uses it.
void ReleaseStopEvent();
// Sets the event if the slot holds one.
void SignalStopEvent();

// The run's hold on StopEvent: created with the object, released with it on
// every way out, or earlier by Release.
class TStopEventScope {
 public:
  TStopEventScope();
  TStopEventScope(const TStopEventScope&) = delete;
  TStopEventScope& operator=(const TStopEventScope&) = delete;
  ~TStopEventScope() { Release(); }
  plat::TEvent& Event() const { return *FEvent; }
  void Release();

 private:
  plat::TEvent* FEvent = nullptr;
};

// The stop state: the flag the write loop tests, the event the workers wait
// on, and the console control handler that sets both.
#pragma once

#include <atomic>
#include <memory>

#include "platform/system.h"

extern std::atomic<bool> StopRequested;
// Set before any worker starts and cleared after the last one is joined, so
// the workers read it without a lock; the handler takes the lock.
extern plat::TEvent* StopEvent;
extern bool CtrlHandlerInstalled;

// Creates the event and fills the slot; raises "EOSError" when it cannot.
void CreateStopEvent();
// Clears the slot, then releases the event, never while the handler uses it.
void ReleaseStopEvent();
// Sets the event if the slot holds one.
void SignalStopEvent();

void ConsoleCtrlHandler();
void InstallCtrlHandler();

#include "app/ctrl_handler.h"

#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/stop_signal.h"
#include "platform/system.h"

bool CtrlHandlerInstalled = false;

void ConsoleCtrlHandler() {
  StopRequested = true;
  StopRequests.fetch_add(1);
  SignalStopEvent();
  try {
    WriteLine(std::string(plat::kLineBreak) + "[WARNING] Graceful shutdown...");
  } catch (...) {
    // The flag and the event are set; a line that cannot be written changes nothing.
  }
}

void InstallCtrlHandler() {
  if (CtrlHandlerInstalled) return;
  // A run that cannot be stopped with Ctrl+C would leave its files behind.
  if (int Error = plat::InstallConsoleCtrlHandler(&ConsoleCtrlHandler)) RaiseOSError(Error);
  CtrlHandlerInstalled = true;
}

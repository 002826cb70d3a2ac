#include "workers/smart_poll_thread.h"

#include "base/stop_signal.h"

void TSmartPollThread::Execute() {
  while (!Terminated() && StopEvent->Wait(5000) == plat::TWaitResult::wrTimeout) {
  }
}

#include "workers/smart_poll_thread.h"

#include "app/stop_state.h"

void TSmartPollThread::Execute() {
  while (!Terminated() && StopEvent->Wait(5000) == plat::TWaitResult::wrTimeout) {
  }
}

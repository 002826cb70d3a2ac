#include "workers/smart_poll_thread.h"

void TSmartPollThread::Execute() {
  while (!Terminated() && WaitStopOrTerminated(FStopEvent, 5000) == plat::TWaitResult::wrTimeout) {
  }
}

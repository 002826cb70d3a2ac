#include "workers/tick_thread.h"

void TTickThread::Execute() {
  while (!Terminated() && WaitTerminated(FEveryMs) == plat::TWaitResult::wrTimeout) FTick();
}

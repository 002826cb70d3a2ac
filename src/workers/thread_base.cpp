#include "workers/thread_base.h"

#include "base/errors.h"

namespace {
std::atomic<int> FailAfter{-1};
int FailError = 0;
}  // namespace

void SetThreadCreationFailure(int AAfter, int AError) {
  FailError = AError;
  FailAfter = AAfter;
}

TThread::~TThread() {
  if (FHandle) {
    Terminate();
    WaitFor();
    plat::CloseSysThread(FHandle);
  }
}

void TThread::Terminate() {
  FTerminated.store(true);
  if (FWake) FWake->Set();
}

plat::TWaitResult TThread::WaitTerminated(std::uint32_t ATimeoutMs) {
  return FWake->Wait(ATimeoutMs);
}

plat::TWaitResult TThread::WaitStopOrTerminated(plat::TEvent& AStopEvent, std::uint32_t ATimeoutMs) {
  return AStopEvent.WaitEither(*FWake, ATimeoutMs);
}

void TThread::Start() {
  if (FailAfter.load() >= 0 && FailAfter.fetch_sub(1) == 0) RaiseThreadError(FailError);
  int WakeError = 0;
  FWake = plat::TEvent::Create(WakeError);
  if (!FWake) RaiseOSError(WakeError);
  if (FTerminated.load()) FWake->Set();
  plat::TSysThread Handle = nullptr;
  if (int Error = plat::CreateSysThread(&TThread::ThreadProc, this, Handle)) RaiseThreadError(Error);
  FHandle = Handle;
}

unsigned TThread::WaitFor() {
  if (FHandle && !FJoined) {
    plat::JoinSysThread(FHandle);
    FJoined = true;
  }
  return 0;
}

void TThread::ThreadProc(void* ASelf) {
  auto* Self = static_cast<TThread*>(ASelf);
  if (!Self->Terminated()) {
    try {
      Self->Execute();
    } catch (...) {
      Self->FFatalException = std::current_exception();
    }
  }
  Self->FFinished = true;
}

void TThreadDeleter::operator()(TThread* AThread) const {
  if (!AThread) return;
  AThread->Terminate();
  AThread->WaitFor();
  delete AThread;
}
